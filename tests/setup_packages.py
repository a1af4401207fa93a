#!/usr/bin/python3
"""Checks that scripts/setup.sh installs everything the tree's scripts and tests need.

Finds every Python module imported by the Python files of the tree (scripts, tests, examples
and the rest) that is neither in the standard library nor one of the tree's own, and every
program the shell scripts and the Python files call (commands of the shell scripts, the
interpreters of #! lines, the programs given to subprocess, os.system, shutil.which).
Each one is located as /usr/bin/python3 and a plain Debian PATH find it, mapped to its
Debian package with `dpkg -S`, and must be a package of setup.sh's list, one those pull in
(Depends, Pre-Depends), or part of every Debian system (Essential or priority required).
A module or program that is missing, or that comes from no package, is an error as well.

usage: setup_packages.py SOURCE_DIR       exit 0 when all is covered, 1 with the list if not
"""

import ast
import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys

SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
SKIP_DIRS = {".git", "__pycache__", "node_modules", ".cache"}

BUILTINS = set("""
. : [ [[ ]] alias bg break builtin caller cd command compgen complete continue declare dirs
disown echo enable eval exec exit export false fc fg getopts hash help history jobs kill let
local logout mapfile popd printf pushd pwd read readarray readonly return set shift shopt source
suspend test times trap true type typeset ulimit umask unalias unset wait
""".split())
KEYWORDS = set("if then else elif fi for do done while until case esac function select ! { } in"
               .split())
# Words that run the word after them (their own options skipped).
WRAPPERS = {"sudo", "env", "nice", "nohup", "exec", "command", "time", "timeout", "xargs",
            "setsid", "stdbuf", "ionice"}


def tree_files(source):
    for root, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")
                         and not d.startswith("chroot"))
        for name in sorted(files):
            yield os.path.join(root, name)


def shebang(path):
    try:
        with open(path, "rb") as f:
            first = f.readline().decode("utf-8", "replace").strip()
    except OSError:
        return None
    if not first.startswith("#!"):
        return None
    words = first[2:].split()
    if not words:
        return None
    if os.path.basename(words[0]) == "env" and len(words) > 1:
        return [words[0], words[1]]
    return [words[0]]


# ---------------------------------------------------------------------------------------------
# Shell


