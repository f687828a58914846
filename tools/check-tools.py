#!/usr/bin/python3
"""Fails when a test, benchmark, tool or CI script runs a command, or imports a Python module,
that the declared tool table (dev-tools.txt) does not list: on a new machine only what the
table names gets installed.

Usage: tools/check-tools.py [--table FILE] [PATH...]
Without paths it checks the repository's dev.sh, .ci/, tests/, bench/ and tools/. Shell scripts
(by suffix or #! line), Python files and the C++ tests are read; what a script starts is found
where it is plain to see: a command word of a shell line, the first word of an argument list
given to subprocess, os.exec*, the harness's start(), shutil.which() or procs.require(), the
script of an `sh -c`, and QProcess::start() in C++."""

import argparse
import ast
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCANNED = ["dev.sh", ".ci", "tests", "bench", "tools"]
SKIPPED_DIRS = {"__pycache__", ".git", "build"}

SHELL_BUILTINS = set("""
    alias bg bind break builtin caller cd command compgen complete continue declare dirs disown
    echo enable eval exec exit export false fc fg getopts hash help history jobs kill let local
    logout mapfile popd printf pushd pwd read readarray readonly return set shift shopt source
    suspend test times trap true type typeset ulimit umask unalias unset wait . : [
""".split())
SHELL_KEYWORDS = set("if then else elif fi do done while until for in case esac function "
                     "select time ! { } [[ ]] coproc".split())
# Words after which the next word is again a command: their options that take a value, and
# how many words come before the command (timeout's duration, chroot's folder).
PREFIXES = {
    "exec": ({"-a"}, 0), "command": (set(), 0), "time": (set(), 0), "nohup": (set(), 0),
    "env": ({"-u", "--unset", "-C", "--chdir", "-S"}, 0), "sudo": ({"-u", "-g"}, 0),
    "nice": ({"-n"}, 0), "timeout": ({"-s", "--signal", "-k", "--kill-after"}, 1),
    "xargs": ({"-n", "-I", "-d", "-P", "-L", "-s", "-a", "-E"}, 0), "setpriv": (set(), 0),
    "unshare": (set(), 0), "chroot": (set(), 1),
}


def load_table(path):
    commands, modules = {}, {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) != 4 or line[1] not in ("command", "python"):
                sys.exit("%s:%d: expected: group command|python name package" % (path, number))
            (commands if line[1] == "command" else modules)[line[2]] = line[3]
    return commands, modules


# --- shell

def _strip_heredocs(text):
    """The script without the bodies of here-documents (data, or another language's code)."""
    out, delimiter = [], None
    for line in text.splitlines():
        if delimiter is not None:
            if line.strip() == delimiter:
                delimiter = None
            continue
        out.append(line)
        m = re.search(r"<<-?\s*(['\"]?)([A-Za-z_]+)\1", line)
        if m:
            delimiter = m.group(2)
    return "\n".join(out)


def past_parentheses(text, i):
    """The index just past the parenthesis that closes the one at text[i]."""
    depth = 0
    while i < len(text):
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        i += 1
        if depth == 0:
            break
    return i


