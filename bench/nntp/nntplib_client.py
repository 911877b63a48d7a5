#!/usr/bin/python3
"""The benchmark's Python reference client: the same commands as qxnntp, done with nntplib.

  nntplib_client.py HOST PORT list
  nntplib_client.py HOST PORT headers GROUP
  nntplib_client.py HOST PORT article GROUP NUMBER DIR      attachments decoded into DIR
  nntplib_client.py HOST PORT post GROUP FROM SUBJECT FILE  message text on stdin, FILE attached
  nntplib_client.py HOST PORT fetch GROUP LO HI             articles LO..HI one by one

It prints what qxnntp prints (group lines; number, subject, from, date, message-id and lines
separated by TAB; the article's head and text) and uses the library the way its documentation
shows, so that the figures are those of an ordinary nntplib program.
"""
import base64
import binascii
import os
import re
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib


def out(lines):
    data = "\n".join(lines)
    sys.stdout.buffer.write(data.encode("utf-8", "surrogateescape") + (b"\n" if lines else b""))


def cmd_list(s):
    _, groups = s.list()
    out([f"{g.group} {g.last} {g.first} {g.flag}" for g in groups])


def cmd_headers(s, group):
    _, count, first, last, _ = s.group(group)
    lines = []
    if count:
        _, overviews = s.xover(first, last)
        for number, ov in overviews:
            lines.append("\t".join((str(number), ov["subject"], ov["from"], ov["date"],
                                    ov["message-id"], str(ov[":lines"]))))
    out(lines)


def header_value(headers, name):
    """The value of a header (continuation lines joined), or ''."""
    prefix = name.lower() + b":"
    for i, h in enumerate(headers):
        if h.lower().startswith(prefix):
            value = h[len(prefix):]
            for cont in headers[i + 1:]:
                if cont[:1] not in (b" ", b"\t"):
                    break
                value += cont
            return value.strip()
    return b""


def param(value, name):
    m = re.search(rb'(?i)\b' + name + rb'="?([^";]+)"?', value)
    return m.group(1) if m else b""


def cmd_article(s, group, number, folder):
    s.group(group)
    _, info = s.article(int(number))
    lines = info.lines
    split = lines.index(b"") if b"" in lines else len(lines)
    head, body = lines[:split], lines[split + 1:]
    text = list(head) + [b""]
    boundary = param(header_value(head, b"Content-Type"), b"boundary")
    if not boundary:
        text.extend(body)
    else:
        delim, close = b"--" + boundary, b"--" + boundary + b"--"
        i = 0
        while i < len(body) and body[i] != delim:
            i += 1
        while i < len(body) and body[i] != close:
            i += 1  # past the delimiter line
            start = i
            while i < len(body) and body[i] != b"":
                i += 1
            part_head = body[start:i]
            i += 1
            start = i
            while i < len(body) and body[i] != delim and body[i] != close:
                i += 1
            content = body[start:i]
            name = param(header_value(part_head, b"Content-Disposition"), b"filename")
            if name:
                name = os.path.basename(name.decode("utf-8", "surrogateescape"))
                encoding = header_value(part_head, b"Content-Transfer-Encoding").lower()
                with open(os.path.join(folder, name), "wb") as f:
                    if encoding == b"base64":
                        f.write(binascii.a2b_base64(b"".join(content)))
                    else:
                        f.write(b"\r\n".join(content))
                print(f"attachment: {name}", file=sys.stderr)
            else:
                text.extend(content)
    sys.stdout.buffer.write(b"\n".join(text) + b"\n")


def cmd_post(s, group, sender, subject, path):
    message = sys.stdin.buffer.read()
    name = os.path.basename(path)
    with open(path, "rb") as f:
        encoded = base64.encodebytes(f.read())
    boundary = b"=_bench_nntplib_boundary"
    article = b"".join([
        b"From: " + sender.encode() + b"\n",
        b"Subject: " + subject.encode() + b"\n",
        b"Newsgroups: " + group.encode() + b"\n",
        b"Mime-Version: 1.0\n",
        b'Content-Type: multipart/mixed; boundary="' + boundary + b'"\n',
        b"\n",
        b"--" + boundary + b"\n",
        b'Content-Type: text/plain; charset="us-ascii"\n',
        b"\n",
        message if message.endswith(b"\n") or not message else message + b"\n",
        b"--" + boundary + b"\n",
        b'Content-Type: application/octet-stream; name="' + name.encode() + b'"\n',
        b"Content-Transfer-Encoding: base64\n",
        b'Content-Disposition: attachment; filename="' + name.encode() + b'"\n',
        b"\n",
        encoded,
        b"--" + boundary + b"--\n",
    ])
    s.post(article)


def cmd_fetch(s, group, lo, hi):
    s.group(group)
    for n in range(int(lo), int(hi) + 1):
        try:
            _, info = s.article(n)
        except nntplib.NNTPTemporaryError:
            continue  # 423: not there
        sys.stdout.buffer.write(b"\n".join(info.lines) + b"\n\n")


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    host, port, command, args = argv[1], int(argv[2]), argv[3], argv[4:]
    commands = {"list": (cmd_list, 0), "headers": (cmd_headers, 1),
                "article": (cmd_article, 3), "post": (cmd_post, 4),
                "fetch": (cmd_fetch, 3)}
    if command not in commands or len(args) != commands[command][1]:
        sys.exit(__doc__)
    try:
        with nntplib.NNTP(host, port, usenetrc=False) as s:
            commands[command][0](s, *args)
    except (nntplib.NNTPError, OSError) as e:
        print(str(e).splitlines()[0] if str(e) else type(e).__name__, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv)
