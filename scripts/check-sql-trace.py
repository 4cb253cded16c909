#!/usr/bin/python3
"""Checks the statement shapes of SqlTrace files against T-SQL and the ERP schema.

Usage: scripts/check-sql-trace.py [--schema db/schema_sqlserver.sql] TRACE_DIR_OR_FILE...

Each trace line is "kind<TAB>shape" (literals already replaced by '?' and ?). Every distinct
shape is split into its statements (the product joins a page's statements with carriage
returns), each statement is parsed with sqlglot's tsql dialect, and every table and column it
names must exist in the schema script. Exit status 1 on a syntax error or an unknown name.

sqlglot (Debian python3-sqlglot) lacks a few T-SQL forms the product sends; they are read here
instead of being changed in the product: EXEC with positional arguments, a statement that runs
on past a carriage return (the pieces are joined again until they parse), and the select-list
alias "name = expr". A backslash inside a literal never reaches it: the trace has replaced
every literal.
"""
import argparse
import os
import re
import sys

try:
    import sqlglot
    from sqlglot import exp
except ImportError:  # pragma: no cover - the test command installs it
    sys.stderr.write("check-sql-trace: python3-sqlglot is not installed (apt-get install python3-sqlglot)\n")
    sys.exit(2)

SYSTEM_SCHEMAS = {"sys", "information_schema"}


def read_schema(path):
    text = open(path, encoding="utf-8").read()
    tables = {}
    for m in re.finditer(r"CREATE TABLE dbo\.(\w+) \((.*?)\n\);", text, re.S):
        cols = {c.lower() for c in re.findall(r"^\s*\[(\w+)\]", m.group(2), re.M)}
        tables[m.group(1).lower()] = cols
    procs = {p.lower() for p in re.findall(r"CREATE PROCEDURE dbo\.(\w+)", text)}
    return tables, procs


def unescape(shape):
    out = []
    i = 0
    while i < len(shape):
        c = shape[i]
        if c == "\\" and i + 1 < len(shape):
            n = shape[i + 1]
            out.append({"r": "\r", "n": "\n", "\\": "\\"}.get(n, "\\" + n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def trace_files(paths):
    for p in paths:
        if os.path.isdir(p):
            for root, _, files in os.walk(p):
                for f in sorted(files):
                    if f.startswith("sql-trace-") and f.endswith(".log"):
                        yield os.path.join(root, f)
        elif os.path.exists(p):
            yield p


EXEC_RE = re.compile(
    r"^\s*EXEC(?:UTE)?\s+(?:dbo\.)?(\w+)((?:\s+(?:@\w+\s*=\s*)?(?:N?'\?'|\?|NULL|@\w+)"
    r"(?:\s*,\s*(?:@\w+\s*=\s*)?(?:N?'\?'|\?|NULL|@\w+))*)?)\s*;?\s*$",
    re.I | re.S,
)


class Checker:
    def __init__(self, tables, procs):
        self.tables = tables
        self.procs = procs
        self.problems = []
        self.statements = 0

    def problem(self, shape, what):
        self.problems.append((what, shape))

    def parse_one(self, text):
        """The statement's tree, or raises ParseError."""
        trees = sqlglot.parse(text, read="tsql", error_level=sqlglot.ErrorLevel.RAISE)
        return [t for t in trees if t is not None]

    def check_exec(self, piece, shape):
        m = EXEC_RE.match(piece)
        if not m:
            return False
        self.statements += 1
        if m.group(1).lower() not in self.procs:
            self.problem(shape, "unknown procedure " + m.group(1))
        return True

    def check_names(self, tree, shape):
        named = {}
        aliases = set()
        for t in tree.find_all(exp.Table):
            db = (t.args.get("db").name if t.args.get("db") is not None else "").lower()
            name = t.name.lower()
            if db in SYSTEM_SCHEMAS or name.startswith("#") or not name:
                continue
            if name not in self.tables:
                self.problem(shape, "unknown table " + t.name)
                continue
            named[name] = self.tables[name]
            if t.alias:
                aliases.add(t.alias.lower())
        for a in tree.find_all(exp.Alias):
            aliases.add(a.alias.lower())
        # T-SQL's "SELECT name = expr": sqlglot reads it as a comparison, the name as a column.
        for sel in tree.find_all(exp.Select):
            for e in sel.expressions:
                if isinstance(e, exp.EQ) and isinstance(e.this, exp.Column) and not e.this.table:
                    aliases.add(e.this.name.lower())
        if not named:
            return
        known = set().union(*named.values())
        columns = [c.name for c in tree.find_all(exp.Column)]
        # INSERT INTO t(a, b): the column list is a schema of identifiers.
        for s in tree.find_all(exp.Schema):
            columns += [e.name for e in s.expressions if isinstance(e, exp.Identifier)]
        for col in columns:
            low = col.lower()
            if not low or low == "*" or low in aliases or low in known:
                continue
            self.problem(shape, "unknown column " + col + " (tables " + ", ".join(sorted(named)) + ")")

    def check_shape(self, shape):
        text = unescape(shape)
        pieces = [p for p in re.split(r"\r\n?|\n", text)]
        i = 0
        while i < len(pieces):
            if not pieces[i].strip() or pieces[i].strip() == "--":
                i += 1
                continue
            if self.check_exec(pieces[i], shape):
                i += 1
                continue
            # A statement may run on past a line break: join the next pieces until it parses.
            error = None
            for j in range(i, len(pieces)):
                candidate = "\n".join(pieces[i : j + 1])
                try:
                    trees = self.parse_one(candidate)
                except sqlglot.errors.ParseError as e:
                    error = e
                    continue
                except sqlglot.errors.TokenError as e:
                    error = e
                    continue
                # The joined text must parse as one statement, or each piece is one of its own.
                if j > i and len(trees) > 1:
                    error = "pieces parse only as several statements"
                    continue
                for tree in trees:
                    self.statements += 1
                    self.check_names(tree, shape)
                i = j + 1
                error = None
                break
            if error is not None:
                first = str(error).splitlines()[0] if str(error) else "parse error"
                self.problem(shape, "syntax: " + first)
                return


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--schema", default=os.path.join(here, "..", "db", "schema_sqlserver.sql"))
    ap.add_argument("paths", nargs="+")
    args = ap.parse_args()
    tables, procs = read_schema(args.schema)
    shapes = set()
    lines = 0
    for f in trace_files(args.paths):
        with open(f, encoding="utf-8", errors="replace") as fh:
            for line in fh:
                line = line.rstrip("\n")
                if "\t" not in line:
                    continue
                lines += 1
                shapes.add(line.split("\t", 1)[1])
    if lines == 0:
        print("check-sql-trace: no trace lines found in " + " ".join(args.paths))
        return 1
    checker = Checker(tables, procs)
    for shape in sorted(shapes):
        checker.check_shape(shape)
    seen = set()
    for what, shape in checker.problems:
        if (what, shape) in seen:
            continue
        seen.add((what, shape))
        print("check-sql-trace: " + what + "\n    " + shape[:600])
    print(
        "check-sql-trace: %d trace line(s), %d distinct shape(s), %d statement(s) parsed, %d problem(s)"
        % (lines, len(shapes), checker.statements, len(seen))
    )
    return 1 if seen else 0


if __name__ == "__main__":
    sys.exit(main())
