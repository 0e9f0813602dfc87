"""Texts of the shipped catalogue reach the console through code page 932."""

import os
import unittest

SOURCE_DIR = os.environ.get("TESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CATALOGUE = os.path.join(SOURCE_DIR, "local", "ja_JP", "cdb")


class CatalogueTextTest(unittest.TestCase):
    def test_every_text_has_a_code_page_932_form(self):
        with open(CATALOGUE, "rb") as source:
            raw = source.read()
        text = raw.decode("utf-8")  # fails on anything but UTF-8
        self.assertFalse(raw.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
        entries = 0
        for number, line in enumerate(text.split("\n"), 1):
            if not line or line.startswith("#"):
                continue
            if line.startswith("\t"):
                # A continuation line: the tab stands for the line break.
                line = line[1:]
                value = line
            else:
                self.assertIn("=", line, "line %d" % number)
                entries += 1
                value = line.split("=", 1)[1]
            self.assertNotIn("\t", line, "line %d: a tab would cut the text at a later #" % number)
            # Byte 0x5C shows as a yen sign on Japanese consoles.
            self.assertNotIn("\\", value, "line %d" % number)
            try:
                value.encode("cp932")
            except UnicodeEncodeError as error:
                self.fail(
                    "line %d: %r has no code page 932 form"
                    % (number, error.object[error.start : error.end])
                )
        self.assertGreater(entries, 30)


if __name__ == "__main__":
    unittest.main()
