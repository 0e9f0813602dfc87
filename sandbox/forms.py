"""Request bodies: URL-encoded forms and multipart/form-data, parsed strictly.

The body is spooled to a temporary file first; file parts are copied out of it in chunks, so a big
upload is never held in memory twice.
"""

import mmap
import re
import urllib.parse

CHUNK = 1 << 20


class FormError(Exception):
    pass


class FilePart:
    def __init__(self, buf, start, end, name, filename, content_type):
        self.buf = buf
        self.start = start
        self.end = end
        self.name = name
        self.filename = filename
        self.content_type = content_type

    @property
    def size(self):
        return self.end - self.start

    def data(self):
        return bytes(self.buf[self.start : self.end])

    def save(self, path):
        with open(path, "wb") as fh:
            pos = self.start
            while pos < self.end:
                step = min(CHUNK, self.end - pos)
                fh.write(self.buf[pos : pos + step])
                pos += step


class Form:
    def __init__(self):
        self.fields = []  # (name, raw value bytes), in order
        self.files = []  # FilePart, in order

    def get_bytes(self, name):
        for n, v in self.fields:
            if n == name:
                return v
        return None

    def get(self, name):
        v = self.get_bytes(name)
        return None if v is None else v.decode("utf-8", errors="replace")

    def get_text_any(self, name):
        """UTF-8, else Shift_JIS: a field list goes out as the bytes of the user's file."""
        v = self.get_bytes(name)
        if v is None:
            return None
        try:
            return v.decode("utf-8")
        except UnicodeDecodeError:
            return v.decode("cp932", errors="replace")

    def file(self, name):
        return next((f for f in self.files if f.name == name), None)


def _unquote(raw):
    return urllib.parse.unquote_to_bytes(raw.replace(b"+", b" "))


def parse_urlencoded(body, form):
    if not body:
        return
    for segment in body.split(b"&"):
        if not segment:
            continue
        name, _, value = segment.partition(b"=")
        form.fields.append((_unquote(name).decode("utf-8", errors="replace"), _unquote(value)))


_PARAM = re.compile(r';\s*([A-Za-z0-9_-]+)="([^"]*)"')


def boundary_of(content_type):
    m = re.search(r'boundary=(?:"([^"]+)"|([^;\s]+))', content_type or "")
    if not m:
        raise FormError("multipart body without a boundary")
    return (m.group(1) or m.group(2)).encode("latin-1")


def parse_multipart(buf, boundary, form):
    """Parts must be opened by "--boundary" CRLF, separated by CRLF "--boundary" CRLF, and closed by
    CRLF "--boundary--" (a final CRLF optional); headers end with an empty CRLF line."""
    delim = b"--" + boundary
    if buf[: len(delim) + 2] != delim + b"\r\n":
        raise FormError("the body does not start with the boundary line")
    sep = b"\r\n" + delim
    pos = len(delim) + 2
    while True:
        nxt = buf.find(sep, pos)
        if nxt < 0:
            raise FormError("no closing boundary")
        head_end = buf.find(b"\r\n\r\n", pos, nxt + 2)
        if head_end < 0:
            raise FormError("a part without the empty line after its headers")
        headers = {}
        for line in bytes(buf[pos:head_end]).split(b"\r\n"):
            name, colon, value = line.partition(b":")
            if not colon or b"\n" in line or b"\r" in line:
                raise FormError("malformed part header %r" % line[:80])
            headers[name.strip().lower().decode("latin-1")] = value.strip().decode(
                "utf-8", errors="replace"
            )
        disp = headers.get("content-disposition", "")
        if not disp.lower().startswith("form-data"):
            raise FormError("a part without Content-Disposition: form-data")
        params = dict((k.lower(), v) for k, v in _PARAM.findall(disp))
        if "name" not in params:
            raise FormError("a part without a name")
        start = head_end + 4
        if "filename" in params:
            form.files.append(
                FilePart(
                    buf,
                    start,
                    nxt,
                    params["name"],
                    params["filename"],
                    headers.get("content-type", ""),
                )
            )
        else:
            form.fields.append((params["name"], bytes(buf[start:nxt])))
        after = nxt + len(sep)
        tail = bytes(buf[after : after + 2])
        if tail == b"--":
            rest = bytes(buf[after + 2 : after + 5])
            if rest not in (b"", b"\r\n"):
                raise FormError("bytes after the closing boundary")
            return
        if tail != b"\r\n":
            raise FormError("a boundary line not followed by CRLF")
        pos = after + 2


def parse_body(spool, length, content_type, form):
    """Fills form from the spooled body; returns the buffer the file parts point into."""
    ctype = (content_type or "").split(";")[0].strip().lower()
    if length == 0:
        buf = b""
    elif hasattr(spool, "_rolled") and not spool._rolled:
        buf = spool._file.getvalue()
    else:
        spool.flush()
        buf = mmap.mmap(spool.fileno(), 0, access=mmap.ACCESS_READ)
    if ctype == "multipart/form-data":
        parse_multipart(buf, boundary_of(content_type), form)
    elif ctype in ("", "application/x-www-form-urlencoded"):
        parse_urlencoded(bytes(buf), form)
    else:
        raise FormError("unsupported Content-Type %s" % content_type)
    return buf
