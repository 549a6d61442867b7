#!/usr/bin/python3
"""Checks schema/store.schema.json against real store documents.

Usage: schema_test.py SCHEMA RECALL DECK...

Every DECK that exists must be valid; so must the document the program
writes back after a review of a copy of the first DECK. Small changes to a
valid deck show what the schema flags (a misspelt key, a wrong kind of
value, a bad cadence step) and what it lets through.

Needs Debian's python3-jsonschema and python3-yaml (bash tools/deps test).
"""

import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
    import yaml
except ImportError as e:
    sys.exit(f"schema_test: {e}; install python3-jsonschema and python3-yaml "
             "(bash tools/deps test)")


class Loader(yaml.SafeLoader):
    """YAML as the schema sees it in an editor: keys are texts, and dates and
    !!binary values stay texts rather than Python objects."""


def _text(loader, node):
    return loader.construct_scalar(node)


def _mapping(loader, node):
    loader.flatten_mapping(node)  # merge keys
    return {str(loader.construct_object(k, deep=True)): loader.construct_object(v, deep=True)
            for k, v in node.value}


Loader.add_constructor("tag:yaml.org,2002:timestamp", _text)
Loader.add_constructor("tag:yaml.org,2002:binary", _text)
Loader.add_constructor("tag:yaml.org,2002:map", _mapping)


def load(text):
    return yaml.load(text, Loader=Loader)


def problems(validator, doc):
    """One line per problem the schema finds in doc; empty when it is valid."""
    return sorted(f"{'/'.join(map(str, e.absolute_path)) or '(top)'}: {e.message}"
                  for e in validator.iter_errors(doc))


def review(recall, deck, workdir):
    """Reviews a copy of deck as ana with write-back on, answering every
    prompt; returns the document written back."""
    store = os.path.join(workdir, "store.yaml")
    shutil.copyfile(deck, store)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DB": store, "USER": "ana", "W": "1"}
    run = subprocess.run([recall], input=b"an answer\ny\n" * 50, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if run.returncode != 0:
        sys.exit(f"schema_test: recall exited {run.returncode}: {run.stderr.decode(errors='replace')}")
    with open(store, encoding="utf-8") as f:
        return f.read()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    schema_path, recall, decks = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    validator = cls(schema)

    passed, failed = 0, 0

    def check(name, found, want_flagged, expect=None):
        """want_flagged: whether the schema should find a problem; expect: a
        text the problems must mention."""
        nonlocal passed, failed
        ok = bool(found) == want_flagged and (expect is None or any(expect in p for p in found))
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {name}: " + ("; ".join(found) if found else
                                      "nothing flagged, expected " + (expect or "a problem")))

    decks = [d for d in decks if os.path.exists(d)]
    if not decks:
        sys.exit("schema_test: none of the decks exists")
    texts = {}
    for d in decks:
        with open(d, encoding="utf-8") as f:
            texts[d] = f.read()
        check(d, problems(validator, load(texts[d])), False)

    with tempfile.TemporaryDirectory(prefix="recall-schema-") as work:
        written = load(review(recall, decks[0], work))
    answers = (written.get("knowledge") or {}).get("answers") or {}
    if not answers:
        print(f"FAIL the document written by recall holds no answers:\n{written}")
        print(f"{passed} passed, {failed + 1} failed")
        return 1
    check("document written by recall", problems(validator, written), False)

    # Changes to the first deck, as text, so that they read as a person
    # would write them: (what, old text, new text, flagged, mentioned).
    base = texts[decks[0]]
    edits = [
        ("misspelt clues", "      clues:\n", "      clue:\n", True, "'clue'"),
        ("misspelt top-level key", "cadence:", "cadance:", True, "'cadance'"),
        ("capitalised key", "knowledge:", "Knowledge:", True, "'Knowledge'"),
        ("misspelt assignments", "assignments:", "assignment:", True, "'assignment'"),
        ("cadence step with a space", "- 1d\n", "- 1d 2h\n", True, "1d 2h"),
        ("cadence step with a fraction", "- 1d\n", "- 1.5h\n", True, "1.5h"),
        ("cadence step with an unknown unit", "- 1d\n", "- 5x\n", True, "5x"),
        ("cadence step of bare digits", "- 1d\n", "- 10\n", True, "10"),
        ("negative cadence step", "- 1d\n", "- -1d\n", True, "-1d"),
        ("a list for the user's tags", "    tags:\n      assignments:\n", "    tags:\n", True,
         "users/ana/tags"),
        ("an empty cadence entry", "- 1d\n", "-\n", False, None),
        ("an empty cadence text", "- 1d\n", "- ''\n", False, None),
        ("all units", "- 1d\n", "- 1w2d3h4m5s\n", False, None),
        ("answers with no value", "  answers: {}\n", "  answers:\n", False, None),
        ("a number as question text", "q: 'Translate: good morning'", "q: 1.50", False, None),
        ("a date as question text", "q: 'Translate: good morning'", "q: 2001-12-14", False, None),
    ]
    for what, old, new, flagged, mention in edits:
        if old not in base:
            print(f"FAIL {what}: the deck has no {old!r} to change")
            failed += 1
            continue
        check(what, problems(validator, load(base.replace(old, new, 1))), flagged, mention)

    # Values of the written form, changed in the loaded document.
    ident = next(iter(answers))
    values = [
        ("ts as a quoted number", ("answers", "ts", "5"), True, "ts: '5'"),
        ("ts beyond 64 bits", ("answers", "ts", 2**63), True, f"ts: {2**63}"),
        ("ts with a fraction", ("answers", "ts", 1.5), True, "ts: 1.5"),
        ("pass as a number", ("history", "pass", 1), True, "pass: 1 "),
        ("pass as a quoted word", ("history", "pass", "maybe"), True, "pass: 'maybe'"),
        ("pass as a yes word", ("history", "pass", "yes"), False, None),
        ("misspelt answer key", ("answers", "author!", "ana"), True, "'author!'"),
    ]
    for what, (where, key, value), flagged, mention in values:
        doc = copy.deepcopy(written)
        record = (doc["knowledge"]["answers"][ident] if where == "answers"
                  else next(iter(doc["users"]["ana"]["history"].values()))[0])
        record[key] = value
        check(what, problems(validator, doc), flagged, mention)

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
