#!/usr/bin/env python3
"""An obstacle drawn into a NumPy array, its vorticity animated: a GIF (or PNG frames).

    PYTHONPATH=build/python python3 python/examples/obstacle_vorticity.py [--quick] [-o DIR]
"""
import argparse
import os

import numpy as np

import hydrova


def channel_with_plate(nx, ny, u):
    """A channel [x, y] with a plate tilted by 30 degrees a fifth of the way down."""
    c = hydrova.cell
    types = np.full((nx, ny), c.FLUID)
    types[:, 0] = types[:, -1] = c.WALL
    types[0, 1:-1] = c.VELOCITY
    types[-1, 1:-1] = c.DENSITY
    x, y = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    cx, cy, half, angle = nx / 5, ny / 2, ny / 6, np.radians(30)
    along = (x - cx) * np.sin(angle) + (y - cy) * np.cos(angle)
    across = (x - cx) * np.cos(angle) - (y - cy) * np.sin(angle)
    types[(np.abs(along) <= half) & (np.abs(across) <= 1.5)] = c.WALL
    ux = np.zeros((nx, ny))
    ux[0, 1:-1] = u
    return hydrova.Geometry(types, ux=ux), 2 * half


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a small grid and few frames (for CI)")
    ap.add_argument("-o", "--output", default="hydrova-out", help="output folder")
    args = ap.parse_args()

    (nx, ny), frames, every, scale = ((150, 50), 12, 200, 3) if args.quick else ((360, 120), 60, 400, 3)
    u, re = 0.08, 150
    geo, length = channel_with_plate(nx, ny, u)
    sim = hydrova.Simulation(geo, u * length / re, steps_per_notification=100, threads=0)
    sim.run_for(4 * every, "mrt-stable")  # the wake gets going before the first frame

    images = []
    for _ in range(frames):
        sim.run_for(every)
        # One colour range for every frame, so that the colours mean the same throughout.
        images.append(sim.paint("vorticity", scale=scale, range=(-0.02, 0.02)))
    print(f"{sim.steps} steps on {nx}x{ny} cells, {len(images)} frames of {images[0].shape[1]}x{images[0].shape[0]}")

    os.makedirs(args.output, exist_ok=True)
    try:
        from PIL import Image
    except ImportError:
        Image = None
    if Image is not None:
        path = os.path.join(args.output, "plate-vorticity.gif")
        first, *rest = [Image.fromarray(a) for a in images]
        first.save(path, save_all=True, append_images=rest, duration=80, loop=0)
    else:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        for k, a in enumerate(images):
            plt.imsave(os.path.join(args.output, f"plate-vorticity-{k:03d}.png"), a)
        path = os.path.join(args.output, "plate-vorticity-*.png")
    print("wrote", path)


if __name__ == "__main__":
    main()
