#!/usr/bin/python3
"""Writes udt_patterns.json: the UDT layer's patterns as python3's re runs them (the name check,
the instance-array element name and the whole-token type rename), so the C++ tests can compare
their matchers row by row.

Run from anywhere with /usr/bin/python3; the output is deterministic.
"""
import json
import os
import re

IDENT_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
ARRAY_INSTANCE_RE = re.compile(r"^(.+)\[(\d+)\]$")

NAMES = [
    "", "Motor", "_x", "x1", "1x", "Motor_UDT", "Motor UDT", "Motor\n", "Motor\n\n", "\nMotor", "Mötor", "M-1",
    "ARRAY", "a" * 40, "_", "__9", "Motor.Speed", "Pump[2]", "Pump[2]\n", "X\t",
]
INSTANCES = [
    "", "Pump[2]", "Pump[02]", "Pump[]", "[2]", "a[1][2]", "Pump[2].Speed", "Pump[x]", "Pump[-1]", "Pump[2]\n",
    "Pump[\u0663]", "Pump[2] ", "P[1]]", "Grid[0][10]", "Motor1", "Ω[7]",
]
TOKENS = [
    ({"Motor": "Drive"}, "Motor"),
    ({"Motor": "Drive"}, "ARRAY[0..3] OF Motor"),
    ({"Motor": "Drive"}, "Motor_Ext"),
    ({"Motor": "Drive"}, "MyMotor"),
    ({"Motor": "Drive"}, "motor"),
    ({"Motor": "Drive"}, "Motor Motor,Motor;Motor1 1Motor"),
    ({"Motor": "Drive"}, "ÄMotorä"),
    ({"A": "B", "B": "A"}, "A B AB BA A.B"),
    ({"A": "B", "B": "C"}, "ARRAY[0..1] OF A; B"),
    ({"Mot": "X", "Motor": "Y"}, "Mot Motor Motors"),
    ({"A.B": "C"}, "A.B AxB"),
    ({"M_1": "N"}, "M_1 M_12 _M_1"),
]


def token_sub(renames, text):
    olds = sorted(renames, key=len, reverse=True)
    pattern = "(?<![A-Za-z0-9_])(?:" + "|".join(re.escape(o) for o in olds) + ")(?![A-Za-z0-9_])"
    return re.sub(pattern, lambda m: renames[m.group(0)], text)


def main():
    out = {
        "ident": [[n, IDENT_RE.match(n) is not None] for n in NAMES],
        "array_instance": [[n, (m.group(1) if (m := ARRAY_INSTANCE_RE.match(n)) else None)] for n in INSTANCES],
        "tokens": [[r, t, token_sub(r, t)] for r, t in TOKENS],
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "udt_patterns.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
