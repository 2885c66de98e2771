#!/usr/bin/python3
"""Validates orvane-audit output lines against the JSON Schemas in docs/schema.

    check_output_schemas.py SCHEMA_DIR [--require KIND,...] FILE...

Each line is matched to its kind (site outcome, site report, page result) and validated with the
schema of that kind; a line of no known kind is an error. --require names kinds that must occur at
least once. Exits 1 on any error, after listing them all.
"""
import json
import pathlib
import sys

import jsonschema

KINDS = {
    "consent-report": lambda line: "consent_report" in line,
    "site-outcome": lambda line: "site" in line and "exit" in line,
    "site-report": lambda line: "pillar_issues" in line,
    "page-result": lambda line: "url" in line,
}


def main(argv):
    schema_dir = pathlib.Path(argv[1])
    rest = argv[2:]
    required = []
    if rest[:1] == ["--require"]:
        required = rest[1].split(",")
        rest = rest[2:]
    validators = {}
    for kind in KINDS:
        schema = json.loads((schema_dir / f"{kind}.schema.json").read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[kind] = jsonschema.Draft202012Validator(schema)
    errors = []
    seen = {kind: 0 for kind in KINDS}
    for name in rest:
        for number, text in enumerate(pathlib.Path(name).read_text(encoding="utf-8").splitlines(), 1):
            if not text.strip():
                continue
            where = f"{name}:{number}"
            try:
                line = json.loads(text)
            except ValueError as error:
                errors.append(f"{where}: not JSON: {error}")
                continue
            kind = next((k for k, test in KINDS.items() if isinstance(line, dict) and test(line)), None)
            if kind is None:
                errors.append(f"{where}: a line of no known kind")
                continue
            seen[kind] += 1
            for error in validators[kind].iter_errors(line):
                path = "/".join(str(part) for part in error.absolute_path)
                errors.append(f"{where}: {kind} at /{path}: {error.message[:300]}")
    for kind in required:
        if seen.get(kind, 0) == 0:
            errors.append(f"no {kind} line was checked")
    for error in errors:
        print(error)
    print("checked: " + ", ".join(f"{count} {kind}" for kind, count in seen.items()))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
