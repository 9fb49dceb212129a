#!/usr/bin/python3
"""The include graph between the folders, against the table of what each folder may include.

Reads the table "What each folder may include" in doc/development.md and every `#include "..."`
of the sources, and names each include that the table does not allow. Then it plants an upward
include and a misplaced exception in a copy of what it read, and fails unless it finds both: a
check that could not fail would be no check.

    tests/include_graph.py [SOURCE_DIR]
"""
import os
import re
import sys

TABLE_TITLE = "### What each folder may include"
SOURCE_ENDINGS = (".cpp", ".h", ".inc")
SKIPPED = {".git", "node_modules"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
TICKED = re.compile(r"`([^`]+)`")
EXCEPTION = re.compile(r"`([^`]+)` from `([^`]+)`")


def read_table(doc_text):
    """{folder: allowed} from the table, where allowed is None for everything, or a pair of the
    folders it may include and the exceptions {(file in the folder, header)}."""
    start = doc_text.find(TABLE_TITLE)
    if start < 0:
        raise SystemExit("include graph: doc/development.md has no table '%s'" % TABLE_TITLE)
    rules = {}
    for line in doc_text[start:].splitlines()[1:]:
        if line.startswith("#"):
            break  # the next section
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not line.startswith("| `"):
            continue
        folders = [f for f in TICKED.findall(cells[0]) if f.endswith("/")]
        if cells[1].startswith("everything"):
            allowed = None
        else:
            exceptions = set(EXCEPTION.findall(cells[1]))
            plain = EXCEPTION.sub("", cells[1])
            allowed = ({f for f in TICKED.findall(plain) if f.endswith("/")},
                       {(source, header) for header, source in exceptions})
        for f in folders:
            rules[f] = allowed
    if not rules:
        raise SystemExit("include graph: the table '%s' has no rows" % TABLE_TITLE)
    return rules


def role_of(path, rules):
    """The table's folder that a file belongs to: the longest that holds it, or None."""
    best = None
    for folder in rules:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def read_includes(root):
    """[(source, header)] of every include of ours, paths from the top of the tree."""
    edges = []
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.relpath(os.path.join(top, name), root)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                # Made by the build (the page's font), not a file of the tree.
                if os.path.isfile(os.path.join(root, header)):
                    edges.append((path, header))
    return edges


def faults(edges, rules):
    """One line for each include that the table does not allow, and for each file outside it."""
    found = []
    for source, header in edges:
        mine, theirs = role_of(source, rules), role_of(header, rules)
        if mine is None:
            found.append("%s: its folder is not in the table" % source)
            continue
        if theirs is None:
            found.append("%s includes %s, whose folder is not in the table" % (source, header))
            continue
        allowed = rules[mine]
        if allowed is None or theirs == mine:
            continue
        folders, exceptions = allowed
        if theirs in folders:
            continue
        if (os.path.relpath(source, mine), header) in exceptions:
            continue
        found.append("%s includes %s: %s may not include %s" % (source, header, mine, theirs))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(root, "doc", "development.md"), encoding="utf-8") as f:
        rules = read_table(f.read())
    edges = read_includes(root)
    found = faults(edges, rules)
    for line in found:
        print("include graph: " + line)

    # The check itself: an include up from the emulated PC into the control loop, and the one
    # exception taken by another file of its folder, must both be found.
    planted = [("platform/pc/pc.cpp", "control/control.h"),
               ("present/export.cpp", "control/control.h")]
    missed = [p for p in planted if not faults([p], rules)]
    for source, header in missed:
        print("include graph: the check let %s include %s" % (source, header))
    if not edges:
        print("include graph: no includes found below %s" % root)

    if found or missed or not edges:
        return 1
    print("include graph: %d includes, all pointing down" % len(edges))
    return 0


if __name__ == "__main__":
    sys.exit(main())