def _words(text):
    """Shell words and operators, quotes kept on the words; command substitutions inside
    double quotes are given separately as scripts."""
    tokens, subs, i, n = [], [], 0, len(text)
    word = ""

    def flush():
        nonlocal word
        if word:
            tokens.append(word)
            word = ""

    while i < n:
        c = text[i]
        if text.startswith("\\\n", i):
            flush()
            i += 2
        elif c == "\\" and i + 1 < n:
            word += text[i:i + 2]
            i += 2
        elif c == "'":
            end = text.find("'", i + 1)
            end = n if end < 0 else end
            word += text[i:end + 1]
            i = end + 1
        elif c == '"':
            j, depth = i + 1, 0
            while j < n and not (text[j] == '"' and depth == 0):
                if text[j] == "\\":
                    j += 1
                elif text.startswith("$(", j) and not text.startswith("$((", j):
                    depth += 1
                    start = j + 2
                    k, inner = start, 1
                    while k < n and inner:
                        inner += {"(": 1, ")": -1}.get(text[k], 0)
                        k += 1
                    subs.append(text[start:k - 1])
                    j, depth = k - 1, depth - 1
                j += 1
            word += text[i:j + 1]
            i = j + 1
        elif c == "#" and not word:
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif c in " \t":
            flush()
            i += 1
        elif c == "\n":
            flush()
            tokens.append(";")
            i += 1
        elif text.startswith("$((", i) or text.startswith("((", i) and not word:
            # Arithmetic: no commands in it.
            j = past_parentheses(text, i + (text[i] == "$"))
            word += text[i:j]
            i = j
        elif text.startswith("$(", i) or text.startswith("<(", i) or text.startswith(">(", i):
            flush()
            tokens.append("(")
            i += 2
        elif text.startswith("${", i):
            end = text.find("}", i)
            end = n if end < 0 else end
            word += text[i:end + 1]
            i = end + 1
        elif c == "`":
            end = text.find("`", i + 1)
            end = n if end < 0 else end
            subs.append(text[i + 1:end])
            word += "x"
            i = end + 1
        elif c == "(" and word.endswith("="):
            # An array's words are data.
            j = past_parentheses(text, i)
            word += text[i:j]
            i = j
        elif c in ";&|()":
            flush()
            op = text[i:i + 2] if text[i:i + 2] in (";;", "&&", "||", ">&", "&>", "|&") else c
            tokens.append(op)
            i += len(op)
        elif c in "<>":
            # A descriptor before the operator (2>&1, {fd}<&-) belongs to the redirection.
            if re.fullmatch(r"[0-9]+|\{[A-Za-z_][A-Za-z0-9_]*\}", word):
                word = ""
            flush()
            m = re.match(r"[0-9]*(<<<|<<-?|>>|<>|>&|<&|>\||<|>)", text[i:])
            tokens.append("REDIRECT")
            i += len(m.group(0)) if m else 1
        else:
            word += c
            i += 1
    flush()
    return tokens, subs


SEPARATORS = {";", "&", "&&", "||", "|", "|&", "(", ")", ";;", ";&", ";;&", "{", "}"}
# Keywords after which a command follows.
LEADING = {"if", "then", "else", "elif", "while", "until", "do", "!", "time", "{"}


def shell_commands(text):
    """The command names a shell script runs, and the functions it defines."""
    tokens, subs = _words(_strip_heredocs(text))
    found, functions = [], set()
    at_command, skip_next = True, False
    in_test = in_for = in_pattern = expect_in = False
    case_depth = 0
    prefix, skip_value, positionals = None, False, 0
    for index, token in enumerate(tokens):
        if skip_next:
            skip_next = False
            continue
        if token == "REDIRECT":
            skip_next = True
            continue
        if in_test:
            in_test = token != "]]"
            continue
        if in_pattern:
            # A case pattern, up to its ")"; or the end of the case.
            if token == "esac":
                in_pattern, case_depth = False, case_depth - 1
            elif token == ")":
                in_pattern, at_command = False, True
            continue
        if expect_in:
            if token == "in":
                expect_in, in_pattern = False, True
            continue
        if in_for:
            if token in (";", "do"):
                in_for, at_command = False, True
            continue
        if token in (";;", ";&", ";;&") and case_depth:
            in_pattern = True
            continue
        if token == "esac" and case_depth:
            case_depth -= 1
            continue
        if prefix is not None:
            if token in SEPARATORS:
                prefix = None
            elif skip_value:
                skip_value = False
                continue
            elif token.startswith("-"):
                skip_value = token in PREFIXES[prefix][0]
                continue
            elif re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", token):
                continue
            elif positionals:
                positionals -= 1
                continue
            else:
                prefix = None
        if token in SEPARATORS or token in LEADING:
            at_command = True
            continue
        if not at_command:
            continue
        # A command position.
        if token == "case":
            case_depth += 1
            expect_in, at_command = True, False
            continue
        if token == "[[":
            in_test = True
            continue
        if token in ("for", "select"):
            in_for = True
            continue
        if token in SHELL_KEYWORDS:
            continue
        if re.match(r"^[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?=", token):
            continue  # an assignment before the command, or alone
        if index + 2 < len(tokens) and tokens[index + 1] == "(" and tokens[index + 2] == ")":
            functions.add(token)
            skip_next = True
            at_command = False
            continue
        if token == "function" and index + 1 < len(tokens):
            functions.add(tokens[index + 1])
            continue
        name = token.strip("'\"")
        at_command = False
        if "$" in token or "`" in token or token.startswith("((") or not name:
            continue
        if name in PREFIXES:
            if name not in SHELL_BUILTINS:
                found.append(name)
            at_command = True
            prefix, skip_value, positionals = name, False, PREFIXES[name][1]
            continue
        if name in SHELL_BUILTINS:
            continue
        found.append(name)
    for sub in subs:
        more, defined = shell_commands(sub)
        found += more
        functions |= defined
    return found, functions


