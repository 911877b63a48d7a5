#!/usr/bin/python3
"""Times qxnntp against nntplib, Net::NNTP and the raw reader on one local INN; bench/nntp/run
starts the server and calls this. Prints one table of median wall times, ratios and peak memory,
then the targets with a pass/fail mark each.

Every client runs as a whole process (start-up, connect, the command, QUIT). Each row first runs
every client once untimed and checks its result (line counts, the decoded attachment byte for
byte, the post arriving), then RUNS timed runs with the clients in rotating order.
"""
import argparse
import filecmp
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
INN_BIN = "/usr/lib/news/bin"
ATTACHMENT_BYTES = 20 * 1024 * 1024
ATTACHMENT_NAME = "bench-attachment.bin"
BIG_GROUP = "local.bench.big"
SMALL_GROUP = "local.bench.small"
POST_GROUP = "local.bench.post"
XOVER_GROUP = "local.bench.xover"
QP_GROUP = "local.bench.qp"
YENC_GROUP = "local.bench.yenc"
YENC_NAME = "bench-yenc.bin"
QP_TEXT_BYTES = 20 * 1024 * 1024
XOVER_ARTICLES = 100000
SMALL_ARTICLES = 10
# raw-ackall: the raw reader quick-ACKing every receive, shown for its cost on LIST.
CLIENTS = ("raw", "raw-ackall", "qxnntp", "nntplib", "Net::NNTP")
HERE = os.path.dirname(os.path.abspath(__file__))


# --- talking to the server directly (seeding and checks) ------------------------------------

def group_count(port, group):
    """The article count GROUP reports, or None when the group does not exist."""
    with socket.create_connection((HOST, port), timeout=30) as s:
        f = s.makefile("rb")
        f.readline()
        s.sendall(f"GROUP {group}\r\nQUIT\r\n".encode())
        reply = f.readline().decode()
    return int(reply.split()[1]) if reply.startswith("211 ") else None


