#!/usr/bin/env python3
"""Sandbox server: a local stand-in for the groupware server that teskimport and teskexport talk
to. Start it with `python3 sandbox/server.py`; it prints the settings file to give the tools."""

import argparse
import json
import os
import signal
import ssl
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import config as configmod  # noqa: E402
import faults as faultsmod  # noqa: E402
import httpfront  # noqa: E402
import programs as programsmod  # noqa: E402
import recorder as recordermod  # noqa: E402
import store as storemod  # noqa: E402


class Runtime:
    """What the request threads and the jobs share."""

    def __init__(self, args, config):
        self.config = config
        self.data_dir = os.path.abspath(args.data)
        self.tmp_dir = os.path.join(self.data_dir, "tmp")
        os.makedirs(self.tmp_dir, exist_ok=True)
        self.prefix = "/" + args.prefix.strip("/") if args.prefix.strip("/") else ""
        self.ext = args.ext
        self.max_body = args.max_body
        self.io_timeout = args.io_timeout
        self.basic_auth = args.basic_auth
        self.verbose = args.verbose
        self.default_speed = args.job_speed
        self.shutdown_event = threading.Event()
        self.faults = faultsmod.FaultBook(args.faults)
        self.recorder = recordermod.Recorder(args.record)
        self.store = storemod.Store(self.data_dir, config)
        self.programs = programsmod.Programs(self)
        self.log_lock = threading.Lock()

    def job_speed(self):
        return self.faults.job_speed(self.default_speed)

    def log(self, text):
        if self.verbose:
            with self.log_lock:
                httpfront.log_to_stderr(text)


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Local stand-in for the groupware server (loopback only)."
    )
    p.add_argument(
        "--host",
        default="127.0.0.1",
        choices=["127.0.0.1", "::1"],
        help="loopback address to listen on (IPv4 or IPv6)",
    )
    p.add_argument("--port", type=int, default=18080, help="port to listen on; 0 picks a free one")
    p.add_argument(
        "--data", default=os.path.join(HERE, "data"), help="directory of the database and files"
    )
    p.add_argument(
        "--config",
        default=os.path.join(HERE, "sample", "config.json"),
        help="apps, keys, users, groups",
    )
    p.add_argument("--https", action="store_true", help="serve HTTPS")
    p.add_argument("--cert", help="server certificate (PEM); generated with openssl when absent")
    p.add_argument("--key", help="server private key (PEM)")
    p.add_argument("--client-ca", help="require a client certificate signed by this CA (PEM)")
    p.add_argument("--client-cert", help="client certificate to name in the printed settings")
    p.add_argument("--client-key", help="client key to name in the printed settings")
    p.add_argument("--basic-auth", help="require HTTP Basic authentication, given as user:password")
    p.add_argument("--record", help="append every request as a JSON line to this file")
    p.add_argument("--faults", help="JSON file of fault switches, read on every request")
    p.add_argument(
        "--job-speed", type=float, default=0.0, help="rows per second for jobs; 0 is unlimited"
    )
    p.add_argument("--prefix", default="/ts", help="URL path before the program name")
    p.add_argument("--ext", default="exe", help="extension of the program names in the URL")
    p.add_argument("--max-body", type=int, default=1 << 30, help="largest request body in bytes")
    p.add_argument(
        "--io-timeout", type=float, default=30.0, help="seconds to wait on a silent client"
    )
    p.add_argument("--settings", help="also write the settings file here")
    p.add_argument("--pid-file", help="write the process id here")
    p.add_argument("--ready-file", help="write {pid, port, url} here once listening")
    p.add_argument(
        "--verbose", action="store_true", help="log requests and errors to standard error"
    )
    args = p.parse_args(argv)
    if args.basic_auth is not None and ":" not in args.basic_auth:
        p.error("--basic-auth takes user:password")
    if (args.cert is None) != (args.key is None):
        p.error("--cert and --key go together")
    if (args.cert or args.client_ca) and not args.https:
        p.error("--cert, --key and --client-ca need --https")
    return args


def server_certificate(args, data_dir):
    if args.cert:
        return args.cert, args.key
    tls_dir = os.path.join(data_dir, "tls")
    cert, key = os.path.join(tls_dir, "server.crt"), os.path.join(tls_dir, "server.key")
    if not (os.path.exists(cert) and os.path.exists(key)):
        os.makedirs(tls_dir, exist_ok=True)
        subprocess.run(
            [
                "openssl",
                "req",
                "-x509",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-keyout",
                key,
                "-out",
                cert,
                "-days",
                "3650",
                "-subj",
                "/CN=localhost",
                "-addext",
                "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
            ],
            check=True,
            timeout=120,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
    return cert, key


def settings_text(args, port):
    scheme = "https" if args.https else "http"
    lines = [
        "# Settings for teskimport / teskexport (-conf) against the sandbox server",
        "url=%s://%s:%d%s/teskora.%s"
        % (
            scheme,
            "[%s]" % args.host if ":" in args.host else args.host,
            port,
            "/" + args.prefix.strip("/") if args.prefix.strip("/") else "",
            args.ext,
        ),
    ]
    if args.basic_auth:
        user, _, password = args.basic_auth.partition(":")
        lines += ["basic_auth_userid=" + user, "basic_auth_password=" + password]
    if args.client_cert:
        lines.append("cert_file=" + os.path.abspath(args.client_cert))
    if args.client_key:
        lines.append("cert_key_file=" + os.path.abspath(args.client_key))
    if args.client_ca and not args.client_cert:
        lines.append(
            "# cert_file=<a client certificate signed by %s>" % os.path.abspath(args.client_ca)
        )
    return "\n".join(lines) + "\n"


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write(text)
    os.replace(tmp, path)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        config = configmod.load(args.config)
    except configmod.ConfigError as exc:
        sys.stderr.write("sandbox: %s\n" % exc)
        return 2
    os.makedirs(args.data, exist_ok=True)
    rt = Runtime(args, config)
    context = None
    if args.https:
        try:
            cert, key = server_certificate(args, rt.data_dir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            if args.client_ca:
                context.load_verify_locations(cafile=args.client_ca)
                context.verify_mode = ssl.CERT_REQUIRED
        except (OSError, ssl.SSLError, subprocess.SubprocessError) as exc:
            sys.stderr.write("sandbox: TLS set-up failed: %s\n" % exc)
            return 2
    try:
        server = httpfront.SandboxServer((args.host, args.port), rt, context)
    except OSError as exc:
        sys.stderr.write("sandbox: cannot listen on %s port %d: %s\n" % (args.host, args.port, exc))
        return 2
    port = server.server_address[1]

    def on_signal(signum, frame):
        rt.shutdown_event.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    serving = threading.Thread(
        target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True
    )
    serving.start()
    text = settings_text(args, port)
    if args.settings:
        write_atomically(args.settings, text)
    if args.pid_file:
        write_atomically(args.pid_file, "%d\n" % os.getpid())
    sys.stdout.write(text)
    sys.stdout.flush()
    if args.ready_file:
        url = text.splitlines()[1][len("url=") :]
        write_atomically(
            args.ready_file, json.dumps({"pid": os.getpid(), "port": port, "url": url})
        )
    while not rt.shutdown_event.wait(0.5):
        pass
    server.shutdown()
    rt.programs.stop_all()
    server.server_close()
    for path in (args.pid_file, args.ready_file):
        if path and os.path.exists(path):
            os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