# --- Python

RUNNERS = {"run", "Popen", "call", "check_call", "check_output", "start", "spawn"}


class _PythonScan(ast.NodeVisitor):
    def __init__(self, text):
        self.commands, self.imports, self.lists = [], [], {}
        # A line marked "check-tools: not a tool" runs nothing to install (a name made up on
        # purpose).
        self.marked = {n for n, line in enumerate(text.splitlines(), 1)
                       if "check-tools: not a tool" in line}

    def _list(self, node):
        """The literal words of an argument list, as far as they are plain."""
        if isinstance(node, (ast.List, ast.Tuple)):
            return [e.value if isinstance(e, ast.Constant) and isinstance(e.value, str) else None
                    for e in node.elts]
        if isinstance(node, ast.Name) and node.id in self.lists:
            return self.lists[node.id]
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            left, right = self._list(node.left), self._list(node.right)
            return (left or [None]) + (right or []) if left or right else None
        return None

    def _argv(self, words):
        if not words:
            return
        if isinstance(words[0], str):
            self.commands.append(words[0])
        name = os.path.basename(words[0] or "")
        for i, word in enumerate(words):
            # A shell's script anywhere in the list (a wrapper's command, or after it), and a
            # prefix command's command (unshare ... -- CMD).
            if word in ("sh", "bash") and i + 2 < len(words) and words[i + 1] == "-c" \
                    and isinstance(words[i + 2], str):
                self.commands += shell_commands(words[i + 2])[0]
            elif i and word in ("sh", "bash"):
                self.commands.append(word)
            if name in PREFIXES and word == "--" and i + 1 < len(words) \
                    and isinstance(words[i + 1], str):
                self.commands.append(words[i + 1])

    def visit_Assign(self, node):
        words = self._list(node.value)
        if words is not None:
            for target in node.targets:
                if isinstance(target, ast.Name):
                    self.lists[target.id] = words
        self.generic_visit(node)

    def visit_Import(self, node):
        self.imports += [a.name.split(".")[0] for a in node.names]

    def visit_ImportFrom(self, node):
        if node.level == 0 and node.module:
            self.imports.append(node.module.split(".")[0])

    def visit_Call(self, node):
        if node.lineno in self.marked:
            return
        func = node.func
        name = func.attr if isinstance(func, ast.Attribute) else getattr(func, "id", "")
        owner = func.value.id if isinstance(func, ast.Attribute) and \
            isinstance(func.value, ast.Name) else ""
        strings = [a.value for a in node.args
                   if isinstance(a, ast.Constant) and isinstance(a.value, str)]
        if name in RUNNERS and node.args:
            self._argv(self._list(node.args[0]))
        elif name.startswith("exec") and owner == "os" and node.args:
            first = node.args[0]
            if isinstance(first, ast.Constant) and isinstance(first.value, str):
                self.commands.append(first.value)
        elif (name == "which" and owner == "shutil") or name == "require":
            self.commands += strings
        self.generic_visit(node)


