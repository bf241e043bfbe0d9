#!/usr/bin/python3
"""Writes udt_patterns.json: the UDT layer's patterns as python3's re runs them (the name check,
the instance-array element name, the whole-token type rename, and the Structured Text rewrites
after type and member renames), so the C++ tests can compare their matchers row by row.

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


# The Structured Text rewrites. The definitions are the new ones (after the renames below); the
# registry is their member -> nested UDT type (None for anything else), written out by hand.
ST_DEFS = [
    {"name": "Valve_T", "source": "TYPE Valve_T : STRUCT Opened : BOOL; Pos : INT; END_STRUCT END_TYPE"},
    {"name": "Motor_T",
     "source": "TYPE Motor_T : STRUCT Speed : REAL; Run : BOOL; Valves : ARRAY[0..2] OF Valve_T; END_STRUCT END_TYPE"},
    {"name": "Cell_T",
     "source": "TYPE Cell_T : STRUCT M : Motor_T; Ms : ARRAY[1..2] OF Motor_T; T : TON; END_STRUCT END_TYPE"},
    {"name": "Pair_T", "source": "TYPE Pair_T : STRUCT A : INT; B : INT; END_STRUCT END_TYPE"},
]
ST_REGISTRY = {
    "Valve_T": {"Opened": None, "Pos": None},
    "Motor_T": {"Speed": None, "Run": None, "Valves": "Valve_T"},
    "Cell_T": {"M": "Motor_T", "Ms": "Motor_T", "T": None},
    "Pair_T": {"A": None, "B": None},
}
ST_TYPE_RENAMES = {"Old_T": "Motor_T", "X_T": "Y_T", "Y_T": "X_T"}
ST_MEMBER_RENAMES = {"Motor_T": {"Spd": "Speed", "V": "Valves"}, "Valve_T": {"Open": "Opened"},
                     "Pair_T": {"A": "B", "B": "A"}}
ST_CORPUS = [
    "VAR\n  Motors : ARRAY[0..3] OF Motor_T;\nEND_VAR\nMotors[i].Spd := 1;",
    "VAR\n  M : Old_T;\n  C : Cell_T;\nEND_VAR\nM.Spd := M.V[2].Open;\nC.M.Spd := C.Ms[1].V[0].Open;\n"
    "// M.Spd in a comment\ns := 'M.Spd';",
    "VAR M : Old_T; END_VAR\nM.Spd := 1;",
    "VAR\n  Motor : Motor_T;\n  MyMotor : INT;\nEND_VAR\nOther.Motor.Spd := MyMotor.Spd + Motor2.Spd + Motor.Spd;",
    "CASE st OF\n  Idle: x := 1;\n  Run: Motor.Spd := 2;\nEND_CASE\nVAR\n  Motor : Motor_T;\nEND_VAR",
    "VAR\n  a, b : Motor_T;\n  P : Pair_T;\nEND_VAR\nP.A := P.B; a.Spd := 1;",
    "M1 : Old_T;\nM2 : ARRAY[1..4] OF Old_T;\nM3 : array [1..4] of Old_T;\nM4:Old_T;\nM5 : Old_TX;\n"
    "x := Old_T;\nQ : X_T; R : Y_T;\nk := 1; (* z :Old_T *)\nM2[1].Spd := M4.V[0].Open;",
    "VAR\n  Ms : ARRAY[0..1] OF Motor_T;\nEND_VAR\nMs[i][j].Spd := 1; Ms[a[1]].Spd := 2; Ms[i] . Spd := 3; "
    "Ms[i].Spd.x := 4; Ms.Spd := 5;",
    "VAR\n  Mot\u00f6r : Motor_T;\n  M : Motor_T;\nEND_VAR\nMot\u00f6r.Spd := 1; \u00c4M.Spd := 2; M.Spd := 3; _M.Spd := 4;",
    "VAR\n  Ms : ARRAY[0..1] OF Motor_T;\n  Cfg : Motor_T;\nEND_VAR\nMs[Cfg.Run].Spd := Cfg.Spd;",
    "VAR\n  M : INT;\nEND_VAR\nVAR\n  M : Motor_T;\nEND_VAR\nM.Spd := 1;",
    "VAR\n  x := 3;\n  T1 : TON;\n  C : Cell_T;\nEND_VAR\nT1.Q := x; C.T.Q := C.Ms[2].V[1].Open;",
    "\tM\t:\tMotor_T ;\r\nM.Spd:=1;\n\n   \n  Z : ARRAY [ 0 .. 1 ] OF\tOld_T;",
]

ST_VAR_RE = re.compile(r"^\s*([A-Za-z_]\w*)\s*:(?!=)\s*(?:(?i:ARRAY)\s*\[[^\]]*\]\s*(?i:OF)\s+)?([A-Za-z_]\w*)", re.M)
PATH_SEG_RE = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)((?:\[[^\]]*\])*)$")


def st_var_types(source):
    out = {}
    for m in ST_VAR_RE.finditer(source):
        out[m.group(1)] = m.group(2)
    return out


def rename_types_in_st(source, renames):
    # All renames in one pass: each occurrence is looked up once.
    renames = {o: n for o, n in renames.items() if o}
    if not renames:
        return source
    olds = sorted(renames, key=len, reverse=True)
    pattern = (r"(:(?!=)\s*(?:(?i:ARRAY)\s*\[[^\]]*\]\s*(?i:OF)\s+)?)(" + "|".join(re.escape(o) for o in olds) +
               r")(?![A-Za-z0-9_])")
    return re.sub(pattern, lambda m: m.group(1) + renames[m.group(2)], source)


def rename_member_path(type_name, path, member_renames):
    cur, out = type_name, []
    for seg in path.split("."):
        m = PATH_SEG_RE.match(seg) if cur is not None else None
        if m is None:
            out.append(seg)
            cur = None
            continue
        name = (member_renames.get(cur) or {}).get(m.group(1), m.group(1))
        out.append(name + m.group(2))
        cur = ST_REGISTRY.get(cur, {}).get(name)
    return ".".join(out)


def rename_members_in_st(text, var_types, member_renames):
    for var, typ in var_types.items():
        if typ not in ST_REGISTRY:
            continue
        pattern = r"(?<![\w.])" + re.escape(var) + r"((?:\[[^\]]*\])?)((?:\.[A-Za-z_]\w*(?:\[[^\]]*\])*)+)"
        text = re.sub(pattern, lambda m: var + m.group(1) + "." + rename_member_path(typ, m.group(2)[1:],
                                                                                      member_renames), text)
    return text


def st_row(source):
    typed = rename_types_in_st(source, ST_TYPE_RENAMES)
    var_types = st_var_types(typed)
    return {"source": source, "var_types": [[k, v] for k, v in st_var_types(source).items()], "typed": typed,
            "renamed": rename_members_in_st(typed, var_types, ST_MEMBER_RENAMES)}


def main():
    out = {
        "ident": [[n, IDENT_RE.match(n) is not None] for n in NAMES],
        "array_instance": [[n, (m.group(1) if (m := ARRAY_INSTANCE_RE.match(n)) else None)] for n in INSTANCES],
        "tokens": [[r, t, token_sub(r, t)] for r, t in TOKENS],
        "st": {"defs": ST_DEFS, "type_renames": ST_TYPE_RENAMES, "member_renames": ST_MEMBER_RENAMES,
               "rows": [st_row(s) for s in ST_CORPUS]},
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "udt_patterns.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
