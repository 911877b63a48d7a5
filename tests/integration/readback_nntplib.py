#!/usr/bin/env python3
"""Reads a posted article back with Python's nntplib, a client independent of
ours, and checks it against the originals.

    readback_nntplib.py HOST PORT GROUP SUBJECT TEXT_FILE [ATTACHMENT ...]

The article is the one in GROUP whose subject is SUBJECT. Without
attachments its body lines must be the lines of TEXT_FILE (LF-separated) byte
for byte. With attachments it must be multipart/mixed: the first part's text
the lines of TEXT_FILE, then one part per ATTACHMENT, named after the file,
whose decoded bytes are the file's.

Exit status: 0 the article matches, 1 it does not (the reason on stderr),
77 nntplib is not available (Python 3.13 removed it).
"""
import email
import email.policy
import os
import sys
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
try:
    import nntplib
except ImportError:
    print("nntplib is not available in this Python", file=sys.stderr)
    sys.exit(77)


def fail(why):
    print("readback_nntplib: " + why, file=sys.stderr)
    sys.exit(1)


def lines_of(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def main():
    if len(sys.argv) < 6:
        fail("usage: HOST PORT GROUP SUBJECT TEXT_FILE [ATTACHMENT ...]")
    host, port, group, subject, text_file = sys.argv[1:6]
    attachments = sys.argv[6:]
    expected_text = lines_of(text_file)

    with nntplib.NNTP(host, int(port), readermode=False, timeout=30) as s:
        _, _, first, last, _ = s.group(group)
        _, overviews = s.over((first, last))
        numbers = [n for n, fields in overviews if fields.get("subject") == subject]
        if len(numbers) != 1:
            fail("%d articles with the subject %r" % (len(numbers), subject))
        _, info = s.body(numbers[0])
        body = info.lines
        _, info = s.article(numbers[0])
        article = b"\r\n".join(info.lines) + b"\r\n"

    if not attachments:
        if body != expected_text:
            fail("body %r, expected %r" % (body[:20], expected_text[:20]))
        return

    msg = email.message_from_bytes(article, policy=email.policy.default)
    if msg.get_content_type() != "multipart/mixed":
        fail("content type %s" % msg.get_content_type())
    parts = list(msg.iter_parts())
    if len(parts) != 1 + len(attachments):
        fail("%d parts, expected %d" % (len(parts), 1 + len(attachments)))
    text = parts[0].get_payload(decode=True).replace(b"\r\n", b"\n")
    want = b"".join(line + b"\n" for line in expected_text)
    if text != want:
        fail("text part %r, expected %r" % (text[:200], want[:200]))
    for part, path in zip(parts[1:], attachments):
        name = os.path.basename(path)
        if part.get_filename() != name:
            fail("part named %r, expected %r" % (part.get_filename(), name))
        with open(path, "rb") as f:
            original = f.read()
        data = part.get_payload(decode=True)
        if data != original:
            fail("part %s: %d bytes decoded, %d in the original, first difference at %d"
                 % (name, len(data), len(original),
                    next((i for i, (a, b) in enumerate(zip(data, original)) if a != b),
                         min(len(data), len(original)))))


if __name__ == "__main__":
    main()