class ShellLexer:
    """Splits a shell script into simple commands (lists of words), the commands inside
    $(...) and backticks included. Quotes, comments, here-documents, arithmetic, array
    assignments and case patterns are understood well enough to find command names; a word
    that holds an expansion is marked with a leading '$'."""

    OPS = "\n;&|()"

    def __init__(self, text):
        self.s, self.i, self.commands = text, 0, []
        self.heredocs = []

    def peek(self, k=0):
        j = self.i + k
        return self.s[j] if j < len(self.s) else ""

    def skip_balanced(self, open_, close):
        depth = 0
        while self.i < len(self.s):
            c = self.s[self.i]
            self.i += 1
            if c == "\\":
                self.i += 1
            elif c == "'" and open_ != "{":
                end = self.s.find("'", self.i)
                self.i = len(self.s) if end < 0 else end + 1
            elif c == open_:
                depth += 1
            elif c == close:
                depth -= 1
                if depth <= 0:
                    return

    def dollar(self):
        """At a $: consumes the expansion, lexing command substitutions."""
        self.i += 1
        c = self.peek()
        if c == "(" and self.peek(1) == "(":
            self.i -= 0
            self.skip_balanced("(", ")")
        elif c == "(":
            self.i += 1
            self.lex(stop=")")
        elif c == "{":
            self.skip_balanced("{", "}")
        elif c and (c.isalnum() or c in "_@*#?$!-"):
            if c.isalpha() or c == "_":
                while self.peek() and (self.peek().isalnum() or self.peek() == "_"):
                    self.i += 1
            else:
                self.i += 1

    def lex(self, stop=None):
        words, word, has_word, marked = [], [], False, False
        case_state = []  # per open case: "head", "pattern" or "body"

        def end_word():
            nonlocal word, has_word, marked
            if has_word:
                words.append(("$" if marked else "") + "".join(word))
            word, has_word, marked = [], False, False

        def end_command():
            end_word()
            if words:
                if case_state and case_state[-1] == "head" and words[-1] == "in":
                    case_state[-1] = "pattern"
                elif words[0] == "case" and words[-1] == "in":
                    case_state.append("pattern")
                elif words[0] == "case":
                    case_state.append("head")
                else:
                    self.commands.append(list(words))
            words.clear()

        while self.i < len(self.s):
            c = self.s[self.i]
            if case_state and case_state[-1] == "pattern" and not has_word and not words:
                if c in " \t\n;":
                    self.i += 1
                    continue
                if self.s.startswith("esac", self.i):
                    case_state.pop()
                    self.i += 4
                    continue
                while self.i < len(self.s) and self.s[self.i] != ")":
                    self.i += 1
                self.i += 1
                case_state[-1] = "body"
                continue
            if c == "(" and self.peek(1) == "(" and not has_word:
                self.skip_balanced("(", ")")  # arithmetic: (( ... )), for (( ...; ...; ... ))
                continue
            if c == "\\":
                if self.peek(1) != "\n":
                    word.append(self.peek(1))
                    has_word = True
                self.i += 2
            elif c == "'":
                end = self.s.find("'", self.i + 1)
                end = len(self.s) if end < 0 else end
                word.append(self.s[self.i + 1:end])
                has_word = True
                self.i = end + 1
            elif c == '"':
                self.i += 1
                has_word = True
                while self.i < len(self.s) and self.s[self.i] != '"':
                    d = self.s[self.i]
                    if d == "\\":
                        word.append(self.peek(1))
                        self.i += 2
                    elif d == "$":
                        marked = True
                        self.dollar()
                    elif d == "`":
                        self.i += 1
                        self.lex(stop="`")
                        marked = True
                    else:
                        word.append(d)
                        self.i += 1
                self.i += 1
            elif c == "$":
                marked = has_word = True
                self.dollar()
            elif c == "`":
                if stop == "`":
                    self.i += 1
                    end_command()
                    return
                self.i += 1
                self.lex(stop="`")
                marked = has_word = True
            elif c == "#" and not has_word:
                while self.i < len(self.s) and self.s[self.i] != "\n":
                    self.i += 1
            elif c == "<" and self.peek(1) == "<" and self.peek(2) != "<":
                self.i += 2
                if self.peek() == "-":
                    self.i += 1
                m = re.match(r"\s*['\"]?(\w+)['\"]?", self.s[self.i:])
                if m:
                    self.heredocs.append(m.group(1))
                    self.i += m.end()
            elif c in " \t":
                end_word()
                self.i += 1
            elif c == "(" and has_word and re.match(r"^[A-Za-z_]\w*(\[.*\])?\+?=$",
                                                    "".join(word)):
                self.skip_balanced("(", ")")
                marked = True
            elif c == "(" and self.peek(1) == "(" and not has_word and not words:
                self.skip_balanced("(", ")")
            elif c == "&" and (self.peek(1) == ">" or (word and word[-1] in "<>")):
                word.append(c)  # a redirection: 2>&1, >&2, &>file
                has_word = True
                self.i += 1
            elif c in self.OPS:
                if c == ")" and stop == ")":
                    self.i += 1
                    end_command()
                    return
                end_command()
                if c == ";" and self.peek(1) == ";" and case_state:
                    case_state[-1] = "pattern"
                    self.i += 1
                self.i += 1
                if c == "\n" and self.heredocs:
                    for delim in self.heredocs:
                        m = re.compile(r"(?m)^\t*" + re.escape(delim) + r"\s*$").search(
                            self.s, self.i)
                        self.i = len(self.s) if m is None else m.end()
                    self.heredocs = []
            else:
                word.append(c)
                has_word = True
                self.i += 1
        end_command()


