"""Turning cell texts into stored values and back, per field type.

Stored forms: text and file as the text; number as the text given (trimmed) so it round-trips
unchanged; date as YYYY/MM/DD; user and group as their integer id. An empty cell is NULL.
"""

import datetime
import decimal
import re

NUMBER_RE = re.compile(r"^[+-]?(\d+(\.\d*)?|\.\d+)$")
DATE_RE = re.compile(r"^(\d{4})[/-](\d{1,2})[/-](\d{1,2})$")

USER_KINDS = {"id": "id", "i": "id", "name": "name", "n": "name", "login": "login", "l": "login"}
GROUP_KINDS = {
    "id": "id",
    "i": "id",
    "name": "name",
    "n": "name",
    "org_code": "org_code",
    "o": "org_code",
}


class CellError(Exception):
    """A cell that does not fit its field; the text is the rejection reason."""


def parse_number(text):
    text = str(text).strip()
    if not NUMBER_RE.match(text):
        return None
    return decimal.Decimal(text)


def parse_date(text):
    m = DATE_RE.match(str(text).strip())
    if not m:
        return None
    try:
        d = datetime.date(int(m.group(1)), int(m.group(2)), int(m.group(3)))
    except ValueError:
        return None
    return "%04d/%02d/%02d" % (d.year, d.month, d.day)


def to_stored(field, text, directory):
    """Returns the stored value; raises CellError with the reason. File fields stay texts here."""
    if text == "":
        return None
    if field.type == "number":
        if parse_number(text) is None:
            raise CellError('"%s" is not a number (%s)' % (text, field.name))
        return text.strip()
    if field.type == "date":
        d = parse_date(text)
        if d is None:
            raise CellError('"%s" is not a date (%s)' % (text, field.name))
        return d
    if field.type == "user":
        u = directory.find_user(text)
        if u is None:
            raise CellError('unknown user "%s" (%s)' % (text, field.name))
        return u["id"]
    if field.type == "group":
        g = directory.find_group(text)
        if g is None:
            raise CellError('unknown group "%s" (%s)' % (text, field.name))
        return g["id"]
    return text


def to_text(field, stored, directory, user_kind="id", group_kind="id"):
    if stored is None:
        return ""
    if field.type == "user":
        u = directory.user_by_id(int(stored))
        return str(u[user_kind]) if u else str(stored)
    if field.type == "group":
        g = directory.group_by_id(int(stored))
        return str(g[group_kind]) if g else str(stored)
    return str(stored)
