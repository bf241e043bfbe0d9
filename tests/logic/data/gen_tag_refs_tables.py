#!/usr/bin/python3
"""Writes the tag reference tables the C++ tests compare against:

- token_match_cases.json: rows of (text, name, new name) with python3's re results for the
  whole-token search, the literal replace and the assignment test, once with the boundary
  patterns as written ("strict") and once with the right boundary that also ends a name at a
  ":" of ":=" ("mended", the rule the studio uses);
- tag_refs_project.json and tag_refs_project_renamed.json: a project with Motor used in a push
  button, a trend curve, a raw ST action, a ladder coil, a recipe, data-log decimals, the
  navigation tag, the IO Diagnosis watch list and a bit tag, before and after renaming Motor to
  Pump, with the edits made here by hand, key by key, and saved as the project file is saved
  (json.dump, indent=2, ensure_ascii=True).

Run from anywhere with /usr/bin/python3; the output is deterministic.
"""
import copy
import json
import os
import re

LEFT = r"(?<![A-Za-z0-9_.:])"
RIGHT_STRICT = r"(?![A-Za-z0-9_.:])"
RIGHT_MENDED = r"(?![A-Za-z0-9_.]|:(?!=))"

CASES = [
    ("Motor2 := 1", "Motor", "Pump"),
    ("Motor2 := Motor;", "Motor", "Pump"),
    ("Motor := Motor2;", "Motor", "Pump"),
    ("Tank1.Level := 5", "Tank1", "T"),
    ("Tank1.Level := 5", "Level", "L"),
    ("Tank1.Level := 5", "Tank1.Level", "Tank2.Level"),
    ("Dev1:Motor := 1", "Motor", "Pump"),
    ("Dev1:Motor := 1", "Dev1", "Dev2"),
    ("Dev1:Motor := 1", "Dev1:Motor", "Dev2:Motor"),
    ("Arr[3] := 1", "Arr", "Vec"),
    ("motor := 1", "Motor", "Pump"),
    ("x := A[1] + 2", "A[1]", "B[2]"),
    ("x := A11 + 2", "A[1]", "B"),
    ("z := x+y;", "x+y", "w"),
    ("z := xzy + x.y;", "x.y", "w"),
    ("q := a.b+c", "a.b+c", "n"),
    ("Motor := Motor2 + Motor; Dev:Motor", "Motor", "Pump"),
    ("Motor := 1;", "Motor", r"P\1"),
    ("Motor := 1;", "Motor", r"\g<0>x"),
    ("Motor := 1;", "Motor", "a\\b\\\\c"),
    ("", "Motor", "Pump"),
    ("Motor := 1", "", "Pump"),
    ("Motor:=1", "Motor", "Pump"),
    ("X := Y;Motor:=2", "Motor", "Pump"),
    ("a:=Motor", "Motor", "Pump"),
    ("a:=Motor;", "a", "b"),
    ("Dev1:Motor:=1", "Dev1:Motor", "D:M"),
    ("Dev1:Motor:=1", "Motor", "Pump"),
    ("Motor:= 1", "Motor", "Pump"),
    ("Motor::=1", "Motor", "Pump"),
    ("Motor: =1", "Motor", "Pump"),
    ("Motor\n:= 1", "Motor", "Pump"),
    ("x := 1;\n  Motor   := 2", "Motor", "Pump"),
    ("Motor\t:= 1", "Motor", "Pump"),
    ("Motor\r:= 1", "Motor", "Pump"),
    ("Motor\u00a0:= 1", "Motor", "Pump"),
    ("Motor\u2003:= 1", "Motor", "Pump"),
    ("\u00c4Motor\u00e4 := 1", "Motor", "Pump"),
    ("Motor => out", "Motor", "Pump"),
    ("IF Motor = 1 THEN", "Motor", "Pump"),
    ("IF Motor THEN Motor := FALSE; END_IF", "Motor", "Pump"),
    ("(* Motor := 1 *)", "Motor", "Pump"),
    ("aaa aa aa", "aa", "b"),
    ("a.a.a a.a", "a.a", "x"),
    ("Motor.Speed := Motor", "Motor", "Pump"),
    ("_Motor Motor_ Motor", "Motor", "Pump"),
    ("CALL(Motor,Motor)", "Motor", "M"),
    ("Motor", "Motor", ""),
    ("Motor Motor", "Motor", "Motor Motor"),
    ("M\u00f6tor := 1; M\u00f6tor2", "M\u00f6tor", "Pumpe"),
    ("Motor:", "Motor", "Pump"),
    ("Motor:x", "Motor", "Pump"),
    ("Motor.", "Motor", "Pump"),
    ("x := 1\nMotor := 2\ny := Motor", "Motor", "Pump"),
]


