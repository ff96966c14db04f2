#!/usr/bin/python3
"""Weak scaling of a distributed run over 2 to 64 nodes: a model, not a measurement.

    bench/weak_scaling_model.py [--rate=MLUPS] [--columns=N] [--rows=N] [--every=E] [--gather=GB/s]

Each node holds a band of `columns` x `rows` cells (the grid grows in x with the nodes, so
every node but the two at the ends has two seams) and steps it at `rate` MLUPS, the
bandwidth-bound rate of one node (lbscaling's on the whole machine). Per step:
  - the first process broadcasts one 16-byte order, a tree of ceil(log2 P) latencies;
  - every band sends its two edge columns' populations to each neighbour and receives theirs
    (2 ghost columns x rows x 9 doubles each way a seam, seamBytesPerStep / 2), after the
    step, not overlapped with it; both seams at once, the link full duplex;
  - nothing else: the bands are equally fast (no imbalance, no jitter).
At each notification (every E steps) the first process gathers every band's populations,
density and velocity ((9 + 3) doubles a cell) through its one link, one band after another,
at the link's bandwidth or the rate at which the first process takes them in, whichever is
lower (`gather`: lbscaling's bytes per seen step over its time on one node).
Intra-node seams are left out (lbscaling measures them); so are checkpoints and pictures.
"""

import math
import sys

DOUBLE = 8
Q = 9
GHOST_COLUMNS = 2                 # hydrova/distributed/ColumnBands.hpp
ORDER_BYTES = 16                  # the order broadcast before every step (Session.cpp)
GATHERED_DOUBLES_PER_CELL = Q + 3  # populations, density, velocity
STATE_BYTES_PER_CELL = Q * DOUBLE + 3 * DOUBLE + DOUBLE  # and the cell types

LINKS = [  # name, bandwidth in bytes/s, latency per message in s
    ("100 Gbit/s (InfiniBand HDR100 class): 12.5 GB/s, 2 us", 12.5e9, 2e-6),
    ("10 Gbit/s Ethernet: 1.25 GB/s, 25 us", 1.25e9, 25e-6),
]


def step_seconds(nodes, cells, rows, rate, bandwidth, latency):
    compute = cells / (rate * 1e6)
    if nodes == 1:
        return compute
    seam = latency + GHOST_COLUMNS * rows * Q * DOUBLE / bandwidth
    order = math.ceil(math.log2(nodes)) * (latency + ORDER_BYTES / bandwidth)
    return compute + seam + order


def gather_seconds(nodes, cells, bandwidth, latency, intake):
    # Four messages a band (populations, density, ux, uy), one band after another.
    return (nodes - 1) * (4 * latency + cells * GATHERED_DOUBLES_PER_CELL * DOUBLE / min(bandwidth, intake))


def main():
    options = {"rate": 650.0, "columns": 2048, "rows": 2048, "every": 100, "gather": 5.0}
    for arg in sys.argv[1:]:
        key, _, value = arg.partition("=")
        if key[2:] not in options or not value:
            sys.exit("error: unknown option '%s' (see the top of %s)" % (arg, sys.argv[0]))
        options[key[2:]] = float(value)
    rate, rows, every = options["rate"], int(options["rows"]), int(options["every"])
    cells = int(options["columns"]) * rows
    alone = cells / (rate * 1e6)
    print("A band of %d x %d cells a node at %.0f MLUPS (%.1f ms a step); a notification every %d steps; the first"
          " process takes in a gather at %.1f GB/s at most" % (options["columns"], rows, rate, 1e3 * alone, every,
                                                               options["gather"]))
    for name, bandwidth, latency in LINKS:
        print("\n" + name)
        print("%6s %14s %12s %16s %16s %14s" % ("nodes", "seam us/step", "stepping", "notified", "E x 10",
                                              "first's state"))
        for nodes in (2, 4, 8, 16, 32, 64):
            step = step_seconds(nodes, cells, rows, rate, bandwidth, latency)
            gather = gather_seconds(nodes, cells, bandwidth, latency, options["gather"] * 1e9)
            notified = alone / (step + gather / every)
            rarely = alone / (step + gather / (10 * every))
            print("%6d %14.1f %11.1f%% %15.1f%% %15.1f%% %11.1f GB" % (
                nodes, 1e6 * (step - alone), 100 * alone / step, 100 * notified, 100 * rarely,
                nodes * cells * STATE_BYTES_PER_CELL * 1e-9))
    print("\nefficiency: the time of a node's step alone over the modelled time; notified: with the gather of every"
          " notification; E x 10: a notification every %d steps; first's state: the whole grid that the first"
          " process holds" % (10 * every))


if __name__ == "__main__":
    main()
