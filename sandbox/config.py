"""Apps, access keys, users and groups of the sandbox, read from a JSON file."""

import json

FIELD_TYPES = ("text", "number", "date", "user", "group", "file")


class ConfigError(Exception):
    pass


class Field:
    def __init__(self, index, name, ftype):
        self.index = index
        self.name = name
        self.type = ftype

    def column(self):
        # Every field gets a column named after it; quoting keeps Japanese names usable.
        return '"' + self.name.replace('"', '""') + '"'


class App:
    def __init__(self, entry):
        self.id = int(entry["id"])
        self.alias = str(entry["alias"])
        self.name = str(entry.get("name", self.alias))
        self.fields = []
        for i, f in enumerate(entry.get("fields", [])):
            ftype = f.get("type", "text")
            if ftype not in FIELD_TYPES:
                raise ConfigError(
                    "app %s: field %r has unknown type %r" % (self.alias, f.get("name"), ftype)
                )
            self.fields.append(Field(i, str(f["name"]), ftype))
        names = [f.name for f in self.fields]
        if len(set(names)) != len(names) or not names:
            raise ConfigError("app %s: field names must be unique and at least one" % self.alias)
        self.keys = {}
        for k in entry.get("access_keys", []):
            self.keys[str(k["key"])] = {"super": bool(k.get("super", False)), "user": k.get("user")}

    def field(self, name):
        for f in self.fields:
            if f.name == name:
                return f
        return None

    def table(self):
        return "app_%d" % self.id


class Directory:
    """Users and groups, looked up by id, name, login name or organisation code."""

    def __init__(self, users, groups):
        self.users = [
            {"id": int(u["id"]), "name": str(u["name"]), "login": str(u["login"])} for u in users
        ]
        self.groups = [
            {"id": int(g["id"]), "name": str(g["name"]), "org_code": str(g.get("org_code", ""))}
            for g in groups
        ]

    @staticmethod
    def _find(entries, text, keys):
        text = text.strip()
        if text.isdigit():
            for e in entries:
                if e["id"] == int(text):
                    return e
        for key in keys:
            hits = [e for e in entries if e[key] == text]
            if len(hits) == 1:
                return hits[0]
        return None

    def find_user(self, text):
        return self._find(self.users, text, ("login", "name"))

    def find_group(self, text):
        return self._find(self.groups, text, ("org_code", "name"))

    def user_by_id(self, uid):
        return next((u for u in self.users if u["id"] == uid), None)

    def group_by_id(self, gid):
        return next((g for g in self.groups if g["id"] == gid), None)


class Config:
    def __init__(self, data):
        self.apps = [App(a) for a in data.get("apps", [])]
        if not self.apps:
            raise ConfigError("no apps configured")
        self.directory = Directory(data.get("users", []), data.get("groups", []))
        for app in self.apps:
            for key, right in app.keys.items():
                if (
                    right["user"] is not None
                    and self.directory.find_user(str(right["user"])) is None
                ):
                    raise ConfigError(
                        "app %s: access key %s names unknown user %r"
                        % (app.alias, key, right["user"])
                    )

    def app_by_id(self, app_id):
        """The tools send "@" + alias; a plain numeric id is taken too."""
        for app in self.apps:
            if app_id == "@" + app.alias or app_id == str(app.id):
                return app
        return None


def load(path):
    try:
        with open(path, encoding="utf-8") as fh:
            data = json.load(fh)
    except (OSError, ValueError) as exc:
        raise ConfigError("cannot read %s: %s" % (path, exc))
    try:
        return Config(data)
    except (KeyError, TypeError, ValueError) as exc:
        raise ConfigError("bad configuration %s: %r" % (path, exc))
