"""Reading a run summary (-summary) the way a monitoring script would, and checking it against
the published JSON Schema with a real validator."""

import json
import os

import jsonschema

from e2e_support import SOURCE_DIR

SCHEMA_PATH = os.path.join(SOURCE_DIR, "schema", "run-summary.schema.json")
PHASES = ["options", "settings", "login", "upload", "job", "download", "logout"]


def _validator():
    with open(SCHEMA_PATH, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


VALIDATOR = _validator()


def read_summary(test, path):
    """The summary at path, after checking its bytes (UTF-8, LF line ends, one object ending with
    a line feed), that no temporary file was left beside it, and that the schema accepts it."""
    with open(path, "rb") as f:
        data = f.read()
    test.assertNotIn(b"\r", data)
    test.assertTrue(data.endswith(b"}\n"), data[-40:])
    summary = json.loads(data.decode("utf-8"))
    folder = os.path.dirname(os.fsencode(path)) or b"."
    test.assertEqual([n for n in os.listdir(folder) if n.endswith(b".part")], [])
    errors = sorted(VALIDATOR.iter_errors(summary), key=str)
    test.assertEqual([e.message for e in errors], [], summary)
    test.assertEqual(sorted(summary["durations_ms"]), sorted(PHASES))
    return summary


def summary_subset(summary, expected):
    """The members of summary that expected names, nested objects compared whole."""
    return {name: summary.get(name, "<absent>") for name in expected}
