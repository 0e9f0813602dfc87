"""CSV bytes in and out, in the character codes and separators the tools name by number.

Records are split on the raw bytes before decoding, so one undecodable record is rejected on its own
instead of spoiling the whole file: quotes, separators, CR and LF are never the second byte of a
Shift_JIS character nor part of a UTF-8 sequence.
"""

import csv
import io

BOM = b"\xef\xbb\xbf"
ENCODINGS = {"0": "cp932", "1": "utf-8", "2": "utf-8"}
SEPARATORS = {"0": ",", "1": "\t"}


class Record:
    def __init__(self, line, raw):
        self.line = line  # physical line (1-based) where the record starts
        self.raw = raw  # the record's bytes without its line end
        self.values = None  # list of texts once decoded and parsed
        self.error = None  # reason when it could not be
        self.text = None

    def shown(self):
        """The record as text for the error download, undecodable bytes escaped."""
        if self.text is not None:
            return self.text
        return self.raw.decode("utf-8", errors="backslashreplace")


def split_records(data):
    """Splits at line ends outside quotes; blank lines are skipped. Yields Records."""
    out = []
    n = len(data)
    start = 0
    line = 1
    start_line = 1
    quoted = False
    i = 0
    while i < n:
        c = data[i]
        if c == 0x22:
            quoted = not quoted
        elif c in (0x0A, 0x0D):
            end = i
            if c == 0x0D and i + 1 < n and data[i + 1] == 0x0A:
                i += 1
            line += 1
            if not quoted:
                if end > start:
                    out.append(Record(start_line, data[start:end]))
                start = i + 1
                start_line = line
        i += 1
    if start < n:
        out.append(Record(start_line, data[start:]))
    return out


def decode_records(data, char_code, char_sep):
    """Splits and decodes a whole file; records that cannot be read carry an error."""
    encoding = ENCODINGS[char_code]
    sep = SEPARATORS[char_sep]
    bom_error = None
    if data.startswith(BOM):
        if char_code == "2":
            data = data[len(BOM) :]
        else:
            bom_error = "byte order mark in a file declared without one"
    records = split_records(data)
    for rec in records:
        if bom_error and rec.line == 1:
            rec.error = bom_error
            continue
        try:
            rec.text = rec.raw.decode(encoding)
        except UnicodeDecodeError as exc:
            rec.error = "bytes that are not %s at offset %d" % (
                "Shift_JIS" if char_code == "0" else "UTF-8",
                exc.start,
            )
            continue
        if rec.text.startswith("\ufeff"):
            rec.error = "byte order mark inside the data"
            continue
        try:
            rows = list(csv.reader([rec.text], delimiter=sep, strict=True))
        except csv.Error as exc:
            rec.error = "malformed quotes (%s)" % exc
            continue
        rec.values = rows[0] if rows else [""]
    return records


def parse_name_list(text):
    """A field list: names one per line or separated by commas or tabs, blanks trimmed."""
    names = []
    for line in text.replace("\r", "\n").split("\n"):
        for part in line.replace("\t", ",").split(","):
            part = part.strip()
            if part:
                names.append(part)
    return names


def encode_rows(rows, char_code, char_sep):
    """Rows of texts to file bytes with CRLF line ends; raises UnicodeEncodeError."""
    buf = io.StringIO()
    writer = csv.writer(
        buf, delimiter=SEPARATORS[char_sep], lineterminator="\r\n", quoting=csv.QUOTE_MINIMAL
    )
    for row in rows:
        writer.writerow(row)
    data = buf.getvalue().encode(ENCODINGS[char_code])
    return BOM + data if char_code == "2" else data


def encode_row(row, char_code, char_sep):
    return encode_rows([row], char_code, char_sep)[len(BOM) if char_code == "2" else 0 :]