def wait_count(port, group, want, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if group_count(port, group) == want:
            return
        time.sleep(0.1)
    sys.exit(f"bench: {group} did not reach {want} articles (has {group_count(port, group)})")


def rnews_article(headers, body):
    text = b"".join(h + b"\n" for h in headers) + b"\n" + body
    return b"#! rnews %d\n" % len(text) + text


def multipart_article(group, msgid, attachment, line_end=b"\n"):
    """A MIME article: one text part, one base64 part holding `attachment` (76-column lines)."""
    boundary = b"=_bench_seed_boundary"
    import base64
    encoded = base64.encodebytes(attachment)
    if line_end != b"\n":
        encoded = encoded.replace(b"\n", line_end)
    e = line_end
    head = [b"Path: qxnews-seed!not-for-mail", b"From: Bench Sender <bench@qxnews.test>",
            b"Newsgroups: " + group.encode(), b"Subject: Bench attachment",
            b"Date: Wed, 03 Jan 2024 00:00:00 +0000", b"Message-ID: " + msgid.encode(),
            b"Mime-Version: 1.0",
            b'Content-Type: multipart/mixed; boundary="' + boundary + b'"']
    body = b"".join([
        b"--" + boundary + e,
        b'Content-Type: text/plain; charset="us-ascii"' + e, e,
        b"The attachment follows." + e,
        b"--" + boundary + e,
        b'Content-Type: application/octet-stream; name="' + ATTACHMENT_NAME.encode() + b'"' + e,
        b"Content-Transfer-Encoding: base64" + e,
        b'Content-Disposition: attachment; filename="' + ATTACHMENT_NAME.encode() + b'"' + e, e,
        encoded,
        b"--" + boundary + b"--" + e,
    ])
    return head, body


def yenc_article(group, msgid, data):
    """A single-part text article holding `data` as one yEnc block (lines of 128)."""
    import zlib
    enc = data.translate(bytes((b + 42) & 255 for b in range(256)))
    # After "=" itself, only NUL, LF and CR are escaped everywhere; "=" then only ever starts
    # an escape, so a line is never cut inside one.
    enc = enc.replace(b"=", b"=}").replace(b"\0", b"=@").replace(b"\n", b"=J").replace(b"\r", b"=M")
    lines, i = [], 0
    while i < len(enc):
        end = min(i + 128, len(enc))
        if enc[end - 1:end] == b"=":
            end += 1
        line = enc[i:end]
        i = end
        if line[:1] in (b".", b" ", b"\t"):
            line = b"=" + bytes([(line[0] + 64) & 255]) + line[1:]
        if line[-1:] in (b" ", b"\t") and not line.endswith(b"=" + line[-1:]):
            line = line[:-1] + b"=" + bytes([(line[-1] + 64) & 255])
        lines.append(line + b"\n")
    body = (b"The file follows.\n=ybegin line=128 size=%d name=%s\n" % (len(data), YENC_NAME.encode())
            + b"".join(lines) + b"=yend size=%d crc32=%08x\n" % (len(data), zlib.crc32(data)))
    head = [b"Path: qxnews-seed!not-for-mail", b"From: Bench Sender <bench@qxnews.test>",
            b"Newsgroups: " + group.encode(), b"Subject: Bench yEnc attachment",
            b"Date: Wed, 03 Jan 2024 00:00:00 +0000", b"Message-ID: " + msgid.encode()]
    return head, body


def qp_article(group, msgid):
    """A single-part text article of about QP_TEXT_BYTES in quoted-printable UTF-8, as mail and
    news programs write it: 76-column lines with soft breaks, non-ASCII letters as =XX."""
    import quopri
    rnd = random.Random(21)
    words = ["Gr\u00fc\u00dfe", "caf\u00e9", "na\u00efve", "text", "line", "news", "reader", "\u20ac5",
             "quoted", "printable", "stra\u00dfe", "\u00e0", "bient\u00f4t"]
    lines, size = [], 0
    while size < QP_TEXT_BYTES * 3 // 4:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(8, 30)))
        lines.append(line)
        size += len(line) + 1
    encoded = quopri.encodestring("\n".join(lines).encode("utf-8") + b"\n")
    head = [b"Path: qxnews-seed!not-for-mail", b"From: Bench Sender <bench@qxnews.test>",
            b"Newsgroups: " + group.encode(), b"Subject: Bench quoted-printable text",
            b"Date: Wed, 03 Jan 2024 00:00:00 +0000", b"Message-ID: " + msgid.encode(),
            b"Mime-Version: 1.0", b'Content-Type: text/plain; charset="utf-8"',
            b"Content-Transfer-Encoding: quoted-printable"]
    return head, encoded


def seed(args, work):
    """The attachment file, the extra groups and their articles, and the raw reader's post."""
    attachment = os.path.join(work, ATTACHMENT_NAME)
    # Always the same bytes: a running instance keeps the article of an earlier run.
    data = random.Random(20).randbytes(ATTACHMENT_BYTES)
    with open(attachment, "wb") as f:
        f.write(data)
    env = dict(os.environ, INNCONF=os.path.join(args.root, "etc", "inn.conf"))
    batch = []
    for group in (BIG_GROUP, SMALL_GROUP, POST_GROUP, QP_GROUP, YENC_GROUP):
        if group_count(args.port, group) is None:
            subprocess.run([f"{INN_BIN}/ctlinnd", "-s", "newgroup", group, "y"], env=env,
                           check=True)
    if group_count(args.port, BIG_GROUP) == 0:
        head, body = multipart_article(BIG_GROUP, "<bench-big@qxnews.test>", data)
        batch.append(rnews_article(head, body))
    if group_count(args.port, YENC_GROUP) == 0:
        head, body = yenc_article(YENC_GROUP, "<bench-yenc@qxnews.test>", data)
        batch.append(rnews_article(head, body))
    if group_count(args.port, QP_GROUP) == 0:
        head, body = qp_article(QP_GROUP, "<bench-qp@qxnews.test>")
        batch.append(rnews_article(head, body))
    if group_count(args.port, SMALL_GROUP) == 0:
        for n in range(1, SMALL_ARTICLES + 1):
            head = [b"Path: qxnews-seed!not-for-mail", b"From: Bench Sender <bench@qxnews.test>",
                    b"Newsgroups: " + SMALL_GROUP.encode(), b"Subject: Small article %d" % n,
                    b"Date: Wed, 03 Jan 2024 00:00:%02d +0000" % n,
                    b"Message-ID: <bench-small-%d@qxnews.test>" % n]
            batch.append(rnews_article(head, b"Body of small article %d.\n" % n))
    if batch:
        subprocess.run([f"{INN_BIN}/rnews", "-N"], input=b"".join(batch), env=env, check=True)
    wait_count(args.port, BIG_GROUP, 1)
    wait_count(args.port, QP_GROUP, 1)
    wait_count(args.port, YENC_GROUP, 1)
    wait_count(args.port, SMALL_GROUP, SMALL_ARTICLES)

    # The raw reader posts a ready article: CR LF line ends, nothing to dot-stuff (no line of
    # it begins with "."), the end line included.
    head, body = multipart_article(POST_GROUP, "", data, b"\r\n")
    head = [h for h in head if not h.startswith((b"Path:", b"Date:", b"Message-ID:"))]
    head = [h.replace(b"Subject: Bench attachment", b"Subject: Bench post raw") for h in head]
    raw_post = os.path.join(work, "raw-post.txt")
    with open(raw_post, "wb") as f:
        f.write(b"".join(h + b"\r\n" for h in head) + b"\r\n" + body + b".\r\n")
    message = os.path.join(work, "message.txt")
    with open(message, "wb") as f:
        f.write(b"A benchmark post.\nIts attachment follows.\n")
    del data, head, body
    return attachment, raw_post, message


# --- the rows -------------------------------------------------------------------------------

class Row:
    def __init__(self, name, group=None):
        self.name, self.group, self.commands = name, group, {}


def rows(args, work, attachment, raw_post, message):
    port = str(args.port)
    py = [sys.executable, os.path.join(HERE, "nntplib_client.py"), HOST, port]
    pl = ["perl", os.path.join(HERE, "netnntp_client.pl"), HOST, port]
    qx = [args.qxnntp, "-H", HOST, "-p", port] if args.qxnntp else None
    rr = [args.raw, "-H", HOST, "-p", port]
    ra = rr + ["--quickack-every-read"]
    post_args = lambda who: [POST_GROUP, "Bench <bench@qxnews.test>", f"Bench post {who}",
                             attachment]

    def dirs(client):
        d = os.path.join(work, "out-" + client.replace(":", ""))
        os.makedirs(d, exist_ok=True)
        return d

    table = []
    r = Row("LIST of 100,000 groups")
    r.commands = {"raw": (rr + ["LIST"], None), "raw-ackall": (ra + ["LIST"], None),
                  "nntplib": (py + ["list"], None),
                  "Net::NNTP": (pl + ["list"], None)}
    if qx: r.commands["qxnntp"] = (qx + ["list"], None)
    r.kind = "list"
    table.append(r)

    r = Row("XOVER of 100,000 articles", XOVER_GROUP)
    r.commands = {"raw": (rr + [f"GROUP {XOVER_GROUP}", f"XOVER 1-{XOVER_ARTICLES}"], None),
                  "raw-ackall": (ra + [f"GROUP {XOVER_GROUP}", f"XOVER 1-{XOVER_ARTICLES}"], None),
                  "nntplib": (py + ["headers", XOVER_GROUP], None),
                  "Net::NNTP": (pl + ["headers", XOVER_GROUP], None)}
    if qx: r.commands["qxnntp"] = (qx + ["headers", XOVER_GROUP], None)
    r.kind, r.lines = "lines", XOVER_ARTICLES
    table.append(r)

    r = Row("ARTICLE, 20 MB attachment decoded", BIG_GROUP)
    r.commands = {"raw": (rr + [f"GROUP {BIG_GROUP}", "ARTICLE 1"], None),
                  "raw-ackall": (ra + [f"GROUP {BIG_GROUP}", "ARTICLE 1"], None),
                  "nntplib": (py + ["article", BIG_GROUP, "1", dirs("nntplib")], None),
                  "Net::NNTP": (pl + ["article", BIG_GROUP, "1", dirs("Net::NNTP")], None)}
    if qx: r.commands["qxnntp"] = (qx + ["-d", dirs("qxnntp"), "article", BIG_GROUP, "1"], None)
    r.kind = "article"
    r.dirs = {c: dirs(c) for c in ("qxnntp", "nntplib", "Net::NNTP")}
    table.append(r)

    r = Row("ARTICLE, 20 MB yEnc attachment decoded", YENC_GROUP)
    r.commands = {"raw": (rr + [f"GROUP {YENC_GROUP}", "ARTICLE 1"], None),
                  "raw-ackall": (ra + [f"GROUP {YENC_GROUP}", "ARTICLE 1"], None)}
    if qx: r.commands["qxnntp"] = (qx + ["-d", dirs("qxnntp"), "article", YENC_GROUP, "1"], None)
    r.kind, r.file = "article", YENC_NAME
    r.dirs = {"qxnntp": dirs("qxnntp")}
    table.append(r)

    r = Row("ARTICLE, 20 MB quoted-printable text", QP_GROUP)
    r.commands = {"raw": (rr + [f"GROUP {QP_GROUP}", "ARTICLE 1"], None),
                  "raw-ackall": (ra + [f"GROUP {QP_GROUP}", "ARTICLE 1"], None)}
    if qx: r.commands["qxnntp"] = (qx + ["article", QP_GROUP, "1"], None)
    r.kind = "qptext"
    table.append(r)

    r = Row("POST, 20 MB attachment", POST_GROUP)
    r.commands = {"raw": (rr + ["--post", raw_post], None),
                  "raw-ackall": (ra + ["--post", raw_post], None),
                  "nntplib": (py + ["post"] + post_args("nntplib"), message),
                  "Net::NNTP": (pl + ["post"] + post_args("netnntp"), message)}
    if qx:
        r.commands["qxnntp"] = (qx + ["-d", dirs("qxnntp"), "post", "--newsgroups", POST_GROUP,
                                      "--from", "Bench <bench@qxnews.test>", "--subject",
                                      "Bench post qxnntp", "--attach", attachment], message)
    r.kind = "post"
    table.append(r)

    r = Row("GROUP + XOVER of 10 lines", SMALL_GROUP)
    r.commands = {"raw": (rr + [f"GROUP {SMALL_GROUP}", f"XOVER 1-{SMALL_ARTICLES}"], None),
                  "raw-ackall": (ra + [f"GROUP {SMALL_GROUP}", f"XOVER 1-{SMALL_ARTICLES}"], None),
                  "nntplib": (py + ["headers", SMALL_GROUP], None),
                  "Net::NNTP": (pl + ["headers", SMALL_GROUP], None)}
    if qx: r.commands["qxnntp"] = (qx + ["headers", SMALL_GROUP], None)
    r.kind, r.lines = "lines", SMALL_ARTICLES
    table.append(r)
    return table


# --- running --------------------------------------------------------------------------------

TIME = "/usr/bin/time"


def run_once(argv, stdin_path, stdout_path, stderr_path, memory=False):
    """Wall seconds, CPU seconds, peak resident KiB (0 unless `memory`) and exit status of one
    whole process.

    The memory comes from GNU time: a child forked straight from this script would count this
    script's own peak too (Linux carries the peak across fork and exec). Only the untimed check
    runs under time, which costs a few milliseconds of its own.
    """
    usage = stderr_path + ".usage"
    if memory:
        argv = [TIME, "-f", "%M", "-o", usage] + argv
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=err)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
    if stdin_path:
        stdin.close()
    rss = 0
    if memory:
        with open(usage) as f:
            # On a failure time prints "Command exited with non-zero status N" first.
            rss = int(f.read().split()[-1])
    return wall, ru.ru_utime + ru.ru_stime, rss, os.waitstatus_to_exitcode(status)