def run(right, text, name, new):
    if not text or not name:
        return {"found": False, "replaced": text, "writes": False}
    pat = re.compile(LEFT + re.escape(name) + right)
    wpat = re.compile(LEFT + re.escape(name) + right + r"\s*:=")
    return {
        "found": pat.search(text) is not None,
        "replaced": pat.sub(lambda m: new, text),
        "writes": any(wpat.search(line) for line in text.split("\n")),
    }


def token_table():
    rows = []
    for text, name, new in CASES:
        rows.append({"text": text, "name": name, "new": new,
                     "strict": run(RIGHT_STRICT, text, name, new), "mended": run(RIGHT_MENDED, text, name, new)})
    return rows


def project():
    return {
        "format": "velquor", "version": 3,
        "screens": [{
            "screen_id": "s1", "name": "Main", "zoom": 1.5,
            "canvas": {"widgets": [
                {"type": "PushButton", "widget_id": "w1", "label": "Start", "tag_name": "Motor",
                 "color_tag": "Lamp", "x": 10, "y": 20},
                {"type": "TrendChart", "widget_id": "w2", "label": "", "curves": [
                    {"label": "", "tag_name": "Motor", "color": "#ff0000"},
                    {"label": "Flow", "tag_name": "Flow"}, "not a curve"]},
                {"type": "NumericDisplay", "widget_id": "w3", "tag_name": "Motor2", "visibility_tag": " Motor"},
            ], "background": "#fff"},
        }],
        "sequences": [{
            "sequence_id": 7, "name": "Fill", "watch_tags": [], "step_overrides": [
                {"trigger": {"tag1": "Motor", "raw_st": "Motor > 1"}}],
            "steps": [{"step_number": 10, "on_activate": [
                {"tag1": "", "tag2": "", "raw_st": "Motor := Motor2 + Motor;"}],
                "transitions": [{"terms": [{"tag1": "Level", "raw_st": "Motor > 2"}]}]}],
        }],
        "ladder_routines": [{
            "ladder_id": 3, "name": "Main Ladder", "rungs": [
                {"comment": "Motor starts", "condition": {"type": "contact", "tag": "Start"},
                 "outputs": [{"type": "coil", "tag": "Motor", "op": "OTE"},
                             {"type": "timer", "tag": "Motor"}]}]}],
        "recipes": [{"recipe_id": 1, "name": "Batch", "tags": ["Speed", "Motor"], "tag_descriptions": {}}],
        "data_logging_configs": [{"data_log_id": 2, "name": "Log", "tags": [],
                                  "tag_decimals": {"Motor": 2, "Level": 1}}],
        "tags": [
            {"name": "Pump", "data_type": "INT", "address": "40001"},
            {"name": "Motor_Run", "data_type": "BOOL", "bit_of_tag": "Motor", "bit_index": 0},
            {"name": "Other_Bit", "data_type": "BOOL", "bit_of_tag": "Motor2", "bit_index": 1},
        ],
        "screen_nav_tag": "Motor",
        "io_diag_watch": ["Motor", "B", "Motor"],
        "opcua_server": {"tags": ["Motor"]},
    }


def renamed(p):
    r = copy.deepcopy(p)
    widgets = r["screens"][0]["canvas"]["widgets"]
    widgets[0]["tag_name"] = "Pump"
    widgets[1]["curves"][0]["tag_name"] = "Pump"
    r["sequences"][0]["steps"][0]["on_activate"][0]["raw_st"] = "Pump := Motor2 + Pump;"
    r["ladder_routines"][0]["rungs"][0]["outputs"][0]["tag"] = "Pump"
    r["recipes"][0]["tags"][1] = "Pump"
    decimals = r["data_logging_configs"][0]["tag_decimals"]
    decimals["Pump"] = decimals.pop("Motor")
    r["tags"][1]["bit_of_tag"] = "Pump"
    r["screen_nav_tag"] = "Pump"
    r["io_diag_watch"][0] = "Pump"
    r["io_diag_watch"][2] = "Pump"
    return r


def write(path, obj):
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(obj, indent=2, ensure_ascii=True))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(here, "token_match_cases.json"), token_table())
    p = project()
    write(os.path.join(here, "tag_refs_project.json"), p)
    write(os.path.join(here, "tag_refs_project_renamed.json"), renamed(p))


if __name__ == "__main__":
    main()
