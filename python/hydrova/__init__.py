"""Two-dimensional lattice Boltzmann flow from Python, with NumPy arrays.

Arrays are indexed ``[x, y]`` as in the library: shape ``(nx, ny)``, x the first index,
y growing upwards (cell ``[x, 0]`` is the bottom row). To show a field the way the flow
looks, ``plt.imshow(a.T, origin="lower")``. Pictures from ``Simulation.paint`` are images
instead: shape ``(ny * scale, nx * scale, 3)``, row 0 at the top, the grid's y upwards
(``y_up=False`` puts grid row 0 at the top).

A simulation runs in a background worker. ``Simulation.callback`` is called as
``callback(step)`` on the worker thread, between two steps, with the GIL taken; an
exception from it ends the run, and ``wait`` raises it again. Every call that waits for
the worker releases the GIL, and ``wait``/``run_for`` stop the run on Ctrl+C and raise
KeyboardInterrupt.

    import hydrova
    setup = hydrova.preset("cylinder", size=(280, 66))
    sim = hydrova.Simulation(setup.geometry, setup.nue, steps_per_notification=25, threads=0)
    sim.run_for(2000)
    cd, cl = sim.coefficients(setup.u, setup.length)[0]
"""

import atexit as _atexit

from ._hydrova import *  # noqa: F401,F403
from ._hydrova import _reference_run, _shutdown  # noqa: F401
from . import _hydrova as _core

__all__ = [name for name in dir(_core) if not name.startswith("_")]

# Before the interpreter goes: a worker that called Python then would find no interpreter.
_atexit.register(_shutdown)
