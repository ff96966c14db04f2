#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus/: hand-made inputs in the layouts that the
targets' decoders read (fuzz/FuzzInput.hpp and the head of each fuzz_*.cpp), each
reaching one main path, and the hand-made regression inputs of fuzz_checkpoint under
fuzz/regressions/. Run it again after changing a decoder."""

import math
import os
import struct
import sys
import zlib

REALS = [0.0, -0.0, 1.0, 0.1, -0.1, 0.05, 2.0, 3.0, 4.0, 0.5, -1.0, 1.0 / 6.0, 1.0 / 3.0, -1.0 / 15.0,
         1e-10, 1e-8, 1e-12, 1.0 - 1e-10, 1e300, -1e300]
NAN = float("nan")
INF = float("inf")
INT_MIN, INT_MAX = -2**31, 2**31 - 1


def size(v):
    return bytes([v]) if v < 8 else bytes([0xC0, v - 8])


def real(v):
    for i, t in enumerate(REALS):
        if struct.pack("<d", t) == struct.pack("<d", v):
            return bytes([i])
    return bytes([0x80]) + struct.pack("<d", v)


def code(t):
    return bytes([int(t)]) if t in (0, 1, 2, 3, 4) and not math.copysign(1, t) < 0 else bytes([0xE0]) + real(t)


def cell(t=0, rho=None, ux=None, uy=None):
    mask = (rho is not None) | (ux is not None) << 1 | (uy is not None) << 2
    out = code(t) + bytes([mask])
    for v in (rho, ux, uy):
        if v is not None:
            out += real(v)
    return out


def matrix_of_size(sx, sy, cells=lambda x, y: cell(), origin=(0.0, 0.0), spacing=1.0, overrides=()):
    out = real(origin[0]) + real(origin[1]) + real(spacing)
    for x in range(sx):
        for y in range(sy):
            out += cells(x, y)
    out += size(len(overrides))
    for (x, y, axis, value) in overrides:
        out += struct.pack("<H", x * sy + y) + bytes([0 if axis == "x" else 1]) + real(value)
    return out


def matrix(sx, sy, **kw):
    return size(sx) + size(sy) + matrix_of_size(sx, sy, **kw)


def coordinate(v, n):
    if -2 <= v <= n + 2:
        return bytes([v + 2])
    return bytes([0xF0]) + struct.pack("<i", v)


def channel(nx, ny, u=0.05, rho=1.0):
    def cells(x, y):
        if y == 0 or y == ny - 1:
            return cell(1)
        if x == 0:
            return cell(2, ux=u, uy=0.0)
        if x == nx - 1:
            return cell(3, rho=rho)
        return cell(0)
    return cells


def flow(nx, ny):
    """Fluid cells with velocities and densities that differ from cell to cell."""
    def cells(x, y):
        return cell(0, rho=1.0 + 0.01 * (x - y), ux=0.02 * x - 0.01 * y, uy=0.015 * y - 0.005 * x)
    return cells


# ---- fuzz_setup: sizes, nue, interval, steps (with the one-pass step's threads, kernels and
# layout), MRT bits, cells, then distributions ----

def setup(sx, sy, nue, cells, steps=3, mrt=0, interval=1, perturb=(), threads=1, portable=False, groups=False):
    step_byte = (steps - 1) + 8 * (threads - 1) + (32 if portable else 0) + (64 if groups else 0)
    out = size(sx) + size(sy) + real(nue) + struct.pack("<i", interval) + bytes([step_byte, mrt])
    out += matrix_of_size(sx, sy, cells)
    for (index, direction, value) in perturb:
        out += struct.pack("<H", index) + bytes([direction]) + real(value)
    return out


ODD = [-0.0, 5.0, 7.0, NAN, 4.000000000000001, INF]

SETUP = {
    "channel-bgk": setup(6, 5, 0.1, channel(6, 5), steps=4),
    "channel-mrt-perturbed": setup(6, 5, 0.1, channel(6, 5), steps=4, mrt=0xFF,
                                   perturb=[(7, 1, 0.5), (12, 5, NAN), (20, 8, 1e300), (3, 0, -0.0)]),
    "alternating-operators": setup(9, 7, 1.0 / 3.0, channel(9, 7, u=0.1), steps=6, mrt=0b101010),
    "four-bands-in-groups": setup(13, 11, 0.1, channel(13, 11, u=0.05), steps=8, mrt=0b1100, threads=4,
                                  groups=True, perturb=[(30, 6, 0.3), (77, 7, NAN)]),
    "portable-two-bands": setup(8, 9, 0.2, lambda x, y: cell(ODD[(x * y) % len(ODD)]) if x == 3 else cell(),
                                steps=5, mrt=0b10, threads=2, portable=True, groups=True),
    "odd-codes-and-values": setup(3, 7, -1.0 / 15.0, lambda x, y: cell(ODD[(x + y) % len(ODD)], rho=NAN, ux=INF,
                                                                       uy=-0.0), steps=2, mrt=1),
    "one-cell": setup(1, 1, 0.0, lambda x, y: cell(2, ux=0.1, uy=0.1)),
    "no-columns": setup(0, 3, 0.1, lambda x, y: cell()),
    "refused-viscosity": setup(2, 2, 1.0, lambda x, y: cell()),
}

# ---- fuzz_update: mode, first matrix, count, then per update a kind and matrices ----

def update(mode, first, steps):
    out = bytes([mode]) + first + bytes([len(steps) - 1])
    for kind, parts in steps:
        out += bytes([kind]) + b"".join(parts)
    return out


def walls_and_boundaries(x, y):
    if y == 0:
        return cell(1)
    if x == 0:
        return cell(2, ux=0.08, uy=0.01)
    if x == 3:
        return cell(3, rho=1.02)
    if (x, y) == (2, 2):
        return cell(4)
    return cell(0)


UPDATE = {
    "same-size": update(0, matrix(4, 4, cells=channel(4, 4)),
                        [(1, [matrix_of_size(4, 4, walls_and_boundaries)])]),
    "regrid-finer": update(0, matrix(4, 3, cells=channel(4, 3), spacing=1.0),
                           [(0, [matrix(7, 5, cells=channel(7, 5), spacing=0.5)])]),
    # A single old column: the new first column maps onto it exactly and the corner
    # beyond it does not exist, so the remapping fails; then a re-grid from no storage.
    "regrid-fails-then-recovers": update(0, matrix(1, 3), [(0, [matrix(2, 3)]), (0, [matrix(3, 3)])]),
    "previous-does-not-fit": update(0, matrix(3, 3), [(2, [matrix(4, 4), matrix(2, 2)])]),
    "world-positions-nan": update(0, matrix(3, 3, cells=flow(3, 3)),
                                  [(0, [matrix(4, 3, overrides=[(0, 0, "x", NAN), (1, 1, "y", INF),
                                                                (2, 2, "x", 1.0 - 1e-10), (3, 0, "x", -1e-12)])])]),
    "worker-bgk": update(3, matrix(6, 5, cells=channel(6, 5)),
                         [(1, [matrix_of_size(6, 5, walls_and_boundaries)]), (0, [matrix(5, 5, cells=channel(5, 5))])]),
    "worker-mrt-fails": update(7, matrix(1, 4), [(0, [matrix(3, 4)]), (1, [matrix_of_size(0, 0)])]),
}

# ---- fuzz_paint: matrix, other-matrix byte, count, then per paint its parameters ----

def paint(first, paints, other=None):
    out = first + (bytes([1]) + size(other[0]) + size(other[1]) if other else bytes([0])) + bytes([len(paints) - 1])
    for (op, qt, view, n, scaling, isos, flags, transform) in paints:
        out += bytes([op | (4 if qt else 0)])
        out += coordinate(view[0], n[0]) + coordinate(view[1], n[0]) + coordinate(view[2], n[1]) + coordinate(view[3], n[1])
        out += coordinate(scaling, 64) + bytes([isos + 2]) + bytes([flags]) + transform
    return out


IDENTITY = bytes([0])


def scale_shift(s, dx, dy):
    return bytes([0x80]) + real(s) + real(dx) + real(dy)


def full(op, qt=False, flags=1, transform=IDENTITY, isos=5, n=(6, 5)):
    return (op, qt, (0, n[0], 0, n[1]), n, 10, isos, flags, transform)


PAINT = {
    "every-plot": paint(matrix(6, 5, cells=flow(6, 5)), [full(0), full(1), full(2, flags=2), full(3, flags=4)]),
    "every-plot-qt": paint(matrix(6, 5, cells=flow(6, 5)),
                           [full(0, True, transform=scale_shift(2.0, 1.0, 1.0)), full(1, True),
                            full(2, True, flags=2, transform=scale_shift(2.0, 0.5, 0.5)), full(3, True, flags=8)]),
    "vorticity-and-walls": paint(matrix(6, 6, cells=lambda x, y: cell(1) if (x, y) in ((2, 2), (3, 3)) else
                                        cell(0, ux=0.01 * y * y, uy=-0.01 * x)),
                                 [full(2, flags=16, n=(6, 6)), full(3, flags=16, isos=9, n=(6, 6))]),
    "values-not-finite": paint(matrix(4, 4, cells=lambda x, y: cell(0, rho=[NAN, INF, 1.0, -INF][x], ux=[1e300, NAN,
                                                                                                      0.1, 0.0][y], uy=0.0)),
                               [full(0, n=(4, 4)), full(2, flags=1, n=(4, 4)), full(3, flags=2, n=(4, 4))]),
    "extreme-views": paint(matrix(5, 5, cells=flow(5, 5)),
                           [(0, False, (INT_MIN, INT_MAX, 2, 2), (5, 5), 10, 5, 1, IDENTITY),
                            (2, False, (0, INT_MAX, 1, 3), (5, 5), 10, 5, 1, IDENTITY),
                            (3, False, (INT_MIN, INT_MAX, 2, 2), (5, 5), 10, 5, 1, IDENTITY),
                            (1, False, (3, 9, -1, 4), (5, 5), 10, 5, 1, IDENTITY)]),
    "matrix-of-other-size": paint(matrix(3, 3, cells=flow(3, 3)), [full(1, n=(4, 2)), full(3, n=(4, 2))], other=(4, 2)),
}

# ---- fuzz_mask: image files ----

def png(w, h, pixels, alpha=False):
    """pixels(x, y) -> (r, g, b[, a]); colour type 2 (RGB) or 6 (RGBA), 8 bits."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + b"".join(bytes(pixels(x, y)[:4 if alpha else 3]) for x in range(w)) for y in range(h))
    header = struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


