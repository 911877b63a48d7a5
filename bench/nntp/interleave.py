#!/usr/bin/env python3
"""Compares builds of qxnntp on the 20 MB article rows against the raw reader, run by run.

The machine is noisy: one row's clients are run in turn (raw, then each build), RUNS times, so
that a slow moment falls on all of them alike; the medians and their ratios to the raw reader's
are printed. Needs a running INN started with NEWS_BENCH=1 scripts/news-server start; with
--root the articles are seeded as bench/nntp/run seeds them.

  interleave.py --port P --raw RAWREADER NAME=QXNNTP [NAME=QXNNTP ...]
      [--runs 25] [--rows yenc,qp,base64] [--check] [--root NEWS_ROOT]

A build given as NAME=DIR/qxnntp:LIBDIR runs with LD_LIBRARY_PATH=LIBDIR (a saved copy of an
earlier build). --check compares each build's stdout, stderr and decoded files with the first
build's once before timing.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402
from bench import BIG_GROUP, HOST, QP_GROUP, YENC_GROUP  # noqa: E402

ROWS = {"yenc": (YENC_GROUP, True), "qp": (QP_GROUP, False), "base64": (BIG_GROUP, True)}


def build_of(spec):
    name, _, rest = spec.partition("=")
    exe, _, libdir = rest.partition(":")
    env = dict(os.environ)
    if libdir:
        env["LD_LIBRARY_PATH"] = libdir
    return name, exe, env


def run(cmd, env):
    """Wall time, CPU time (user + system), stdout and stderr of one run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        took = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)}: exit {p.returncode}\n{stderr.decode(errors='replace')}")
    return took, usage.ru_utime + usage.ru_stime, stdout, stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--raw", required=True)
    ap.add_argument("--runs", type=int, default=25)
    ap.add_argument("--rows", default="yenc,qp")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--root", help="the INN instance's root: seeds the articles it lacks")
    ap.add_argument("builds", nargs="+")
    args = ap.parse_args()
    builds = [build_of(b) for b in args.builds]
    work = tempfile.mkdtemp(prefix="qx-interleave-")
    try:
        if args.root:
            bench.seed(args, work)
        for row in args.rows.split(","):
            group, to_dir = ROWS[row]
            raw = [args.raw, "-H", HOST, "-p", str(args.port), f"GROUP {group}", "ARTICLE 1"]
            cmds = {}
            for name, exe, env in builds:
                d = os.path.join(work, row, name)
                os.makedirs(d, exist_ok=True)
                opts = ["-d", d] if to_dir else []
                cmds[name] = ([exe, "-H", HOST, "-p", str(args.port)] + opts + ["article", group, "1"], env, d)
            if args.check:
                first = None
                for name, (cmd, env, d) in cmds.items():
                    _, _, out, err = run(cmd, env)
                    files = sorted(os.listdir(d))
                    if first is None:
                        first = (name, out, err, files, d)
                        continue
                    same = out == first[1] and err == first[2] and files == first[3] and all(
                        filecmp.cmp(os.path.join(d, f), os.path.join(first[4], f), shallow=False) for f in files)
                    print(f"{row}: {name} {'same output as' if same else 'DIFFERS from'} {first[0]}"
                          f" ({len(out)} bytes out, {len(err)} bytes err, files {files})")
                    if not same:
                        sys.exit(1)
            times = {"raw": []}
            times.update({name: [] for name in cmds})
            for _ in range(args.runs):
                times["raw"].append(run(raw, dict(os.environ))[:2])
                for name, (cmd, env, d) in cmds.items():
                    times[name].append(run(cmd, env)[:2])
                    for f in os.listdir(d):
                        os.remove(os.path.join(d, f))
            base = statistics.median(t for t, _ in times["raw"])
            for name, ts in times.items():
                m = statistics.median(t for t, _ in ts)
                cpu = statistics.median(c for _, c in ts)
                print(f"{row:7} {name:10} median {m * 1000:6.1f} ms  min {min(t for t, _ in ts) * 1000:6.1f} ms"
                      f"  cpu {cpu * 1000:6.1f} ms  {m / base:5.2f} x raw")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
