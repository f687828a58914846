#!/usr/bin/python3
"""Fails when a script of the tests, benchmarks, tools or CI imports a Python module, or names a
program by its absolute path (/usr/bin/python3), that dev-tools.txt does not declare. Commands
looked up on PATH need no list: ./dev.sh runs those steps with only the declared packages'
programs on PATH.

Usage: tools/check-declared.py [--table FILE] [PATH...] (default: the repository's scripts)"""

import argparse
import ast
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCANNED = ["dev.sh", ".ci", "tests", "bench", "tools", "fuzz", "CMakeLists.txt"]
ABSOLUTE = re.compile(r"(?<![\w./-])(/(?:usr/)?s?bin/([\w.+-]+))")
# Programs this repository installs, not tools to install.
OWN_PROGRAMS = {"quorvale"}


def load_table(path):
    names = {"command": set(), "python": set()}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if words and (len(words) != 4 or words[1] not in names):
                sys.exit("%s:%d: expected: group command|python name package" % (path, number))
            if words:
                names[words[1]].add(words[2])
    return names


def files(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
        for folder, dirs, names in os.walk(path):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__" and not d.startswith("build"))
            yield from (os.path.join(folder, name) for name in sorted(names))


def is_python(path, text):
    return path.endswith(".py") or (text.startswith("#!") and "python" in text.split("\n", 1)[0])


def own_modules(path):
    """Modules beside the file, of the harness (tests/) and of the benchmark: the project's."""
    found = set()
    for folder in (os.path.dirname(path), os.path.join(ROOT, "tests"), os.path.join(ROOT, "bench")):
        for name in os.listdir(folder) if os.path.isdir(folder) else ():
            if name.endswith(".py"):
                found.add(name[:-3])
            elif os.path.isfile(os.path.join(folder, name, "__init__.py")):
                found.add(name)
    return found


def imports(text, path):
    for node in ast.walk(ast.parse(text, path)):
        if isinstance(node, ast.Import):
            yield from (alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            yield node.module.split(".")[0]


def check(paths, table):
    problems = []
    for path in files(paths):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except UnicodeDecodeError:
            continue
        shown = os.path.relpath(path, ROOT)
        for program, name in sorted(set(ABSOLUTE.findall(text))):
            if name not in table["command"] | OWN_PROGRAMS:
                problems.append("%s: runs %s, which dev-tools.txt does not declare"
                                % (shown, program))
        if not is_python(path, text):
            continue
        try:
            used = set(imports(text, path))
        except SyntaxError as e:
            problems.append("%s: not Python: %s" % (shown, e))
            continue
        known = set(sys.stdlib_module_names) | own_modules(path) | table["python"] | {"__future__"}
        for module in sorted(used - known):
            problems.append("%s: imports %s, which dev-tools.txt does not declare"
                            % (shown, module))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--table", default=os.path.join(ROOT, "dev-tools.txt"))
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    paths = args.paths or [os.path.join(ROOT, p) for p in SCANNED]
    problems = check(paths, load_table(args.table))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("check-declared: add them to %s with their Debian package"
              % os.path.relpath(args.table, ROOT), file=sys.stderr)
        return 1
    print("check-declared: every module and absolute program the scripts use is declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
