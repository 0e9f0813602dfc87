#!/usr/bin/env python3
"""The test certificates every suite uses, made with the openssl command.

  certificates.py DIR     makes them in DIR (once: a finished DIR is left as it is)

The C++ tests run this through TESK_PYTHON (under Wine through tests/support/peer_broker.py),
the Python suites import it. The files, all in DIR:

  ca.crt ca.key               the test CA
  server.crt server.key       for localhost and 127.0.0.1, signed by the CA (server.csr and
                              server.ext make more server certificates for the same key)
  self.crt self.key           self-signed, for self-signed.test
  client.crt client.key       "/O=Test Org/CN=test-client", signed by the CA, and the same in
                              every form the transport reads: client.pem (certificate and key),
                              client.der, client-key.der, client-der.cer, client-pem.cer,
                              client.p12, client.pfx and client-legacy.p12 (RC2/3DES, as older
                              Windows tools export it), pass phrase "secret"
  stranger.crt stranger.key   a self-signed client certificate the CA did not sign;
                              stranger.pem holds both
  other-ca.crt                another CA
  other-ca-server.crt         server certificates for server.key: signed by the other CA,
  other-name.crt              for other.example, for localhost only (no address), self-signed
  name-only.crt               for localhost and 127.0.0.1, expired in 2020, valid only from
  self-server.crt             2040 (both from the test CA)
  expired.crt future.crt
  ipv6-server.crt             for localhost, 127.0.0.1 and ::1 (from the test CA)
  no-cert.pem                 a PEM file without a certificate

Parallel runs share DIR: one makes the files under a lock, the others wait for it (bounded)
and then find the stamp.
"""
import atexit
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

# A new stamp makes a build tree's certificates again once the recipe changes.
STAMP = "complete-4"
LOCK_WAIT = 300.0

CA_EXTENSIONS = [
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign,cRLSign",
]
SERVER_EXT = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"

# Extension files, then the openssl commands, run in DIR in this order.
FILES = {
    "server.ext": "subjectAltName=DNS:localhost,IP:127.0.0.1\n" + SERVER_EXT,
    "client.ext": "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n",
    "other-name.ext": "subjectAltName=DNS:other.example\n" + SERVER_EXT,
    "name-only.ext": "subjectAltName=DNS:localhost\n" + SERVER_EXT,
    "ipv6.ext": "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n" + SERVER_EXT,
    "no-cert.pem": "no certificate here\n",
    # Fixed past and future validity needs the ca command and its small database.
    "ca-db/index.txt": "",
    "ca-db/serial": "01\n",
    "ca-db/ca.cnf": "[ca]\ndefault_ca=test\n[test]\ndatabase=ca-db/index.txt\n"
    "serial=ca-db/serial\nnew_certs_dir=ca-db\ndefault_md=sha256\npolicy=any\n"
    "unique_subject=no\n[any]\ncommonName=supplied\n",
}


def new_key(name, subject, *extra, self_signed=False):
    """A new RSA key NAME.key with a self-signed certificate NAME.crt, or a request NAME.csr."""
    out = f"-x509 -days 3650 -out {name}.crt" if self_signed else f"-out {name}.csr"
    key = f"req -newkey rsa:2048 -nodes -keyout {name}.key".split()
    return key + ["-subj", subject] + out.split() + list(extra)


def sign(request, ca, ext, out):
    return (
        f"x509 -req -in {request} -CA {ca}.crt -CAkey {ca}.key -CAcreateserial -days 3650"
        f" -extfile {ext} -out {out}"
    ).split()


def sign_dated(start, end, out):
    return (
        "ca -batch -notext -config ca-db/ca.cnf -cert ca.crt -keyfile ca.key -in server.csr"
        f" -startdate {start} -enddate {end} -extfile server.ext -out {out}"
    ).split()


def pkcs12(out, *extra):
    return (
        f"pkcs12 -export {' '.join(extra)} -inkey client.key -in client.crt -certfile ca.crt"
        f" -passout pass:secret -out {out}"
    ).split()


