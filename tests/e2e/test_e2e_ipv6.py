"""The tools over IPv6, against sandbox servers and tinyproxy listening on ::1: a url with a
bracketed literal, directly (an export over http; an import over https whose server_ca check
matches the certificate's IP entry ::1), through a CONNECT tunnel with the proxy given as an IPv6
literal with and without brackets, the address in a refusal's message, and a name that resolves to
::1 and 127.0.0.1 where the machine has one. Skipped, with the reason, where the machine has no
IPv6 loopback."""

import os
import shutil
import socket
import tempfile
import unittest

from e2e_support import (
    LOGIN,
    ROWS,
    SOURCE_DIR,
    ON_WINDOWS,
    CATALOGUE,
    Installation,
    Sandbox,
    Tinyproxy,
    free_port,
    ipv6_loopback_problem,
    pki,
    run_tool,
    settings_text,
    tinyproxy_available,
)

NO_IPV6 = ipv6_loopback_problem()
# With -l the rejected rows are fetched too.
IMPORT_ACTIONS = [
    "login",
    "cdbasetcmdimport",
    "cdbcmdimportprocexisted",
    "cdbasetimporterrordownload",
    "logout",
]


def dual_stack_name():
    """A name the resolver gives both ::1 and 127.0.0.1 for, or None."""
    for name in ("localhost", "ip6-localhost", "ip6-loopback"):
        try:
            found = {info[4][0] for info in socket.getaddrinfo(name, 80, type=socket.SOCK_STREAM)}
        except OSError:
            continue
        if {"::1", "127.0.0.1"} <= found:
            return name
    return None


def header(record, name):
    return next((v for k, v in record["headers"] if k.lower() == name.lower()), None)


@unittest.skipIf(NO_IPV6 is not None, NO_IPV6 or "")
@unittest.skipUnless(tinyproxy_available(), "tinyproxy is not installed")
class TeskIpv6Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tesk-ipv6-")
        cls.started = []
        try:
            cls.pki = pki()
            cls.install = Installation(os.path.join(cls.root, "inst"), CATALOGUE)
            with open(os.path.join(SOURCE_DIR, "local", "ja_JP", "cdb"), "rb") as f:
                cls.shipped = Installation(os.path.join(cls.root, "shipped"), f.read())
            cls.plain = cls.start(Sandbox(cls.directory("plain"), host="::1"))
            tls = ["--https", "--cert", os.path.join(cls.pki, "ipv6-server.crt")]
            tls += ["--key", os.path.join(cls.pki, "server.key")]
            cls.tls = cls.start(Sandbox(cls.directory("tls"), host="::1", extra=tls))
            cls.proxy = cls.start(Tinyproxy(cls.directory("proxy"), host="::1"))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def directory(cls, name):
        d = os.path.join(cls.root, name)
        os.makedirs(d)
        return d

    @classmethod
    def start(cls, peer):
        cls.started.append(peer)
        return peer.start()

    @classmethod
    def tearDownClass(cls):
        for peer in cls.started:
            peer.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_in(self, tool, conf, args, install=None):
        d = tempfile.mkdtemp(prefix="run-", dir=self.root)
        with open(os.path.join(d, "tesk.conf"), "w") as f:
            f.write(conf)
        with open(os.path.join(d, "rows.csv"), "wb") as f:
            f.write(ROWS)
        result = run_tool((install or self.install).path(tool), LOGIN + args, d, "run.log")
        return result, d

    def test_DirectExportWithABracketedLiteral(self):
        self.plain.mark()
        result, d = self.run_in("teskexport", settings_text(self.plain.url()), ["-f", "out.csv"])
        self.assertEqual(result.code, 0, result)
        with open(os.path.join(d, "out.csv"), "rb") as f:
            self.assertTrue(f.read().startswith("番号,氏名".encode("cp932")))
        records = self.plain.new_records()
        self.assertEqual(records[0]["action"], "login")
        self.assertEqual({header(r, "Host") for r in records}, {"[::1]:%d" % self.plain.port})

    def test_TlsWithServerCaDirectAndThroughTheTunnel(self):
        ca = os.path.join(self.pki, "ca.crt")
        for proxy_host in (None, "::1", "[::1]"):
            with self.subTest(proxy_host=proxy_host):
                settings = {"server_ca": ca}
                if proxy_host:
                    settings.update(proxy_host=proxy_host, proxy_port=str(self.proxy.port))
                self.tls.mark()
                result, _ = self.run_in(
                    "teskimport",
                    settings_text(self.tls.url("https"), **settings),
                    ["-f", "rows.csv", "-l", "run.log"],
                )
                self.assertEqual(result.code, 0, result)
                records = self.tls.new_records()
                self.assertEqual([r["action"] for r in records], IMPORT_ACTIONS)
                self.assertEqual(header(records[0], "Host"), "[::1]:%d" % self.tls.port)
                if proxy_host:
                    self.assertIn("CONNECT [::1]:%d HTTP/1.1" % self.tls.port, self.proxy.log())

    def test_RefusalNamesTheAddressInBrackets(self):
        if ON_WINDOWS:
            self.skipTest("Wine reports no reason for a refused connect")
        port = free_port("::1")
        result, _ = self.run_in(
            "teskexport",
            settings_text("http://[::1]:%d/x/teskora.exe" % port),
            ["-f", "out.csv"],
            install=self.shipped,
        )
        self.assertEqual(
            (result.code, result.err.decode("cp932")),
            (
                1,
                "サーバーとの通信に失敗しました。[::1]:%d への接続が拒否されました"
                " (ポートで待ち受けているサーバーがありません)。設定ファイルの url とプロキシの設定、"
                "ネットワークの接続、サーバーの稼働状況を確認してください。\n" % port,
            ),
        )

    def test_DualStackNameReachesTheServerOnIpv6(self):
        name = dual_stack_name()
        if name is None:
            self.skipTest("no name resolves to both ::1 and 127.0.0.1 here (see /etc/hosts)")
        self.plain.mark()
        result, _ = self.run_in(
            "teskexport", settings_text(self.plain.url(host=name)), ["-f", "out.csv"]
        )
        self.assertEqual(result.code, 0, result)
        self.assertEqual(self.plain.new_records()[0]["action"], "login")


if __name__ == "__main__":
    unittest.main()