def count_lines(path):
    with open(path, "rb") as f:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))


def first_line(path):
    with open(path, "rb") as f:
        return f.readline().decode("utf-8", "replace").strip()


def verify(args, row, client, work, attachment, list_lines, peaks):
    """Runs `client` once untimed and checks what it did; returns an error text or None."""
    argv, stdin = row.commands[client]
    out, err = os.path.join(work, "verify.out"), os.path.join(work, "verify.err")
    if client.startswith("raw") and row.kind in ("list", "lines", "article", "qptext"):
        argv = argv[:1] + ["-o", out] + argv[1:]
    before = group_count(args.port, row.group) if row.kind == "post" else None
    _, _, rss, status = run_once(argv, stdin, os.devnull if client.startswith("raw") else out,
                                 err, memory=True)
    peaks[client] = rss
    if status != 0:
        return f"exit status {status}: {first_line(err)}"
    if row.kind == "list":
        got = count_lines(out)
        # The raw reader's count is the server's: every client must print one line per group.
        if client == "raw":
            list_lines[0] = got
        elif got != list_lines[0]:
            return f"printed {got} lines, the server sent {list_lines[0]}"
    elif row.kind == "lines":
        got = count_lines(out)
        if got != row.lines:
            return f"printed {got} lines, expected {row.lines}"
    elif row.kind == "article":
        name = getattr(row, "file", ATTACHMENT_NAME)
        if client.startswith("raw"):
            # base64 is 4/3 of the file, yEnc a little more than the file.
            if os.path.getsize(out) < ATTACHMENT_BYTES * (4 // 3 if name == ATTACHMENT_NAME else 1):
                return f"read only {os.path.getsize(out)} bytes"
        else:
            decoded = os.path.join(row.dirs[client], name)
            if not os.path.exists(decoded):
                return f"wrote no {name}"
            if not filecmp.cmp(decoded, attachment, shallow=False):
                return f"{name} differs from the attachment posted"
            os.remove(decoded)
    elif row.kind == "qptext":
        # The raw reader has the encoded text, qxnntp the decoded one: both most of 20 MB.
        if os.path.getsize(out) < QP_TEXT_BYTES // 2:
            return f"printed only {os.path.getsize(out)} bytes"
        if not client.startswith("raw"):
            with open(out, "rb") as f:
                text = f.read()
            if b"=C3=" in text or "Gr\u00fc\u00dfe".encode() not in text:
                return "the text is not decoded"
    elif row.kind == "post":
        try:
            wait_count(args.port, row.group, before + 1, seconds=10)
        except SystemExit:
            return "the article did not arrive"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True, help="the INN instance's root")
    ap.add_argument("--raw", required=True, help="the raw reader")
    ap.add_argument("--qxnntp", default="", help="qxnntp; its rows are left out when empty")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rows", default="",
                    help="only the rows whose name holds one of these comma-separated words "
                         "(case ignored), e.g. POST or XOVER,LIST")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="qxnntp-bench-")
    try:
        t0 = time.monotonic()
        attachment, raw_post, message = seed(args, work)
        print(f"bench: seeded the attachment article, {SMALL_GROUP} and {POST_GROUP} "
              f"in {time.monotonic() - t0:.1f} s; {args.runs} timed runs per client and row",
              flush=True)
        table = rows(args, work, attachment, raw_post, message)
        if args.rows:
            words = [w.strip().lower() for w in args.rows.split(",") if w.strip()]
            table = [r for r in table if any(w in r.name.lower() for w in words)]
            if not table:
                sys.exit(f"bench: no row matches {args.rows!r}")
        results = {}
        list_lines = [0]
        for row in table:
            clients = [c for c in CLIENTS if c in row.commands]
            failed, peaks = {}, {}
            for c in clients:
                problem = verify(args, row, c, work, attachment, list_lines, peaks)
                if problem:
                    failed[c] = problem
                    print(f"bench: {row.name}: {c} failed its check: {problem}", flush=True)
            good = [c for c in clients if c not in failed]
            samples = {c: [] for c in good}
            for i in range(args.runs):
                order = good[i % len(good):] + good[:i % len(good)] if good else []
                for c in order:
                    argv, stdin = row.commands[c]
                    s = run_once(argv, stdin, os.devnull, os.path.join(work, "run.err"))
                    if s[3] != 0:
                        failed[c] = f"exit status {s[3]} in a timed run: " \
                                    f"{first_line(os.path.join(work, 'run.err'))}"
                        break
                    samples[c].append(s)
            results[row.name] = (samples, failed, peaks)
            print(f"bench: {row.name}: done", flush=True)
        report(table, results)
        print(f"bench: total {time.monotonic() - t0:.0f} s")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- the table ------------------------------------------------------------------------------