def shell_programs(text):
    """The names of the programs a shell script runs."""
    lexer = ShellLexer(text)
    lexer.lex()
    functions = set(re.findall(r"(?m)^\s*(?:function\s+)?([\w-]+)\s*\(\)", text))
    functions |= set(re.findall(r"(?m)^\s*function\s+([\w-]+)", text))
    found = []
    for words in lexer.commands:
        after_wrapper = False
        for w in words:
            if re.match(r"^\$?[A-Za-z_]\w*(\[.*\])?\+?=", w) or re.match(r"^\d*[<>]", w) or \
                    w in KEYWORDS:
                if w in ("for", "case", "select", "function"):
                    break
                continue
            if after_wrapper and (w.startswith("-") or re.match(r"^\d+(\.\d+)?[smhd]?$", w)):
                continue
            if w in WRAPPERS:
                if w not in BUILTINS and w != "time":
                    found.append(w)
                after_wrapper = True
                continue
            if w in BUILTINS or w in functions or w.startswith("$") or not w:
                break
            if "/" in w and not w.startswith("/"):
                break  # a file of the tree or of the build
            found.append(w)
            break
    return found


# ---------------------------------------------------------------------------------------------
# Python

SUBPROCESS_CALLS = {"run", "call", "check_call", "check_output", "Popen", "getoutput",
                    "getstatusoutput"}


def python_uses(path, text):
    """(modules, programs): top-level module names imported and (program, line) called."""
    tree = ast.parse(text, path)
    modules, programs = [], []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for a in node.names:
                modules.append((a.name.split(".")[0], node.lineno))
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            modules.append((node.module.split(".")[0], node.lineno))
        elif isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) \
                and isinstance(node.func.value, ast.Name) and node.args:
            owner, name, arg = node.func.value.id, node.func.attr, node.args[0]
            if owner == "subprocess" and name in SUBPROCESS_CALLS or \
                    owner == "os" and (name.startswith("exec") or name.startswith("spawn")) or \
                    owner == "shutil" and name == "which":
                if isinstance(arg, (ast.List, ast.Tuple)) and arg.elts:
                    arg = arg.elts[0]
                if isinstance(arg, ast.Constant) and isinstance(arg.value, str):
                    shell = any(k.arg == "shell" for k in node.keywords) or \
                        name in ("getoutput", "getstatusoutput")
                    if shell:
                        programs += [(p, node.lineno) for p in shell_programs(arg.value)]
                    else:
                        programs.append((arg.value, node.lineno))
            elif owner == "os" and name in ("system", "popen") and \
                    isinstance(arg, ast.Constant) and isinstance(arg.value, str):
                programs += [(p, node.lineno) for p in shell_programs(arg.value)]
    return modules, programs


def local_modules(source):
    names = set()
    for path in tree_files(source):
        if path.endswith(".py"):
            names.add(os.path.basename(path)[:-3])
            if os.path.basename(path) == "__init__.py":
                names.add(os.path.basename(os.path.dirname(path)))
    return names


# ---------------------------------------------------------------------------------------------
# Debian packages


def spellings(path):
    """A path as dpkg may have recorded it: as given, resolved, with and without /usr."""
    out = []
    for p in (path, os.path.realpath(path)):
        out += [p, p[4:] if p.startswith("/usr/") else "/usr" + p]
    return list(dict.fromkeys(out))


def dpkg_owners(paths):
    """{path: package} for the paths some package installed (one dpkg call for all)."""
    wanted = sorted({q for p in paths for q in spellings(p)})
    r = subprocess.run(["dpkg", "-S"] + wanted, capture_output=True, text=True)
    found = {}
    for line in r.stdout.splitlines():
        owners, _, owned = line.rpartition(": ")
        if owned in wanted and owners and not owners.startswith("diversion"):
            found[owned] = owners.split(",")[0].strip().split(":")[0]
    return {p: next((found[q] for q in spellings(p) if q in found), None) for p in paths}


