"""The export filter: a small JSON form, compiled once per export into a predicate over records.

  condition  {"field": NAME, "op": OP, "value": V}      ("op" defaults to "=")
  and        {"and": [FILTER, ...]}     a JSON array [FILTER, ...] means the same
  or         {"or": [FILTER, ...]}
  not        {"not": FILTER}

OP is one of = != < <= > >= contains not_contains starts_with in empty not_empty.
Numbers compare as numbers, dates as dates (YYYY/MM/DD or YYYY-MM-DD), users and groups by
identity (V may be an id, login name / organisation code, or name); "in" takes a list of values.
An empty cell matches only "empty", "!=" and "not_contains".
"""

import fieldvalues

ORDER_OPS = ("<", "<=", ">", ">=")
TEXT_OPS = ("contains", "not_contains", "starts_with")
ALL_OPS = ("=", "!=", "in", "empty", "not_empty") + ORDER_OPS + TEXT_OPS


class FilterError(Exception):
    pass


def compile_filter(node, app, directory):
    """Returns a function record -> bool; raises FilterError naming what is wrong."""
    if node is None:
        return lambda rec: True
    if isinstance(node, list):
        node = {"and": node}
    if not isinstance(node, dict):
        raise FilterError("a filter must be an object or an array")
    for combiner in ("and", "or"):
        if combiner in node:
            parts = node[combiner]
            if not isinstance(parts, list) or len(node) != 1:
                raise FilterError('"%s" takes a list and nothing beside it' % combiner)
            subs = [compile_filter(p, app, directory) for p in parts]
            if combiner == "and":
                return lambda rec: all(s(rec) for s in subs)
            return lambda rec: any(s(rec) for s in subs)
    if "not" in node:
        if len(node) != 1:
            raise FilterError('"not" takes one filter and nothing beside it')
        sub = compile_filter(node["not"], app, directory)
        return lambda rec: not sub(rec)
    return _condition(node, app, directory)


def _condition(node, app, directory):
    name = node.get("field")
    field = app.field(name) if isinstance(name, str) else None
    if field is None:
        raise FilterError("unknown field %r" % (name,))
    op = node.get("op", "=")
    if op not in ALL_OPS:
        raise FilterError("unknown operator %r" % (op,))
    unknown = set(node) - {"field", "op", "value"}
    if unknown:
        raise FilterError("unknown member %r" % sorted(unknown)[0])
    if op in ("empty", "not_empty"):
        want_empty = op == "empty"
        return lambda rec: (rec.get(field.name) in (None, "")) == want_empty
    if "value" not in node:
        raise FilterError("operator %s needs a value" % op)
    value = node["value"]
    if op == "in":
        if not isinstance(value, list):
            raise FilterError('"in" takes a list of values')
        wanted = [_operand(field, v, directory) for v in value]
        return lambda rec: _key(field, rec.get(field.name)) in wanted
    if op in TEXT_OPS:
        if field.type in ("user", "group"):
            raise FilterError("operator %s does not apply to %s fields" % (op, field.type))
        text = str(value)
        if op == "contains":
            return lambda rec: rec.get(field.name) is not None and text in str(rec.get(field.name))
        if op == "not_contains":
            return lambda rec: rec.get(field.name) is None or text not in str(rec.get(field.name))
        return lambda rec: rec.get(field.name) is not None and str(rec.get(field.name)).startswith(
            text
        )
    if op in ORDER_OPS and field.type in ("user", "group"):
        raise FilterError("operator %s does not apply to %s fields" % (op, field.type))
    operand = _operand(field, value, directory)
    compare = {
        "=": lambda a: a == operand,
        "!=": lambda a: a != operand,
        "<": lambda a: a < operand,
        "<=": lambda a: a <= operand,
        ">": lambda a: a > operand,
        ">=": lambda a: a >= operand,
    }[op]

    def test(rec):
        stored = rec.get(field.name)
        if stored is None:
            return op == "!=" and operand is not None
        return compare(_key(field, stored))

    return test


def _operand(field, value, directory):
    if value is None or value == "":
        return None
    if isinstance(value, (dict, list)):
        raise FilterError("value for %s must be a single value" % field.name)
    text = str(value) if not isinstance(value, bool) else str(value).lower()
    if field.type == "number":
        n = fieldvalues.parse_number(text)
        if n is None:
            raise FilterError("%r is not a number (%s)" % (value, field.name))
        return n
    if field.type == "date":
        d = fieldvalues.parse_date(text)
        if d is None:
            raise FilterError("%r is not a date (%s)" % (value, field.name))
        return d
    if field.type == "user":
        u = directory.find_user(text)
        if u is None:
            raise FilterError("unknown user %r" % (value,))
        return u["id"]
    if field.type == "group":
        g = directory.find_group(text)
        if g is None:
            raise FilterError("unknown group %r" % (value,))
        return g["id"]
    return text


def _key(field, stored):
    if stored is None or stored == "":
        return None
    if field.type == "number":
        return fieldvalues.parse_number(stored)
    if field.type in ("user", "group"):
        return int(stored)
    return str(stored)
