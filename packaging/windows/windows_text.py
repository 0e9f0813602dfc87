#!/usr/bin/env python3
"""Text files for the Windows zip, as Notepad on a Japanese Windows reads them: code page 932,
CR LF line ends.

Usage: windows_text.py text IN OUT   a UTF-8 text file (the read-me)
       windows_text.py man PAGE OUT  a manual page rendered by mandoc as plain text

A character that code page 932 lacks stops the build rather than turning into "?".
"""

import re
import subprocess
import sys

# What mandoc writes that code page 932 lacks, in the nearest characters it has.
SUBSTITUTES = {"\u2013": "-", "\u2014": "--", "\u2010": "-", "\u00a0": " "}


def rendered_page(page):
    text = subprocess.run(
        ["mandoc", "-T", "utf8", "-O", "width=78", page],
        capture_output=True,
        check=True,
        timeout=60,
    ).stdout.decode("utf-8")
    # Bold and underline are overstrikes ("x\bx", "_\bx"): a text file keeps the letter.
    return re.sub(".\x08", "", text)


def windows_bytes(text, source):
    for char, substitute in SUBSTITUTES.items():
        text = text.replace(char, substitute)
    try:
        data = text.encode("cp932")
    except UnicodeEncodeError as error:
        sys.exit(
            "windows_text: %s: %r has no code in code page 932"
            % (source, error.object[error.start])
        )
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("text", "man"):
        sys.exit(__doc__)
    kind, source, target = argv[1:]
    if kind == "man":
        text = rendered_page(source)
    else:
        with open(source, encoding="utf-8") as f:
            text = f.read()
    with open(target, "wb") as f:
        f.write(windows_bytes(text, source))


if __name__ == "__main__":
    main(sys.argv)
