#!/usr/bin/python3
"""Times qxnntp against nntplib through a simulated link (bench/netlink/qxlink: a one-way delay
and a rate each way) in front of one local INN; bench/nntp/run-link starts the server and calls
this. Rows: XOVER of the 100,000-article bench group, and 500 articles of about 2 KB (qxnntp's
pipelined fetch against nntplib asking for one article after the other); and, straight on
loopback, qxnntp with Compress auto against off, which must cost nothing there.

Every client runs as a whole process. Each row first runs every client once untimed and checks
its output, then RUNS timed runs. For qxnntp fetch the link's own count of the bytes it carried
gives the floor: those bytes at the rate plus one round trip.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the seeding helpers of the loopback benchmark)

HOST = bench.HOST
HERE = os.path.dirname(os.path.abspath(__file__))
FETCH_GROUP = "local.bench.fetch"
FETCH_ARTICLES = 500


def seed_fetch(args):
    if bench.group_count(args.port, FETCH_GROUP) is None:
        env = dict(os.environ, INNCONF=os.path.join(args.root, "etc", "inn.conf"))
        subprocess.run([f"{bench.INN_BIN}/ctlinnd", "-s", "newgroup", FETCH_GROUP, "y"], env=env,
                       check=True)
    if bench.group_count(args.port, FETCH_GROUP) == 0:
        env = dict(os.environ, INNCONF=os.path.join(args.root, "etc", "inn.conf"))
        batch = []
        for n in range(1, FETCH_ARTICLES + 1):
            head = [b"Path: qxnews-seed!not-for-mail", b"From: Bench Sender <bench@qxnews.test>",
                    b"Newsgroups: " + FETCH_GROUP.encode(), b"Subject: Fetch article %d" % n,
                    b"Date: Wed, 03 Jan 2024 00:%02d:%02d +0000" % (n // 60 % 60, n % 60),
                    b"Message-ID: <bench-fetch-%d@qxnews.test>" % n]
            # About 2 KB of text that reads like text: words from a small vocabulary.
            words = [b"news", b"reader", b"article", b"server", b"thread", b"group", b"line",
                     b"deflate", b"window", b"answer", b"%d" % n, b"pipeline"]
            body, line = [], []
            i = n
            while sum(len(x) + 1 for x in body) < 1700:
                i = (i * 1103515245 + 12345) & 0x7fffffff
                line.append(words[i % len(words)])
                if len(line) == 11:
                    body.append(b" ".join(line))
                    line = []
            batch.append(bench.rnews_article(head, b"\n".join(body) + b"\n"))
        subprocess.run([f"{bench.INN_BIN}/rnews", "-N"], input=b"".join(batch), env=env, check=True)
    bench.wait_count(args.port, FETCH_GROUP, FETCH_ARTICLES)


def run(argv, out_path):
    with open(out_path, "wb") as out, open(out_path + ".err", "wb") as err:
        t0 = time.perf_counter()
        status = subprocess.run(argv, stdout=out, stderr=err).returncode
        return time.perf_counter() - t0, status


def link_bytes(stats, before):
    """The byte counts (up, down) of the connection that ended after `before` lines."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        with open(stats) as f:
            lines = f.read().splitlines()
        if len(lines) > before:
            up, down = lines[before].split()
            return int(up), int(down), len(lines)
        time.sleep(0.01)
    return 0, 0, before


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True, help="INN's port")
    ap.add_argument("--link-port", type=int, required=True, help="qxlink's port (in front of INN)")
    ap.add_argument("--stats", required=True, help="qxlink's --stats file")
    ap.add_argument("--root", required=True)
    ap.add_argument("--qxnntp", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--delay-ms", type=float, default=25.0)
    ap.add_argument("--rate-mbit", type=float, default=20.0)
    args = ap.parse_args()

    seed_fetch(args)
    work = tempfile.mkdtemp(prefix="qxnntp-bench-link-")
    lp, dp = str(args.link_port), str(args.port)
    py = lambda port: [sys.executable, os.path.join(HERE, "nntplib_client.py"), HOST, port]
    qx = lambda port, mode: [args.qxnntp, "-H", HOST, "-p", port, "--compress=" + mode]
    rtt = 2 * args.delay_ms / 1000
    rows = [
        ("XOVER of 100,000, link", "lines", bench.XOVER_ARTICLES, {
            "nntplib": py(lp) + ["headers", bench.XOVER_GROUP],
            "qxnntp on": qx(lp, "on") + ["headers", bench.XOVER_GROUP],
            "qxnntp off": qx(lp, "off") + ["headers", bench.XOVER_GROUP]}),
        ("500 articles of 2 KB, link", "fetch", FETCH_ARTICLES, {
            "nntplib": py(lp) + ["fetch", FETCH_GROUP, "1", str(FETCH_ARTICLES)],
            "qxnntp on": qx(lp, "on") + ["fetch", FETCH_GROUP, f"1-{FETCH_ARTICLES}"],
            "qxnntp off": qx(lp, "off") + ["fetch", FETCH_GROUP, f"1-{FETCH_ARTICLES}"]}),
        ("XOVER of 100,000, loopback", "lines", bench.XOVER_ARTICLES, {
            "qxnntp auto": qx(dp, "auto") + ["headers", bench.XOVER_GROUP],
            "qxnntp off": qx(dp, "off") + ["headers", bench.XOVER_GROUP]}),
        ("500 articles of 2 KB, loopback", "fetch", FETCH_ARTICLES, {
            "qxnntp auto": qx(dp, "auto") + ["fetch", FETCH_GROUP, f"1-{FETCH_ARTICLES}"],
            "qxnntp off": qx(dp, "off") + ["fetch", FETCH_GROUP, f"1-{FETCH_ARTICLES}"]}),
    ]
    stats_lines = 0
    results = {}
    out = os.path.join(work, "out")
    for name, kind, want, clients in rows:
        times = {c: [] for c in clients}
        wire = {c: [] for c in clients}
        for i in range(args.runs + 1):
            for c, argv in clients.items():
                t, status = run(argv, out)
                if "link" in name:
                    up, down, stats_lines = link_bytes(args.stats, stats_lines)
                    wire[c].append(down)
                if status != 0:
                    sys.exit(f"bench: {name}: {c} failed: "
                             f"{open(out + '.err', 'rb').read()[:300].decode('utf-8', 'replace')}")
                if i == 0:
                    # The check: every entry printed.
                    with open(out, "rb") as f:
                        data = f.read()
                    got = data.count(b"\n") if kind == "lines" else \
                        data.count(b"\nMessage-ID: <bench-fetch-") + data.startswith(b"Message-ID: <bench-fetch-")
                    if got != want:
                        sys.exit(f"bench: {name}: {c} printed {got} entries, expected {want}")
                    continue
                times[c].append(t)
        results[name] = (times, wire)
        print(f"bench: {name}: done", flush=True)

    print()
    print(f"link: {args.delay_ms:g} ms each way ({rtt * 1000:g} ms round trip), {args.rate_mbit:g} Mbit/s"
          f" each way; median of {args.runs} runs")
    print(f"{'row':<32} {'client':<12} {'median s':>9} {'min s':>8} {'wire MB':>8} {'nntplib/t':>9}")
    for name, _, _, clients in rows:
        times, wire = results[name]
        ref = statistics.median(times["nntplib"]) if "nntplib" in times else None
        for c in clients:
            med = statistics.median(times[c])
            mb = f"{statistics.median(wire[c]) / 1e6:8.2f}" if wire[c] else f"{'-':>8}"
            vs = f"{ref / med:9.2f}" if ref else f"{'-':>9}"
            print(f"{name if c == list(clients)[0] else '':<32} {c:<12} {med:9.3f} {min(times[c]):8.3f} {mb} {vs}")
    print()
    print("targets:")
    def show(ok, text):
        print(f"  {'pass' if ok else 'FAIL'}  {text}")
    x = results["XOVER of 100,000, link"][0]
    q, r = statistics.median(x["qxnntp on"]), statistics.median(x["nntplib"])
    show(q * 5 <= r, f"XOVER of 100,000 through the link: qxnntp --compress=on >= 5 x faster than nntplib: "
                     f"{r / q:.2f} x ({q:.3f} s against {r:.3f} s)")
    f, fw = results["500 articles of 2 KB, link"]
    for c in ("qxnntp on", "qxnntp off"):
        q, r = statistics.median(f[c]), statistics.median(f["nntplib"])
        show(q * 20 <= r, f"500 articles through the link: {c} fetch >= 20 x faster than nntplib one by one: "
                          f"{r / q:.2f} x ({q:.3f} s against {r:.3f} s)")
        floor = statistics.median(fw[c]) * 8 / (args.rate_mbit * 1e6) + rtt
        show(q <= 1.5 * floor, f"500 articles through the link: {c} within 1.5 x of its bytes' time plus "
                               f"one round trip: {q / floor:.2f} x ({q:.3f} s against {floor:.3f} s)")
    for name in ("XOVER of 100,000, loopback", "500 articles of 2 KB, loopback"):
        t = results[name][0]
        a, o = statistics.median(t["qxnntp auto"]), statistics.median(t["qxnntp off"])
        # Equal within the noise of a whole process run: 5 % or 5 ms.
        show(a <= o * 1.05 + 0.005, f"{name}: Compress auto no slower than off: {a:.3f} s against {o:.3f} s")


if __name__ == "__main__":
    main()
