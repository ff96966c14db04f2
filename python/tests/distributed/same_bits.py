"""Run under mpirun -n K: the runs the first process distributes over the K processes give the
bits of the same runs stepped there alone, before distribute_runs (the populations, density,
velocity and forces after runs paused and resumed with run_for). Prints one digest a case.

    mpirun -n 3 python3 same_bits.py --processes 3 [--mpi4py before|after] [--fail-on RANK]

--mpi4py before imports mpi4py first (it initialises MPI and finalises it after the session's
end), after imports it once the session has initialised MPI (which the session then
finalises). --fail-on 0
raises on the first process with a distributed run going on: the job must end, status 1,
with every other process's serve returned (each says so); --fail-on R, another process,
raises there before serve: the job must end too."""
import argparse
import hashlib
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--processes", type=int, required=True, help="the job's size mpirun was given")
ap.add_argument("--mpi4py", choices=["before", "after"])
ap.add_argument("--fail-on", type=int, metavar="RANK")
args = ap.parse_args()

if args.mpi4py == "before":
    from mpi4py import MPI

import numpy as np  # noqa: E402

import hydrova  # noqa: E402

if args.mpi4py == "after":
    from mpi4py import MPI

session = hydrova.session
# A process that joined no job would be a session of one: K runs alone that agree trivially.
assert session.size == args.processes, f"{session!r}, but mpirun started {args.processes}"
if args.mpi4py:
    assert (session.rank, session.size) == (MPI.COMM_WORLD.Get_rank(), MPI.COMM_WORLD.Get_size())
    assert MPI.Is_initialized() and not MPI.Is_finalized()
if args.fail_on == session.rank and not session.first:
    raise RuntimeError(f"a deliberate failure on process {session.rank}")
if not session.first:
    status = session.serve()
    try:
        session.serve()  # the first process is gone: a second would wait for ever
        sys.exit("a second serve() returned")
    except RuntimeError:
        pass
    print(f"process {session.rank} served", flush=True)
    sys.exit(status)

NUE = 0.02


def channel():
    """Inlet, outlet, walls and an obstacle off the centre line."""
    c = hydrova.cell
    types = np.full((70, 24), c.FLUID)
    types[:, 0] = types[:, -1] = c.WALL
    types[0, 1:-1] = c.VELOCITY
    types[-1, 1:-1] = c.DENSITY
    types[14:18, 10:15] = c.WALL
    ux = np.zeros(types.shape)
    ux[0, 1:-1] = 0.05
    return hydrova.Geometry(types, ux=ux), None


def wrapped_box():
    """Edges that wrap in x (the bands' seams wrap too), a moving lid, free-slip walls, an
    inactive block and a body force."""
    c = hydrova.cell
    types = np.full((61, 20), c.FLUID)
    types[:, 0] = c.SLIP_WALL_Y
    types[:, -1] = c.MOVING_WALL
    types[30:34, 5:9] = c.INACTIVE
    types[8, 6:12] = c.SLIP_WALL_X
    ux = np.zeros(types.shape)
    ux[:, -1] = 0.04
    return hydrova.Geometry(types, ux=ux), (True, False)


def run(geometry, periodic, collision):
    sim = hydrova.Simulation(geometry, NUE, steps_per_notification=10, threads=2)
    if periodic:
        sim.set_periodic(*periodic)
        sim.set_body_force(1e-6, 0.0)
    sim.run_for(40, collision)
    sim.run_for(30)  # paused and resumed
    snap = sim.snapshot()
    fields = {"f": sim.distributions(), "rho": snap.rho, "ux": snap.ux, "uy": snap.uy,
              "forces": np.asarray(sim.forces())}
    sim.stop()
    return fields


CASES = [(name, make, collision) for name, make in [("channel", channel), ("wrapped box", wrapped_box)]
         for collision in ["bgk", "mrt", "mrt-stable"]]


def all_runs():
    return {(name, collision): run(*make(), collision) for name, make, collision in CASES}


alone = all_runs()  # before distribute_runs: on this process only
session.distribute_runs()
if args.fail_on == 0:
    sim = hydrova.Simulation(channel()[0], NUE, steps_per_notification=10, threads=2)
    sim.run_for(20, "bgk")
    sim.run("bgk")  # going on, distributed, when the exception ends the script
    raise RuntimeError("a deliberate failure on the first process")
distributed = all_runs()

differ = []
for case, fields in alone.items():
    digest = hashlib.sha256(b"".join(fields[k].tobytes() for k in sorted(fields))).hexdigest()[:16]
    same = all(fields[k].tobytes() == distributed[case][k].tobytes() for k in fields)
    print(f"{case[0]}, {case[1]}: {digest} {'same bits' if same else 'DIFFERENT'} on {session.size} processes")
    if not same:
        differ.append(case)
sys.exit(1 if differ else 0)
