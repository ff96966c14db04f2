"""Run under mpirun -n K: the runs the first process distributes over the K processes give the
bits of the same runs stepped there alone, before distribute_runs (the populations, density,
velocity and forces of runs paused, resumed, changed on the way and continued from their
checkpoints). Prints one digest a case.

    mpirun -n 3 python3 same_bits.py --processes 3 [--mpi4py before|after] [--fail-on RANK]

--mpi4py before imports mpi4py first (it initialises MPI and finalises it after the session's
end), after imports it once the session has initialised MPI (which the session then
finalises). --fail-on 0 raises on the first process with a distributed run going on: the job
must end, status 1, with every other process's serve returned (each says so); --fail-on R,
another process, raises there before serve: the job must end too."""
import argparse
import hashlib
import os
import sys
import tempfile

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
    return types, ux, None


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
    return types, ux, (True, False)


def run(case, collision, folder):
    """Paused and resumed, the geometry and viscosity changed on the way, and continued from
    its checkpoint: the fields at the pause and the populations at the end."""
    types, ux, periodic = case()
    sim = hydrova.Simulation(hydrova.Geometry(types, ux=ux), NUE, steps_per_notification=10, threads=2)
    if periodic:
        sim.set_periodic(*periodic)
        sim.set_body_force(1e-6, 0.0)
    sim.run_for(40, collision)
    types = types.copy()
    types[40:43, 3:6] = hydrova.cell.WALL  # across a seam on 3 processes
    sim.update_geometry(hydrova.Geometry(types, ux=ux))
    sim.set_viscosity(0.03)
    sim.run_for(30)
    snap = sim.snapshot()
    fields = {"f": sim.distributions(), "rho": snap.rho, "ux": snap.ux, "uy": snap.uy,
              "forces": np.asarray(sim.forces())}
    path = os.path.join(folder, f"{case.__name__}-{collision}.hpcp")
    sim.save(path)
    sim.stop()  # and its processes free for the next run
    again = hydrova.load(path)
    again.run_for(20, again.collision)
    fields["continued"] = again.distributions()
    again.stop()
    return fields


CASES = [(case, collision) for case in (channel, wrapped_box) for collision in ("bgk", "mrt", "mrt-stable")]


def all_runs():
    with tempfile.TemporaryDirectory() as folder:
        return {(case.__name__, collision): run(case, collision, folder) for case, collision in CASES}


alone = all_runs()  # before distribute_runs: on this process only
session.distribute_runs()
if args.fail_on == 0:
    types, ux, _ = channel()
    sim = hydrova.Simulation(hydrova.Geometry(types, ux=ux), NUE, steps_per_notification=10, threads=2)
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