WHITE, BLACK, RED, BLUE, GRAY = (255, 255, 255, 255), (0, 0, 0, 255), (255, 0, 0, 255), (0, 0, 255, 255), (128, 128, 128, 255)


def duct(x, y):
    if y == 0:
        return BLACK
    if x == 0:
        return RED
    if x == 4:
        return BLUE
    if (x, y) == (2, 3):
        return GRAY
    return WHITE


MASK = {
    "every-colour.png": png(5, 4, duct),
    "every-colour-rgba.png": png(5, 4, duct, alpha=True),
    "not-opaque.png": png(3, 3, lambda x, y: (255, 255, 255, 100 if (x, y) == (1, 1) else 255), alpha=True),
    "unknown-colour.png": png(3, 3, lambda x, y: (250, 0, 0) if (x, y) == (2, 1) else WHITE),
    "no-fluid.png": png(3, 3, lambda x, y: BLACK),
    "too-small.png": png(2, 5, lambda x, y: WHITE),
    "not-an-image.txt": b"not an image\n",
}


def fnv_words(data):
    """The checkpoint's checksum: FNV-1a over 8-byte little-endian words, a last partial word byte by byte."""
    h, prime, mask = 0xCBF29CE484222325, 0x100000001B3, 2**64 - 1
    whole = len(data) - len(data) % 8
    for k in range(0, whole, 8):
        h = ((h ^ struct.unpack_from("<Q", data, k)[0]) * prime) & mask
    for b in data[whole:]:
        h = ((h ^ b) * prime) & mask
    return h


