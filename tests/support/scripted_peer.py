#!/usr/bin/env python3
"""A scripted HTTP peer for the transport tests (standard library only).

It listens on 127.0.0.1 (or ::1 with --host ::1), prints "PORT <n>" once it accepts connections, and serves one
connection at a time. For each connection it reads the script file named by --script
(rewritten by the test before each request), reads the request, stores its exact bytes
as <dir>/conn-<n>.req, then carries out the script's actions and closes.

Script lines:
  read head|full|none     how much of the request to read first (default: full, that is
                          the head and Content-Length bytes of body)
  digest                  keep only the head, the body's length and its last 64 bytes
                          (for very large uploads)
  send <hex>              send these bytes
  sleep <ms>              pause
  stall <ms>              wait until the client closes, at most <ms>
  unwrap                  end TLS with close_notify before closing
With --cert/--key the peer speaks TLS; with --ca it also requires a client certificate
signed by that CA and stores its subject as <dir>/conn-<n>.peer; --tls12 offers TLS 1.2 at
most. The server name the client sent in its TLS hello, if any, is stored as
<dir>/conn-<n>.sni. Whether a TLS connection resumed an earlier session ("resumed") or made a
full handshake ("full") goes to <dir>/conn-<n>.tls.
"""
import argparse
import os
import select
import socket
import ssl
import sys
import time

MAX_WAIT = 10.0


def read_script(path):
    try:
        with open(path, "r", encoding="ascii") as f:
            lines = [l.split(None, 1) for l in f.read().splitlines() if l.strip()]
    except FileNotFoundError:
        lines = []
    return [(l[0], l[1] if len(l) > 1 else "") for l in lines]


def recv_some(conn, size=65536):
    try:
        return conn.recv(size)
    except (ConnectionError, ssl.SSLError, OSError):
        return b""


def read_request(conn, mode, digest):
    """Returns (record, complete) for the request according to mode."""
    if mode == "none":
        return b"", True
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = recv_some(conn)
        if not chunk:
            return data, False
        data += chunk
    head_end = data.index(b"\r\n\r\n") + 4
    head, body = data[:head_end], data[head_end:]
    if mode == "head":
        return data, True
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1].strip() or b"0")
    if not digest:
        while len(body) < length:
            chunk = recv_some(conn)
            if not chunk:
                return head + body, False
            body += chunk
        return head + body, True
    received = len(body)
    tail = body[-64:]
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    while received < length:
        try:
            n = conn.recv_into(view)
        except (ConnectionError, ssl.SSLError, OSError):
            n = 0
        if n == 0:
            break
        received += n
        tail = (tail + bytes(view[:n]))[-64:]
    summary = b"%s[body %d bytes, ends %s]" % (head, received, tail.hex().encode())
    return summary, received == length


def wait_for_close(conn, ms):
    deadline = time.monotonic() + min(ms / 1000.0, MAX_WAIT)
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        readable, _, _ = select.select([conn], [], [], left)
        if readable and not recv_some(conn):
            return


# The server name of the handshake under way (one connection at a time).
SERVER_NAME = [None]


def remember_server_name(sock, name, context):
    SERVER_NAME[0] = name


def serve(conn, number, args):
    base = os.path.join(args.dir, "conn-%d" % number)
    if args.cert:
        SERVER_NAME[0] = None
        try:
            conn = args.context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError) as e:
            with open(base + ".error", "w") as f:
                f.write(str(e))
            return
        finally:
            if SERVER_NAME[0] is not None:
                with open(base + ".sni", "w") as f:
                    f.write(SERVER_NAME[0])
        with open(base + ".tls", "w") as f:
            f.write("resumed" if conn.session_reused else "full")
        if args.ca:
            cert = conn.getpeercert() or {}
            subject = ",".join("%s=%s" % kv for rdn in cert.get("subject", ()) for kv in rdn)
            with open(base + ".peer", "w") as f:
                f.write(subject)
    script = read_script(args.script)
    mode = next((value for key, value in script if key == "read"), "full")
    digest = any(key == "digest" for key, _ in script)
    record, _ = read_request(conn, mode, digest)
    with open(base + ".req.tmp", "wb") as f:
        f.write(record)
    os.replace(base + ".req.tmp", base + ".req")
    for key, value in script:
        try:
            if key == "send":
                conn.sendall(bytes.fromhex(value))
            elif key == "sleep":
                time.sleep(min(int(value) / 1000.0, MAX_WAIT))
            elif key == "stall":
                wait_for_close(conn, int(value))
            elif key == "unwrap" and args.cert:
                conn = conn.unwrap()
        except (ConnectionError, ssl.SSLError, OSError):
            break


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--ca")
    parser.add_argument("--tls12", action="store_true", help="offer TLS 1.2 at most")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    args = parser.parse_args()
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.ca:
            context.load_verify_locations(cafile=args.ca)
            context.verify_mode = ssl.CERT_REQUIRED
        context.sni_callback = remember_server_name
        if args.tls12:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        args.context = context
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        conn.settimeout(MAX_WAIT)
        try:
            serve(conn, number, args)
        finally:
            try:
                conn.close()
            except OSError:
                pass
        with open(os.path.join(args.dir, "conn-%d.done" % number), "w"):
            pass


if __name__ == "__main__":
    sys.exit(main())
