"""Two-dimensional lattice Boltzmann flow from Python, with NumPy arrays.

Arrays are indexed ``[x, y]`` as in the library: shape ``(nx, ny)``, x the first index,
y growing upwards (cell ``[x, 0]`` is the bottom row). To show a field the way the flow
looks, ``plt.imshow(a.T, origin="lower")``. Pictures from ``Simulation.paint`` are images
instead: shape ``(ny * scale, nx * scale, 3)``, row 0 at the top, the grid's y upwards
(``y_up=False`` puts grid row 0 at the top).

A simulation runs in a background worker. ``Simulation.callback`` is called as
``callback(step)`` on the worker thread, between two steps, with the GIL taken; an
exception from it ends the run, and ``wait`` raises it again. Every call that waits for
the worker releases the GIL; on the main thread Ctrl+C then stops the run, interrupts a
callback that is running and raises KeyboardInterrupt. At the interpreter's exit the runs
still going are ended (a callback that does not return is interrupted after a second).

    import hydrova
    setup = hydrova.preset("cylinder", size=(280, 66))
    sim = hydrova.Simulation(setup.geometry, setup.nue, steps_per_notification=25, threads=0)
    sim.run_for(2000)
    cd, cl = sim.coefficients(setup.u, setup.length)[0]

Under ``mpirun -n K python script.py`` the module joins the job at import (``hydrova.session``:
``rank``, ``size``, ``first``); the first process runs the script, and once it calls
``distribute_runs`` its runs step on all K processes with the bits of one process, while the
others ``serve``. Without mpirun, or built without MPI, the session is of one process and the
same script runs alone. mpi4py may be imported before or after hydrova.

    session = hydrova.session
    if not session.first:
        raise SystemExit(session.serve())
    session.distribute_runs()
"""

import atexit as _atexit
import os as _os
import sys as _sys

from . import _built_for


def _import_error(error):
    """The compiled module would not load: from another interpreter than the one it was
    built for, say which one to use; from that one, the cause as it is."""
    built, here = _built_for.INTERPRETER, _sys.executable
    if _os.path.realpath(built) == _os.path.realpath(here):
        return None
    return ImportError(
        f"hydrova was built for {built} (Python {_built_for.VERSION}, with NumPy), but this is {here} "
        f"(Python {_sys.version.split()[0]}): run {built}, or build for this interpreter with "
        f"cmake -DPython3_EXECUTABLE={here} (it needs NumPy and the Python headers) [{type(error).__name__}: "
        f"{error}]")


def _check_mpi4py():
    """MPI that mpi4py initialised must let the runs' worker threads call it, one at a time."""
    mpi = _sys.modules.get("mpi4py.MPI")
    if mpi is None or not mpi.Is_initialized():
        return
    if mpi.Is_finalized():
        raise ImportError("MPI has been finalised already: import hydrova before MPI.Finalize(), or leave the "
                          "finalisation to the interpreter's exit")
    if mpi.COMM_WORLD.Get_size() > 1 and mpi.Query_thread() < mpi.THREAD_SERIALIZED:
        raise ImportError("mpi4py initialised MPI with a thread level below 'serialized', but hydrova's runs call MPI "
                          "from their worker thread: set mpi4py.rc.thread_level = 'multiple' (its default) or "
                          "'serialized' before 'from mpi4py import MPI'")


_check_mpi4py()

try:
    import numpy as _numpy  # noqa: F401  (the module's arrays are NumPy's: without it, nothing works)
    from . import _hydrova as _core
except ImportError as _error:
    _told = _import_error(_error)
    if _told is None:
        raise
    raise _told from _error

from ._hydrova import *  # noqa: F401,F403,E402
from ._hydrova import _shutdown  # noqa: E402

__all__ = [name for name in dir(_core) if not name.startswith("_")]


def _warn_if_alone_in_a_job():
    """mpirun started several processes, but this module cannot join them: each runs alone."""
    launched = max(int(_os.environ.get(name, "1") or "1") for name in ("OMPI_COMM_WORLD_SIZE", "PMI_SIZE"))
    if launched > 1 and not _core._built_with_mpi:
        import warnings
        warnings.warn(f"mpirun started {launched} processes, but hydrova was built without MPI (libopenmpi-dev): "
                      "each process runs the script alone", RuntimeWarning, stacklevel=3)


_warn_if_alone_in_a_job()

# Before the interpreter goes: a worker that called Python then would find no interpreter;
# and, on the first of several processes, before MPI is finalised (mpi4py does it later, in
# the interpreter's own last steps), the runs and then the others' serve are ended.
# An exception that ended the script is left in sys.last_value.
_atexit.register(lambda: _shutdown(getattr(_sys, "last_value", None) is not None))
