#!/usr/bin/env python3
"""python3's json module as the judge of the AI Project Builder's requests.

  builder_request_check.py CONSTANTS BODY...

CONSTANTS is a JSON file {"system": SYSTEM_BLOCKS, "tools": TOOLS}; each BODY a request body as it
went over the wire. Checks that every body holds, byte for byte, json.dumps of the constants in the
client's wire form (separators "," and ":", non-ASCII as is) under "system" and "tools", that the
catalogue has the 25 tools in their fixed order and that the system text is the frozen one. Prints
"ok" or the first fault. Run it with /usr/bin/python3.
"""
import json
import sys

NAMES = [
    "project_summary", "get_brief", "get_todo", "list_tags", "get_routine", "get_screen",
    "widget_properties", "add_tags", "add_tag_table", "add_device", "add_sql_connection",
    "write_routine", "delete_sequence", "set_sequence", "simulate", "set_screen_widgets",
    "add_screen", "render_screen", "view_attachment", "add_recipe", "add_data_log",
    "regenerate_alarms", "mark_todo", "ask_user", "finish",
]


def wire(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def check(constants, raw):
    body = json.loads(raw)
    keys = list(body)
    want = ["model", "max_tokens", "system", "tools", "messages", "thinking", "output_config", "cache_control"]
    if keys != want:
        return "keys %r" % keys
    text = raw.decode("utf-8")
    for key in ("system", "tools"):
        expected = '"%s":%s,' % (key, wire(constants[key]))
        if expected not in text:
            return "%s is not json.dumps of the constant" % key
        if wire(body[key]) != wire(constants[key]):
            return "%s differs from the constant" % key
    names = [t["name"] for t in body["tools"]]
    if names != NAMES:
        return "tool names %r" % names
    for t in body["tools"]:
        if list(t) != ["name", "description", "input_schema"]:
            return "keys of %s: %r" % (t["name"], list(t))
        if list(t["input_schema"]) != ["type", "properties", "required"]:
            return "schema keys of %s: %r" % (t["name"], list(t["input_schema"]))
    system = body["system"]
    if len(system) != 1 or system[0].get("type") != "text" or system[0].get("cache_control") != {"type": "ephemeral"}:
        return "system block %r" % [{k: v for k, v in b.items() if k != "text"} for b in system]
    s = system[0]["text"]
    if len(s) != 5693 or s.count("\n") != 34 or not s.endswith("\n"):
        return "system text of %d characters, %d line feeds" % (len(s), s.count("\n"))
    if body["cache_control"] != {"type": "ephemeral"}:
        return "top-level cache_control %r" % body["cache_control"]
    return None


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        constants = json.load(f)
    first = None
    for path in argv[2:]:
        with open(path, "rb") as f:
            raw = f.read()
        fault = check(constants, raw)
        if fault:
            print("%s: %s" % (path, fault))
            return 0
        body = json.loads(raw)
        prefix = (wire(body["system"]), wire(body["tools"]))
        if first is None:
            first = prefix
        elif prefix != first:
            print("%s: system or tools differ from the first request" % path)
            return 0
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