def installed_packages():
    fmt = "${Package}\t${Status}\t${Essential}\t${Priority}\t${Pre-Depends}\t${Depends}\t" \
          "${Provides}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f=" + fmt], capture_output=True, text=True,
                         check=True).stdout
    pkgs, providers = {}, {}
    for line in out.splitlines():
        name, status, essential, priority, pre, dep, provides = (line.split("\t") + [""] * 7)[:7]
        if not status.endswith(" installed"):
            continue
        pkgs[name] = {"base": essential == "yes" or priority == "required",
                      "depends": [c for c in (pre + "," + dep).split(",") if c.strip()]}
        for p in provides.split(","):
            p = re.sub(r"\(.*?\)", "", p).strip()
            if p:
                providers.setdefault(p, []).append(name)
    return pkgs, providers


def covered_packages(listed):
    """The listed packages, what they pull in, and what every Debian system has."""
    pkgs, providers = installed_packages()
    covered = {n for n, p in pkgs.items() if p["base"]}
    todo = list(listed)
    while todo:
        name = todo.pop()
        if name in covered and name not in listed:
            continue
        covered.add(name)
        for clause in pkgs.get(name, {}).get("depends", []):
            first = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", clause.split("|")[0]).strip()
            first = first.split(":")[0]
            if first in pkgs:
                dep = first
            elif first in providers:
                dep = providers[first][0]
            else:
                continue
            if dep not in covered:
                todo.append(dep)
    return covered


def setup_list(source):
    out = subprocess.run(["bash", os.path.join(source, "scripts", "setup.sh"), "--list"],
                         capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.split():
        sys.exit("scripts/setup.sh --list did not list its packages: " + out.stderr.strip())
    return out.stdout.split()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source = os.path.abspath(sys.argv[1])
    listed = setup_list(source)
    covered = covered_packages(listed)
    local = local_modules(source)
    stdlib = set(sys.stdlib_module_names) | {"__future__"}

    modules, programs = {}, {}  # name -> first "file:line" that needs it
    for path in tree_files(source):
        rel = os.path.relpath(path, source)
        is_py, is_sh = path.endswith(".py"), path.endswith(".sh")
        interp = shebang(path)
        if interp and (is_py or is_sh or os.access(path, os.X_OK)):
            for p in interp:
                programs.setdefault(p, rel + ":1")
            is_py = is_py or "python" in interp[-1]
            is_sh = is_sh or os.path.basename(interp[-1]) in ("sh", "bash")
        if not (is_py or is_sh):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if is_py:
            mods, progs = python_uses(rel, text)
            for m, line in mods:
                if m not in stdlib and m not in local:
                    modules.setdefault(m, "%s:%d" % (rel, line))
        else:
            progs = [(p, 0) for p in shell_programs(text)]
        for p, line in progs:
            programs.setdefault(p, "%s:%d" % (rel, line) if line else rel)

    problems, seen, located = [], [], []  # located: (kind, name, where, path)
    for m, where in sorted(modules.items()):
        found = importlib.util.find_spec(m)
        if found is None:
            problems.append("%s: Python module %s is not installed for %s" %
                            (where, m, sys.executable))
            continue
        origin = found.origin if found.origin not in (None, "namespace") else \
            next(iter(found.submodule_search_locations or []), None)
        if origin not in (None, "built-in", "frozen"):
            located.append(("Python module", m, where, origin))
    for p, where in sorted(programs.items()):
        path = p if p.startswith("/") else shutil.which(p, path=SYSTEM_PATH)
        if path is None or not os.path.exists(path):
            problems.append("%s: program %s is not installed in %s" % (where, p, SYSTEM_PATH))
        else:
            located.append(("program", p, where, path))
    owners = dpkg_owners([path for _, _, _, path in located])
    for kind, name, where, path in located:
        pkg = owners[path]
        seen.append("%s %s: %s" % (kind, name, pkg))
        if pkg is None:
            problems.append("%s: %s %s (%s) comes from no Debian package" %
                            (where, kind, name, path))
        elif pkg not in covered:
            problems.append("%s: %s %s is in Debian package %s, which scripts/setup.sh does "
                            "not install" % (where, kind, name, pkg))
    print("checked %d modules and %d programs against scripts/setup.sh (%d packages listed)"
          % (len(modules), len(programs), len(listed)))
    for s in seen:
        print("  " + s)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
