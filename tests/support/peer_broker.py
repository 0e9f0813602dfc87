#!/usr/bin/env python3
"""Starts test peers on behalf of a test program that cannot start them itself.

A Windows test program runs under Wine, which can neither start a Linux program with its
output on a pipe nor stop it by pid. This broker runs the test program, and the program
asks it over a loopback connection for each peer it needs (the scripted peer, tinyproxy,
the openssl command). Every peer is a child of the broker, stopped by its pid.

  peer_broker.py [--timeout SECONDS] -- PROGRAM [ARG...]

The program finds the broker's port in TESK_PEER_BROKER. Per connection it sends one line,
"start <hex arg> <hex arg>...", and later "stop" when it wants the peer gone. The broker
answers "pid <n>" (or "error <text>"), then "out <length>" followed by that many bytes of
the peer's standard output as they come, and "exit <code>" once the peer has ended (the
signal number, negated, when a signal ended it). A closed connection stops its peer too,
and when the program ends every peer still running is stopped. The broker exits with the
program's exit code, or 124 when the program outlived --timeout and was killed.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import threading

STOP_WAIT = 3.0


class Peer:
    def __init__(self, conn, argv):
        self.conn = conn
        self.send_lock = threading.Lock()
        self.process = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True
        )

    def send(self, data):
        with self.send_lock:
            try:
                self.conn.sendall(data)
            except OSError:
                pass

    def forward_output(self):
        """Passes the peer's output on until it ends, then its exit code."""
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            self.send(b"out %d\n" % len(chunk) + chunk)
        self.process.stdout.close()
        code = self.process.wait()
        self.send(b"exit %d\n" % code)

    def stop(self):
        """SIGTERM, a bounded wait, then SIGKILL."""
        if self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(STOP_WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(STOP_WAIT)


class Broker:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.peers = []
        self.lock = threading.Lock()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        with conn:
            reader = conn.makefile("rb")
            request = reader.readline().split()
            if len(request) < 2 or request[0] != b"start":
                conn.sendall(b"error bad request\n")
                return
            argv = [bytes.fromhex(arg.decode("ascii")).decode("utf-8") for arg in request[1:]]
            try:
                peer = Peer(conn, argv)
            except OSError as e:
                conn.sendall(b"error %s\n" % str(e).encode("utf-8", "replace"))
                return
            with self.lock:
                self.peers.append(peer)
            peer.send(b"pid %d\n" % peer.process.pid)
            output = threading.Thread(target=peer.forward_output, daemon=True)
            output.start()
            # "stop" or a closed connection: either way the peer goes.
            reader.readline()
            peer.stop()
            output.join(STOP_WAIT)

    def stop_all(self):
        self.listener.close()
        with self.lock:
            peers = list(self.peers)
        for peer in peers:
            peer.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.program[:1] == ["--"]:
        args.program = args.program[1:]
    if not args.program:
        parser.error("no program to run")
    broker = Broker()
    threading.Thread(target=broker.serve, daemon=True).start()
    env = dict(os.environ, TESK_PEER_BROKER=str(broker.port))
    program = subprocess.Popen(args.program, env=env)
    try:
        code = program.wait(args.timeout)
    except subprocess.TimeoutExpired:
        print("peer_broker: %s outlived %g s" % (args.program[0], args.timeout), file=sys.stderr)
        program.kill()
        program.wait(STOP_WAIT)
        code = 124
    broker.stop_all()
    return code


if __name__ == "__main__":
    sys.exit(main())