TARGETS = [
    # row, "reference", factor: qxnntp's median must be <= factor x the reference's
    ("XOVER of 100,000 articles", "nntplib", 1 / 3, ">= 3 x faster than nntplib"),
    ("XOVER of 100,000 articles", "raw", 1.3, "<= 1.3 x the raw reader"),
    ("LIST of 100,000 groups", "raw", 1.15, "<= 1.15 x the raw reader"),
    ("ARTICLE, 20 MB attachment decoded", "nntplib", 1 / 10, ">= 10 x faster than nntplib"),
    ("ARTICLE, 20 MB attachment decoded", "raw", 3, "<= 3 x the raw reader"),
    ("ARTICLE, 20 MB quoted-printable text", "raw", 3, "<= 3 x the raw reader"),
    ("ARTICLE, 20 MB yEnc attachment decoded", "raw", 1.5, "<= 1.5 x the raw reader"),
    ("POST, 20 MB attachment", "nntplib", 1 / 3, ">= 3 x faster than nntplib"),
    ("GROUP + XOVER of 10 lines", "raw", 2, "<= 2 x the raw reader"),
]


def median(samples, i):
    return statistics.median(s[i] for s in samples)


def report(table, results):
    print()
    print(f"{'row':<35} {'client':<10} {'median s':>9} {'min s':>8} {'cpu s':>7} "
          f"{'x raw':>7} {'nntplib/t':>9} {'peak MB':>8}")
    for row in table:
        samples, failed, peaks = results[row.name]
        med = {c: median(s, 0) for c, s in samples.items() if s and c not in failed}
        for c in CLIENTS:
            if c not in row.commands:
                continue
            label = row.name if c == CLIENTS[0] else ""
            if c not in med:
                print(f"{label:<35} {c:<10} {'failed: ' + failed.get(c, 'no runs')}")
                continue
            s = samples[c]
            vs_raw = f"{med[c] / med['raw']:.2f}" if "raw" in med else "-"
            vs_py = f"{med['nntplib'] / med[c]:.2f}" if "nntplib" in med else "-"
            peak = peaks[c] / 1024
            print(f"{label:<35} {c:<10} {med[c]:9.3f} {min(x[0] for x in s):8.3f} "
                  f"{median(s, 1):7.3f} {vs_raw:>7} {vs_py:>9} {peak:8.1f}")
    print("x raw: median time / the raw reader's; nntplib/t: nntplib's median / this one's "
          "(above 1: faster than nntplib);\ncpu s: median user+system; peak MB: maximum "
          "resident size of the checked run; raw-ackall: the raw reader quick-ACKing every "
          "receive")
    print()
    print("targets for qxnntp:")
    for name, ref, factor, text in TARGETS:
        if name not in results:
            continue  # a row left out by --rows
        samples, failed, _ = results[name]
        if "qxnntp" not in samples or not samples["qxnntp"] or "qxnntp" in failed:
            print(f"  FAIL  {name}: {text}: qxnntp has no result")
            continue
        if ref not in samples or not samples[ref] or ref in failed:
            print(f"  ----  {name}: {text}: no result of {ref} to compare with")
            continue
        q, r = median(samples["qxnntp"], 0), median(samples[ref], 0)
        ok = q <= factor * r
        shown = f"{r / q:.2f} x faster" if factor < 1 else f"{q / r:.2f} x"
        print(f"  {'pass' if ok else 'FAIL'}  {name}: {text}: {shown} "
              f"({q:.3f} s against {r:.3f} s)")


if __name__ == "__main__":
    main()