COMMANDS = [
    new_key("ca", "/CN=Test CA", *CA_EXTENSIONS, self_signed=True),
    new_key("server", "/CN=localhost"),
    sign("server.csr", "ca", "server.ext", "server.crt"),
    new_key("self", "/CN=self-signed.test", self_signed=True),
    new_key("client", "/O=Test Org/CN=test-client"),
    sign("client.csr", "ca", "client.ext", "client.crt"),
    ["x509", "-in", "client.crt", "-outform", "DER", "-out", "client.der"],
    ["pkey", "-in", "client.key", "-outform", "DER", "-out", "client-key.der"],
    pkcs12("client.p12"),
    pkcs12("client-legacy.p12", "-legacy"),
    new_key("stranger", "/CN=stranger", self_signed=True),
    # Server certificates for checking the server: all with server.key.
    new_key("other-ca", "/CN=Other CA", *CA_EXTENSIONS, self_signed=True),
    sign("server.csr", "other-ca", "server.ext", "other-ca-server.crt"),
    sign("server.csr", "ca", "other-name.ext", "other-name.crt"),
    sign("server.csr", "ca", "name-only.ext", "name-only.crt"),
    sign("server.csr", "ca", "ipv6.ext", "ipv6-server.crt"),
    ["req", "-x509", "-key", "server.key", "-out", "self-server.crt", "-days", "3650"]
    + ["-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
    sign_dated("20200101000000Z", "20200201000000Z", "expired.crt"),
    sign_dated("20400101000000Z", "20410101000000Z", "future.crt"),
]

# Files that are others joined or copied.
JOINED = {
    "client.pem": ["client.crt", "client.key"],
    "client-der.cer": ["client.der"],
    "client-pem.cer": ["client.crt"],
    "client.pfx": ["client.p12"],
    "stranger.pem": ["stranger.crt", "stranger.key"],
}


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _make_files(directory):
    """Runs the recipe in directory; what the openssl command said goes to openssl.log."""
    os.makedirs(os.path.join(directory, "ca-db"), exist_ok=True)
    for name, text in FILES.items():
        _write(os.path.join(directory, name), text.encode("ascii"))
    with open(os.path.join(directory, "openssl.log"), "wb") as log:
        for command in COMMANDS:
            log.write(("openssl " + " ".join(command) + "\n").encode())
            log.flush()
            subprocess.run(
                ["openssl"] + command,
                cwd=directory,
                check=True,
                timeout=60,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=log,
            )
    for name, parts in JOINED.items():
        _write(
            os.path.join(directory, name),
            b"".join(_read(os.path.join(directory, p)) for p in parts),
        )


def make(directory):
    """Makes the certificates in directory unless they are there already; the directory."""
    os.makedirs(directory, exist_ok=True)
    stamp = os.path.join(directory, STAMP)
    if os.path.exists(stamp):
        return directory
    with open(os.path.join(directory, "lock"), "w") as lock:
        deadline = time.monotonic() + LOCK_WAIT
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError("another process holds " + lock.name)
                time.sleep(0.1)
        if not os.path.exists(stamp):
            _make_files(directory)
            _write(stamp, b"")
    return directory


_OWN = []


def shared():
    """The build tree's certificates (TESK_BINARY_DIR/test-pki), made by whichever suite
    needs them first; without a build tree, a directory of this process's own, removed when
    it ends."""
    binary = os.environ.get("TESK_BINARY_DIR")
    if binary:
        return make(os.path.join(binary, "test-pki"))
    if not _OWN:
        _OWN.append(tempfile.mkdtemp(prefix="tesk-pki-"))
        atexit.register(shutil.rmtree, _OWN[0], True)
    return make(_OWN[0])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: certificates.py DIR")
    try:
        make(sys.argv[1])
    except (OSError, subprocess.SubprocessError) as e:
        sys.exit("certificates.py: %s (see %s)" % (e, os.path.join(sys.argv[1], "openssl.log")))
