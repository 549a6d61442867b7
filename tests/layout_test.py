#!/usr/bin/env python3
"""Checks that the README's table "How the code is laid out" names every file
under src/, so that a newcomer finds each one there.

A file counts as named when the table holds its name in backquotes (`db.h`),
or a pattern `stem.*` whose stem is the file's name up to its first dot, with
a trailing "_test" dropped: `yamldb.*` names yamldb.h, yamldb.cc and
yamldb_test.cc.

    layout_test.py SOURCE_DIR
"""
import os
import re
import sys

root = sys.argv[1]
with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
    readme = f.read()
m = re.search(r"^### How the code is laid out\n(.*?)(?=^#)", readme, re.M | re.S)
if not m:
    sys.exit('layout_test: README.md has no section "### How the code is laid out"')
named = set(re.findall(r"`([^`\s]+)`", m.group(1)))

missing = []
for dirpath, _, files in os.walk(os.path.join(root, "src")):
    for name in files:
        stem = name.split(".", 1)[0].removesuffix("_test")
        if name not in named and stem + ".*" not in named:
            missing.append(os.path.relpath(os.path.join(dirpath, name), root))
for path in sorted(missing):
    print(f'layout_test: {path} is not named in the README\'s "How the code is '
          f'laid out" (as `{os.path.basename(path)}` or `{os.path.basename(path).split(".", 1)[0].removesuffix("_test")}.*`)')
sys.exit(1 if missing else 0)
