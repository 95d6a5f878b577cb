#!/usr/bin/env python3
"""Checks docs/ARCHITECTURE.md against the tree: every path it names in backticks must exist,
and every name given after a file (`file.cpp`: `Name`, `Other::Name`) must occur in that file,
so the map cannot drift from the code unnoticed; and no .cpp may sit directly in platform/. Usage: check-architecture-map.py [repo-root]"""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
doc = root / "docs" / "ARCHITECTURE.md"
text = doc.read_text(encoding="utf-8")

PATH = re.compile(r"^[\w.-]+(/[\w.-]+)+/?$")
IDENT = re.compile(r"^[A-Za-z_~][\w:~]*$")

problems = []
checked_paths = checked_names = 0
for number, line in enumerate(text.splitlines(), 1):
    current = None  # the file the names that follow belong to
    for token in re.findall(r"`([^`]+)`", line):
        if PATH.match(token):
            path = root / token
            checked_paths += 1
            if not path.exists():
                problems.append(f"line {number}: {token} does not exist")
                current = None
            else:
                current = path if path.is_file() else None
        elif current is not None and IDENT.match(token):
            checked_names += 1
            # A qualified name may be written Class::Method in the map and defined so, or the
            # method may be declared inside the class body: the last part must occur.
            name = token.split("::")[-1]
            if not re.search(r"\b" + re.escape(name) + r"\b", current.read_text(errors="replace")):
                problems.append(f"line {number}: {token} is not in {current.relative_to(root)}")

# The capability headers alone sit in platform/; every implementation is in a folder beneath.
for loose in sorted((root / "platform").glob("*.cpp")):
    problems.append(f"platform/{loose.name} sits loose: it belongs in a folder beneath platform/")

if checked_paths == 0:
    problems.append("no paths found: the map's format has changed")
for p in problems:
    print(f"ARCHITECTURE.md {p}")
print(f"architecture map: {checked_paths} paths, {checked_names} names checked, "
      f"{len(problems)} problems")
sys.exit(1 if problems else 0)
