"""hydrova.session outside mpirun (or in a build without MPI) is a session of one: a script
written for several processes runs alone unchanged, with the same bits. Under mpirun:
distributed/same_bits.py, which ctest runs on 1 and 3 processes."""
import os
import subprocess
import sys

import pytest

import hydrova
from conftest import NUE
from test_bits import same_bits


def test_alone_the_session_is_of_one_process():
    s = hydrova.session
    assert (s.rank, s.size, s.first, s.distributed) == (0, 1, True, False)
    assert s.serve() == 0 and s.serve() == 0  # the first's serve returns at once, every time
    assert repr(s) == "<hydrova.Session: process 0 of 1>"
    with pytest.raises(TypeError):
        hydrova.Session()  # one session a process: hydrova.session


def test_a_script_for_several_processes_runs_alone_with_the_same_bits(geometry):
    def run():
        sim = hydrova.Simulation(geometry, NUE, steps_per_notification=10, threads=2)
        sim.run_for(50, "mrt")
        return sim.distributions()

    before = run()
    hydrova.session.distribute_runs()
    assert same_bits(run(), before)


@pytest.mark.parametrize("mpi4py", [False, True])
def test_the_interpreter_exits_cleanly_after_an_exception(mpi4py):
    # A run going on when the exception ends the script: the exit ends it, then the session,
    # before mpi4py (if it is there) finalises MPI; the exception's status and nothing else.
    if mpi4py:
        pytest.importorskip("mpi4py")
    script = ("from mpi4py import MPI\n" if mpi4py else "") + (
        "import numpy as np, hydrova\n"
        "sim = hydrova.Simulation(hydrova.Geometry(np.zeros((40, 12))), 0.02, steps_per_notification=10)\n"
        "sim.run('bgk')\n"
        "raise RuntimeError('deliberate')\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ))
    assert done.returncode == 1
    assert done.stderr.strip().splitlines()[-1] == "RuntimeError: deliberate", done.stderr


def test_a_build_without_mpi_says_so_under_mpirun():
    if hydrova._core._built_with_mpi:
        pytest.skip("built with MPI: under mpirun the session joins the job")
    done = subprocess.run([sys.executable, "-W", "error", "-c", "import hydrova"], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ, OMPI_COMM_WORLD_SIZE="2"))
    assert done.returncode == 1 and "RuntimeWarning: mpirun started 2 processes, but hydrova was built without MPI" \
        in done.stderr, done.stderr
