"""tools/decode-log, the reference decoder in Python, against lines enciphered by the openssl
command itself."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from e2e_support import SOURCE_DIR, encrypt_line as openssl_line  # noqa: E402

# The reference the compiled tesk-decode-log is held to (tests/e2e/test_e2e_decode_log.py).
DECODE_LOG = os.path.join(SOURCE_DIR, "tools", "decode-log")


def decode(data):
    result = subprocess.run(
        [sys.executable, DECODE_LOG],
        input=data,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
        timeout=60,
    )
    return result.returncode, result.stdout


class DecodeLogTest(unittest.TestCase):
    def test_mixed_log_gives_plain_text(self):
        first = "2026/12/07 05:29:41.123 [TeskComClient][3]ret=[-16]errno=[2]".encode()
        block = b"0123456789abcdef" * 2  # whole blocks: a full block of padding follows
        japanese = "サーバーとの通信に失敗しました。".encode()
        foreign = openssl_line(b"same text, other pass phrase", passphrase=b"another")
        cases = [
            (openssl_line(first), first),
            (japanese, japanese),  # plain text of the client
            (b"", b""),  # empty line
            (b"abcd", b"abcd"),  # Base64, but 3 bytes: not whole blocks
            (b"QUJD", b"QUJD"),  # Base64 of "ABC"
            (b"id,name,error", b"id,name,error"),  # an error row
            (openssl_line(block), block),
            (foreign, foreign),  # whole blocks that do not decipher
            (openssl_line(japanese) + b"\r", japanese),  # CR LF line end
        ]
        log = b"\n".join(line for line, _ in cases) + b"\n" + openssl_line(b"last, no line feed")
        expected = b"\n".join(plain for _, plain in cases) + b"\nlast, no line feed"
        code, out = decode(log)
        self.assertEqual(code, 0)
        self.assertEqual(out, expected)

    def test_unpadded_lengths_of_every_remainder(self):
        # Plain texts of 0..33 bytes give ciphertexts of 1..3 blocks, whose unpadded Base64
        # ends in each of the possible ways.
        plains = [bytes(range(65, 65 + n)) for n in range(34)]
        code, out = decode(b"\n".join(openssl_line(p) for p in plains))
        self.assertEqual(code, 0)
        self.assertEqual(out, b"\n".join(plains))

    def test_reads_a_named_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "run.log")
            with open(path, "wb") as log:
                log.write(openssl_line(b"from a file") + b"\nplain\n")
            result = subprocess.run(
                [sys.executable, DECODE_LOG, path],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                check=False,
                timeout=60,
            )
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"from a file\nplain\n")


if __name__ == "__main__":
    unittest.main()
