"""Runs a job (the command after --) and checks how it ended: its exit status, a pattern on its
standard error, and how many processes said that their serve returned; a job that has not
ended within the time given is a hang, and is killed with all its processes."""
import argparse
import os
import re
import signal
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--status", type=int, required=True)
ap.add_argument("--stderr", required=True, help="a regular expression the standard error must match")
ap.add_argument("--served", type=int, default=0, help="the processes whose serve must have returned")
ap.add_argument("--seconds", type=float, default=60)
ap.add_argument("command", nargs=argparse.REMAINDER)
args = ap.parse_args()
command = args.command[1:] if args.command[:1] == ["--"] else args.command

job = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
try:
    out, err = job.communicate(timeout=args.seconds)
except subprocess.TimeoutExpired:
    os.killpg(job.pid, signal.SIGKILL)
    out, err = job.communicate()
    sys.exit(f"the job hangs: not ended after {args.seconds} s\n{out}\n{err}")
sys.stdout.write(out)
sys.stderr.write(err)
problems = []
if job.returncode != args.status:
    problems.append(f"exit status {job.returncode}, not {args.status}")
if not re.search(args.stderr, err):
    problems.append(f"no {args.stderr!r} on the standard error")
# Not whole lines: mpirun may join the lines of two processes that write at once.
served = len(re.findall(r"process \d+ served", out))
if served != args.served:
    problems.append(f"{served} processes' serve returned, not {args.served}")
sys.exit("; ".join(problems) if problems else 0)
