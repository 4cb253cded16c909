#!/usr/bin/python3
"""The statement checker on two small traces: a sound one passes; in a faulty one each kind of
fault (unknown column, unknown table, syntax error, unknown procedure) is named."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..")
checker = os.path.join(root, "scripts", "check-sql-trace.py")
data = os.path.join(root, "tests", "data", "sql_trace")


def run(name):
    p = subprocess.run([sys.executable, checker, os.path.join(data, name)], capture_output=True, text=True)
    return p.returncode, p.stdout


failures = []
rc, out = run("good.log")
if rc != 0 or "0 problem(s)" not in out or "5 statement(s) parsed" not in out:
    failures.append("the sound trace was refused:\n" + out)
rc, out = run("bad.log")
if rc != 1:
    failures.append("the faulty trace passed:\n" + out)
for expected in ("unknown column tidd", "unknown table sNo_Such", "syntax:", "unknown procedure NoSuchProcedure"):
    if expected not in out:
        failures.append("not found: " + expected + "\n" + out)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