def checkpoint(nx, ny, types, nue=0.02, record=b"", steps=0, op=-1, version=1, origin=(0.0, 0.0), spacing=1.0,
               time_steps=1, extensions=b""):
    """A checkpoint as the library writes it (little-endian), the fields at rest; the header's
    values may be given to make a whole file that holds unsound ones."""
    cells = nx * ny
    w = [1.0, 4.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36]
    geo = list(types) + [1.0] * cells + [0.0] * cells * 2
    fields = list(types) + [1.0 if t != 4 else 0.0 for t in types] + [0.0] * cells * 2
    f = []
    for t in types:
        f += [0.0] * 9 if t == 4 else w[1:]
    payload = record + struct.pack("<%dd" % (len(geo) + len(fields) + len(f)), *(geo + fields + f)) + extensions
    head = b"HYDVCKPT" + struct.pack("<IIiiddddiiqQQ", version, 0x01020304, nx, ny, origin[0], origin[1], spacing,
                                     nue, time_steps, op, steps, len(record), len(payload))
    body = head + payload
    return body + struct.pack("<Q", fnv_words(body))


def heat_chunk(types, temperature=0.5, buoyancy_y=1e-4):
    """A "HEAT" extension chunk: a setting with conditions and values, each Fluid cell at the
    equilibrium of `temperature` at rest, the force fields of that temperature."""
    cells = len(types)
    condition = [1.0 if t == 1.0 else 0.0 for t in types]
    value = [1.0 if t == 1.0 else 0.0 for t in types]
    g = []
    for t in types:
        g += [temperature / 3] + [temperature / 6] * 4 if t == 0.0 else [0.0] * 5
    fy = [buoyancy_y * (temperature - 0.25) if t == 0.0 else 0.0 for t in types]
    contents = struct.pack("<II4d", 1 | 2 | 8, 0, 0.05, 0.0, buoyancy_y, 0.25)
    contents += struct.pack("<%dd" % (cells * 9), *(condition + value + g + [0.0] * cells + fy))
    return b"HEAT" + struct.pack("<Q", len(contents)) + contents