def python_commands(text, path):
    scan = _PythonScan(text)
    scan.visit(ast.parse(text, path))
    return scan.commands, scan.imports


# --- C++

CPP_START = re.compile(r'\.start\(\s*u?"([^"]+)"')
CPP_FIND = re.compile(r'findExecutable\(\s*u?"([^"]+)"')


def cpp_commands(text):
    return CPP_START.findall(text) + CPP_FIND.findall(text)


# --- the files

def kind_of(path):
    if path.endswith(".py"):
        return "python"
    if path.endswith(".sh"):
        return "shell"
    if path.endswith((".cpp", ".h")) and os.sep + "tests" + os.sep in os.sep + path:
        return "cpp"
    try:
        with open(path, "rb") as f:
            first = f.readline()
    except OSError:
        return None
    if first.startswith(b"#!") and b"python" in first:
        return "python"
    if first.startswith(b"#!") and re.search(rb"\b(ba)?sh\b", first):
        return "shell"
    return None


def files(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, dirs, names in os.walk(path):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS
                             and not d.startswith("build"))
            for name in sorted(names):
                yield os.path.join(root, name)


def local_modules(path):
    """Python modules beside the file or in tests/ (the harness): the project's own."""
    found = set()
    for folder in (os.path.dirname(path), os.path.join(ROOT, "tests"),
                   os.path.join(ROOT, "bench")):
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.endswith(".py"):
                    found.add(name[:-3])
                elif os.path.isfile(os.path.join(folder, name, "__init__.py")):
                    found.add(name)
    return found


def own_script(command):
    """A path into the repository, or a file the script made: not a tool to install."""
    return "/" in command and not re.match(r"^/(usr/)?s?bin/", command)


def check(paths, table, listing=None):
    """The problems found; with listing (a list), (file, commands, modules) for every file."""
    commands, modules = table
    problems = []
    for path in files(paths):
        kind = kind_of(path)
        if kind is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        used, imports, defined = [], [], set()
        if kind == "shell":
            used, defined = shell_commands(text)
        elif kind == "python":
            try:
                used, imports = python_commands(text, path)
            except SyntaxError as e:
                problems.append("%s: not Python: %s" % (path, e))
                continue
        else:
            used = cpp_commands(text)
        shown = os.path.relpath(path, ROOT)
        if listing is not None:
            listing.append((shown, sorted(set(used) - defined), sorted(set(imports))))
        for command in sorted(set(used)):
            if own_script(command) or command in defined:
                continue
            name = os.path.basename(command)
            if name not in commands:
                problems.append("%s: runs %s, which dev-tools.txt does not declare"
                                % (shown, name))
        own = local_modules(path)
        for module in sorted(set(imports)):
            if module in sys.stdlib_module_names or module in own or module == "__future__":
                continue
            if module not in modules:
                problems.append("%s: imports %s, which dev-tools.txt does not declare"
                                % (shown, module))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--table", default=os.path.join(ROOT, "dev-tools.txt"))
    parser.add_argument("--list", action="store_true",
                        help="print what each file runs and imports")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    paths = args.paths or [os.path.join(ROOT, p) for p in SCANNED]
    listing = [] if args.list else None
    problems = check(paths, load_table(args.table), listing)
    for shown, used, imports in listing or []:
        print("%s: %s%s" % (shown, " ".join(used), "; python: " + " ".join(imports)
                            if imports else ""))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("check-tools: %d undeclared; add them to %s with their Debian package"
              % (len(problems), os.path.relpath(args.table, ROOT)), file=sys.stderr)
        return 1
    print("check-tools: every command and module the scripts run is declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
