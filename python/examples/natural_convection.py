#!/usr/bin/env python3
"""A square cavity heated from the left and cooled from the right at Ra 1e4: the mean Nusselt
number of the hot wall and a picture of the temperature.

    PYTHONPATH=build/python python3 python/examples/natural_convection.py [--quick] [-o DIR]
"""
import argparse
import math
import os
import struct
import time
import zlib

import numpy as np

import hydrova

PRANDTL, MACH = 0.71, 0.1
REFERENCE_NU = {1e3: 1.118, 1e4: 2.243, 1e5: 4.519, 1e6: 8.800}  # the benchmark's mean Nusselt numbers


def cavity(length, rayleigh):
    """`length` fluid cells a side inside a ring of walls; the left wall at temperature 1, the
    right one at 0, the floor and ceiling adiabatic; the buoyancy g beta for dT = 1 from a
    buoyant speed U of Mach 0.1, the viscosity from Ra and Pr."""
    n = length + 2
    types = np.zeros((n, n))
    types[0, :] = types[-1, :] = types[:, 0] = types[:, -1] = hydrova.cell.WALL
    condition, value = np.zeros((n, n)), np.zeros((n, n))
    condition[0, :] = condition[-1, :] = hydrova.thermal.FIXED_TEMPERATURE
    value[0, :] = 1.0
    u = MACH / math.sqrt(3.0)
    nue = u * length * math.sqrt(PRANDTL / rayleigh)
    heat = dict(diffusivity=nue / PRANDTL, buoyancy=(0.0, u * u / length), reference_temperature=0.5,
                condition=condition, value=value, initial_temperature=np.full((n, n), 0.5))
    return hydrova.Geometry(types), nue, heat


def write_png(path, rgb):
    """An RGB uint8 array (rows, columns, 3) as a PNG, with the standard library alone."""
    rows, columns, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[r].tobytes() for r in range(rows))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", columns, rows, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a coarser convergence test (for CI)")
    ap.add_argument("-o", "--output", default="hydrova-out", help="output folder")
    args = ap.parse_args()

    length, rayleigh = 64, 1e4
    tolerance = 1e-5 if args.quick else 1e-7
    geo, nue, heat = cavity(length, rayleigh)
    # 66 x 66 cells step fastest on one thread: more would meet every step for little work.
    sim = hydrova.Simulation(geo, nue, steps_per_notification=100, threads=1)
    sim.set_heat(**heat)
    hot = sim.heated_bodies()[0]  # the first cell of the left wall comes first
    diffusive_time = length * length / heat["diffusivity"]
    chunk = 100 * max(1, round(diffusive_time / 200 / 100))
    print(f"cavity of {length}x{length} cells, Ra {rayleigh:g}, Pr {PRANDTL}, nue {nue:.5f}, "
          f"kappa {heat['diffusivity']:.5f}")

    start, last, nu = time.perf_counter(), None, math.nan
    while sim.steps < 2 * diffusive_time:
        sim.run_for(chunk, "mrt")
        nu = sim.nusselt(hot, length=length, temperature_difference=1.0)["mean"]
        if last is not None and abs(nu - last) < tolerance * nu:
            break
        last = nu
    seconds = time.perf_counter() - start
    balance = sim.heat_balance()["imbalance"]
    print(f"{sim.steps} steps ({sim.steps / diffusive_time:.2f} diffusive times) in {seconds:.1f} s")
    print(f"mean Nusselt number of the hot wall {nu:.4f} (benchmark {REFERENCE_NU[rayleigh]}), "
          f"heat imbalance {balance:.1e}")

    os.makedirs(args.output, exist_ok=True)
    path = os.path.join(args.output, "cavity-temperature.png")
    write_png(path, sim.paint("temperature", scale=4, range=(0.0, 1.0), isolines=10))
    print("wrote", path)


if __name__ == "__main__":
    main()
