#!/usr/bin/env python3
"""The cylinder at Re 100 on several processes: drag, lift and Strouhal number, and a checkpoint.

    PYTHONPATH=build/python mpirun -n 4 /usr/bin/python3 python/examples/distributed_cylinder.py [--quick]

Each process steps a band of the grid's columns; the first runs the script, and what it sees
(the forces each notification, the checkpoint) has the bits of a run on one process. Without
mpirun the same script runs alone.
"""
import argparse
import os
import time

import hydrova

session = hydrova.session
if not session.first:
    raise SystemExit(session.serve())
session.distribute_runs()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a small grid and a short run (for CI)")
    ap.add_argument("--threads", type=int, default=1, help="threads each process steps its band with")
    ap.add_argument("-o", "--output", default="hydrova-out", help="output folder")
    args = ap.parse_args()

    size, steps = ((160, 34), 4000) if args.quick else ((800, 180), 40000)
    setup = hydrova.preset("cylinder", size=size, re=100)
    sim = hydrova.Simulation(setup.geometry, setup.nue, steps_per_notification=50, threads=args.threads)
    t, cd, cl = [], [], []

    def sample(step):
        (d, l), = sim.coefficients(setup.u, setup.length)
        t.append(step)
        cd.append(d)
        cl.append(l)

    sim.callback = sample
    start = time.perf_counter()
    sim.run_for(steps, "bgk")
    seconds = time.perf_counter() - start
    sim.callback = None
    cells = size[0] * size[1]
    print(setup.description)
    print(f"{sim.steps} steps on {session.size} process(es) x {args.threads} thread(s) in {seconds:.1f} s "
          f"({cells * sim.steps / seconds / 1e6:.0f} MLUPS)")

    periods = hydrova.find_periods(t, cl)
    if periods["periodic"]:
        mean_cd, _ = hydrova.mean_and_amplitude(t, cd, periods["from"], periods["to"])
        _, amp_cl = hydrova.mean_and_amplitude(t, cl, periods["from"], periods["to"])
        print(f"C_D {mean_cd:.3f}, C_L +- {amp_cl:.3f}, "
              f"Strouhal {periods['frequency'] * setup.length / setup.u:.3f}")
    else:
        print(f"C_D {cd[-1]:.3f}, C_L {cl[-1]:.3f} (no whole period of the lift yet)")

    # One file, as a run on one process writes it: it continues on any number of processes.
    os.makedirs(args.output, exist_ok=True)
    path = os.path.join(args.output, "cylinder-distributed.hpcp")
    sim.save(path)
    print("wrote", path)


if __name__ == "__main__":
    main()
