#!/usr/bin/python3
"""Strong scaling on this machine: K processes x 1 thread against 1 process x K threads on
the same K cores (the machine's last K CPUs, by taskset), with lbbench's one-process figures of the same
grid and threads and the triad bandwidth of those cores. Prints one table.

    bench/lbscaling_sweep.py [--build=build] [--size=2048] [--counts=1,2,4,8] [--rounds=2]
                             [--bind=none|core] [lbscaling options: --steps=200 --every=100
                             --repetitions=5 --ops=BGK,MRT]

Each round runs every count's process run right after its thread run, so that the machine's
other work falls on both alike; the table gives the medians over the rounds. The processes
float over their cores as the threads do (mpirun --bind-to none) unless --bind=core, which
pins each process (and the threaded run's process) to its own of the K cores.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile


def run(command, env):
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("error: %s failed (status %d):\n%s" % (" ".join(command), result.returncode, result.stdout))
    return result.stdout


def main():
    options = {"build": "build", "size": "2048", "counts": "1,2,4,8", "rounds": "2", "bind": "none"}
    passed = []
    for arg in sys.argv[1:]:
        key, _, value = arg.partition("=")
        if key.startswith("--") and key[2:] in options and value:
            options[key[2:]] = value
        elif key in ("--steps", "--every", "--repetitions", "--ops") and value:
            passed.append(arg)
        else:
            sys.exit("error: unknown option '%s' (see the top of %s)" % (arg, sys.argv[0]))
    build, size = options["build"], int(options["size"])
    counts = [int(c) for c in options["counts"].split(",")]
    rounds = int(options["rounds"])
    scaling = os.path.join(build, "bench", "lbscaling")
    bench = os.path.join(build, "bench", "lbbench")
    for program in (scaling, bench):
        if not os.access(program, os.X_OK):
            sys.exit("error: %s is not built (cmake --build %s)" % (program, build))
    if max(counts) > os.cpu_count():
        sys.exit("error: %d cores asked for, the machine has %d" % (max(counts), os.cpu_count()))
    env = dict(os.environ)
    if os.geteuid() == 0:  # mpirun refuses root without both
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")

    # The machine's last K cores: other jobs' mpirun binds its processes to the first ones.
    def cores(k):
        return ["taskset", "-c", "%d-%d" % (os.cpu_count() - k, os.cpu_count() - 1)]

    def scaling_run(k, processes, threads):
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            command = cores(k)
            if processes > 1:
                command += ["mpirun", "-n", str(processes), "--oversubscribe", "--bind-to", "none"]
            command += [scaling, "--size=%d" % size, "--threads=%d" % threads, "--json=" + out.name] + passed
            if options["bind"] == "core":
                command.append("--pin")
            print(run(command, env), flush=True)
            return json.load(open(out.name))

    # lbbench's step and triad figures on the same cores; its grids include 2048 x 2048 only.
    reference = {}
    for k in counts:
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            grid = "%dx%d" % (size, size)
            pattern = "^(Step(BGK|MRT)/%s/onepass/%d|Bandwidth/triad/%d)/" % (grid, k, k)
            run(cores(k) + [bench, "--benchmark_filter=" + pattern, "--json=" + out.name], env)
            summary = json.load(open(out.name))
        triad = next((b["triad_GBps"] for b in summary["bandwidth"] if b["threads"] == k), 0.0)
        steps = {s["operator"]: next((o["MLUPS"] for o in s["onepass"] if o["threads"] == k), 0.0)
                 for s in summary["steps"] if s["grid"] == grid}
        reference[k] = {"triad": triad, "steps": steps, "bytes": summary["bytes_per_cell_update"]}

    runs = {}
    for _ in range(rounds):
        for k in counts:
            runs.setdefault(("threads", k), []).append(scaling_run(k, 1, k))
            if k > 1:
                runs.setdefault(("processes", k), []).append(scaling_run(k, k, 1))
    runs.update({("processes", 1): runs[("threads", 1)]} if 1 in counts else {})

    def figure(kind, k, op, name):
        return statistics.median(
            next(r[name] for r in report["results"] if r["op"] == op) for report in runs[(kind, k)])

    ops = [r["op"] for r in runs[("threads", counts[0])][0]["results"]]
    first = runs[("threads", counts[0])][0]
    print("%d x %d, %d steps, medians of %d round(s) of lbscaling's figures (each the median or best of %d "
          "repetitions); MLUPS" % (size, size, first["steps"], rounds, first["repetitions"]))
    print("%-4s %5s | %15s %15s %11s | %15s %11s | %7s %8s %10s %6s %6s | %8s %9s %9s %9s" % (
        "op", "cores", "K proc stepping", "1 proc K thr.", "K/T (best)", "notified K / T", "K/T", "lbbench",
        "triad", "bw K / T", "", "", "seen +ms", "seam/step", "mem first", "mem other"))
    for op in ops:
        for k in counts:
            def pair(kind, name):
                return figure(kind, k, op, name), figure(kind, k, op, name.replace("_MLUPS", "_best_MLUPS"))
            p_pure, p_best = pair("processes", "stepping_MLUPS")
            t_pure, t_best = pair("threads", "stepping_MLUPS")
            p_seen, t_seen = figure("processes", k, op, "notified_MLUPS"), figure("threads", k, op, "notified_MLUPS")
            extra = figure("processes", k, op, "seen_step_extra_seconds")
            ref = reference[k]
            fraction = lambda mlups: mlups * 1e6 * ref["bytes"] / (ref["triad"] * 1e9) if ref["triad"] else 0.0
            last = runs[("processes", k)][-1]
            memory = last["peak_memory_bytes"]
            print("%-4s %5d | %7.1f (%5.1f) %7.1f (%5.1f) %4.0f%% (%3.0f%%) | %7.1f %7.1f %5.0f%% | %7.1f %5.1f GB "
                  "%5.0f%% / %3.0f%% | %8.1f %6.2f MB %6.2f GB %6.2f GB" % (
                      op, k, p_pure, p_best, t_pure, t_best, 100 * p_pure / t_pure, 100 * p_best / t_best, p_seen,
                      t_seen, 100 * p_seen / t_seen, ref["steps"].get(op, 0.0), ref["triad"], 100 * fraction(p_pure),
                      100 * fraction(t_pure), 1e3 * extra, last["seam_bytes_per_step"] * 1e-6, memory[0] * 1e-9,
                      max(memory[1:], default=0.0) * 1e-9))
    print("stepping: S - 1 steps between seen ones, median (best); notified: a seen step every %d; K/T: K processes"
          " over K threads; lbbench: its one-pass step on K threads, same cores; bw: the stepping's fraction of the"
          " triad bandwidth of those cores at %.0f bytes per cell update; seen +ms: the time a seen step takes beyond"
          " an unseen one on K processes (mostly the gather)" % (first["every"], reference[counts[0]]["bytes"]))

if __name__ == "__main__":
    main()