CHECKPOINT = {
    "heat-4x2.hpcp": checkpoint(4, 2, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0], version=2,
                                extensions=heat_chunk([1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0])),
    "fluid-3x2.hpcp": checkpoint(3, 2, [0.0] * 6),
    "every-type-with-record.hpcp": checkpoint(5, 1, [0.0, 1.0, 2.0, 3.0, 4.0], record=b"{\"steps\": 9}", steps=9,
                                              op=1),
    "empty-grid.hpcp": checkpoint(0, 0, []),
    "newer.hpcp": checkpoint(1, 1, [0.0], version=2),
}

# Whole files whose values no simulation can have, kept as regression inputs: each once let an
# exception other than CheckpointError escape, or loaded a run that cannot go on. (A grid of
# 2^28 x 0 cells, which once allocated 2 GB, is CheckpointTest's: the simulation walks its
# columns, too slow under the fuzzer's instrumentation. One of 0 x 2^28 has no columns to walk.)
CHECKPOINT_REGRESSIONS = {
    "spacing-nan.hpcp": checkpoint(2, 1, [0.0] * 2, spacing=NAN),
    "spacing-zero.hpcp": checkpoint(2, 1, [0.0] * 2, spacing=0.0),
    "origin-infinite.hpcp": checkpoint(2, 1, [0.0] * 2, origin=(-INF, 0.0)),
    "grid-beyond-doubles.hpcp": checkpoint(2, 1, [0.0] * 2, origin=(1e300, 0.0), spacing=1e-300),
    "no-steps-per-notification.hpcp": checkpoint(2, 1, [0.0] * 2, time_steps=0),
    "negative-steps.hpcp": checkpoint(2, 1, [0.0] * 2, steps=-5),
    "tall-grid-without-cells.hpcp": checkpoint(0, 1 << 28, []),
}


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    for target, seeds in (("fuzz_setup", SETUP), ("fuzz_update", UPDATE), ("fuzz_paint", PAINT),
                          ("fuzz_mask", MASK), ("fuzz_checkpoint", CHECKPOINT)):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    regressions = os.path.join(os.path.dirname(root), "regressions", "fuzz_checkpoint")
    os.makedirs(regressions, exist_ok=True)
    for name, data in CHECKPOINT_REGRESSIONS.items():
        with open(os.path.join(regressions, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
