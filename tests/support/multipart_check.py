#!/usr/bin/env python3
"""Checks a recorded multipart/form-data request with Python's email parser and strict
byte-level rules, and prints what arrived, one line per part:

  length ok            (or: length announced=<n> received=<n>)
  part name=<name> filename=<file name or -> type=<type or -> payload=<hex>

or "error: <what>" lines for anything malformed. Usage: multipart_check.py REQUEST_FILE
"""
import email.parser
import email.policy
import re
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        print("error: no end of head")
        return 1
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip()
    content_type = headers.get(b"content-type", b"")
    match = re.fullmatch(rb"multipart/form-data; boundary=(\S+)", content_type)
    if not match:
        print("error: content type %r" % content_type)
        return 1
    boundary = match.group(1)
    announced = headers.get(b"content-length", b"-").decode()
    if announced == str(len(body)):
        out = ["length ok"]
    else:
        out = ["length announced=%s received=%d" % (announced, len(body))]
    errors = []
    opener = b"--" + boundary + b"\r\n"
    closer = b"\r\n--" + boundary + b"--\r\n"
    if not body.startswith(opener):
        errors.append("body does not start with the delimiter")
    if not body.endswith(closer):
        errors.append("body does not end with the closing delimiter")
    raw_parts = body[len(opener) : -len(closer)].split(b"\r\n--" + boundary + b"\r\n")
    for raw in raw_parts:
        part_head, sep, _ = raw.partition(b"\r\n\r\n")
        if not sep or re.search(rb"(?<!\r)\n", part_head):
            errors.append("part head without CRLF end")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type + b"\r\n\r\n" + body
    )
    parts = list(message.iter_parts())
    if len(parts) != len(raw_parts):
        errors.append("parser found %d parts, bytes split into %d" % (len(parts), len(raw_parts)))
    for part in parts:
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        ctype = part.get("Content-Type")
        payload = part.get_payload(decode=True) or b""
        out.append(
            "part name=%s filename=%s type=%s payload=%s"
            % (
                name,
                filename if filename is not None else "-",
                part.get_content_type() if ctype else "-",
                payload.hex(),
            )
        )
    for line in out + ["error: " + e for e in errors]:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
