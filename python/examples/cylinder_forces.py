#!/usr/bin/env python3
"""The cylinder in a channel at Re 100: drag and lift coefficients against time, as a PNG.

    PYTHONPATH=build/python python3 python/examples/cylinder_forces.py [--quick] [-o DIR]
"""
import argparse
import os
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import hydrova  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a small grid and a short run (for CI)")
    ap.add_argument("--steps", type=int, help="time steps (a multiple of 25)")
    ap.add_argument("-o", "--output", default="hydrova-out", help="output folder")
    args = ap.parse_args()

    size, steps = ((160, 34), 4000) if args.quick else ((400, 90), 24000)
    steps = args.steps or steps
    setup = hydrova.preset("cylinder", size=size, re=100)
    print(f"{setup.description}; Re {setup.re:g}, tau {setup.tau:.4f}")
    sim = hydrova.Simulation(setup.geometry, setup.nue, steps_per_notification=25, threads=0)

    t, cd, cl = [], [], []

    def sample(step):
        # On the worker, between two steps: the forces of exactly this step.
        (d, l), = sim.coefficients(setup.u, setup.length)
        t.append(step)
        cd.append(d)
        cl.append(l)

    sim.callback = sample
    start = time.perf_counter()
    sim.run_for(steps, "bgk")
    seconds = time.perf_counter() - start
    sim.callback = None
    print(f"{sim.steps} steps in {seconds:.1f} s ({size[0] * size[1] * sim.steps / seconds / 1e6:.0f} MLUPS)")

    periods = hydrova.find_periods(t, cl)
    if periods["periodic"]:
        mean_cd, amp_cd = hydrova.mean_and_amplitude(t, cd, periods["from"], periods["to"])
        mean_cl, amp_cl = hydrova.mean_and_amplitude(t, cl, periods["from"], periods["to"])
        st = periods["frequency"] * setup.length / setup.u
        print(f"C_D {mean_cd:.3f} +- {amp_cd:.3f}, C_L {mean_cl:.3f} +- {amp_cl:.3f}, "
              f"Strouhal {st:.3f} over {periods['periods']} periods")
    else:
        print(f"C_D {cd[-1]:.3f}, C_L {cl[-1]:.3f} (no whole period of the lift yet)")

    os.makedirs(args.output, exist_ok=True)
    fig, ax = plt.subplots(figsize=(8, 4), dpi=100)
    ax.plot(t, cd, label="$C_D$")
    ax.plot(t, cl, label="$C_L$")
    ax.set_xlabel("time step")
    ax.set_ylabel("coefficient")
    ax.set_title(f"Cylinder at Re {setup.re:g}, {size[0]}x{size[1]} cells")
    ax.grid(alpha=0.3)
    ax.legend()
    fig.tight_layout()
    path = os.path.join(args.output, "cylinder-coefficients.png")
    fig.savefig(path)
    print("wrote", path)


if __name__ == "__main__":
    main()
