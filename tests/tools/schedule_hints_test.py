#!/usr/bin/env python3
"""Every scheduling hint names a test of the suite and reaches it: a hint left behind by a renamed
or removed test would quietly stop scheduling anything.
Usage: schedule_hints_test.py <hints file> <build folder> <ctest>"""
import json
import re
import subprocess
import sys

hints_file, build, ctest = sys.argv[1], sys.argv[2], sys.argv[3]
hints = []
for number, line in enumerate(open(hints_file, encoding="utf-8"), 1):
    line = line.rstrip("\n")
    if not line.strip() or line.startswith("#"):
        continue
    # A name runs to the end of the line: a value-parameterized test's holds blanks ("  # GetParam() = ...").
    match = re.fullmatch(r"([A-Z_]+) ([0-9]+) (\S.*)", line)
    if not match:
        sys.exit(f"{hints_file}:{number}: not '<PROPERTY> <value> <test name>': {line!r}")
    hints.append((number, match.group(1), int(match.group(2)), match.group(3)))

listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
tests = {}
for test in json.loads(listing.stdout)["tests"]:
    tests[test["name"]] = {p["name"]: p["value"] for p in test.get("properties", [])}

faults = []
for number, prop, value, name in hints:
    if name not in tests:
        faults.append(f"{hints_file}:{number}: {name} is no test of the suite")
    elif tests[name].get(prop) != value:
        faults.append(f"{hints_file}:{number}: {name} has {prop} {tests[name].get(prop)!r}, not {value}")
print(f"{len(hints)} hints, {len(faults)} faults")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
