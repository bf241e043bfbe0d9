"""Python's side of the project file round trips.

Usage: project_peer.py redump INPUT OUTPUT   reads a project file with json.load and writes it back
                                             with json.dumps(indent=2, ensure_ascii=True)
       project_peer.py write OUTPUT          writes a complete project document of its own
"""
import json
import math
import sys

KEYS = ["version", "saved_by_devtool_version", "screen_nav_tag", "screens", "masters", "dialogs", "tags",
        "security", "data_logging_configs", "io_diagnosis_watch", "recipes", "logic_routines", "logic_udt_defs",
        "logic_function_blocks", "logic_scan_ms", "logic_engine_enabled", "ladder_routines", "sequences", "reports",
        "data_transfers", "alarm_log_store", "custom_colors", "screen_grid", "plc_connection", "device_io_modules",
        "opcua_server", "web_viewer", "sql_connections", "sql_cell_access", "label_project_path", "label_project",
        "label_project_name"]

SYSTEM = [
    ("startup", "STARTUP", "// Runs ONCE when the Runtime starts (Run mode entered),\n"
                           "// before the first scan of Main. Use it to initialise tags/variables.\n"),
    ("shutdown", "SHUTDOWN", "// Runs ONCE when the Runtime exits (Run mode left, Exit Runtime,\n"
                             "// Reboot/Shutdown Device). Use it to put outputs in a safe state.\n"),
]
DEFAULT_SOURCE = "VAR\n\nEND_VAR\n\nVAR_IN_OUT\n\nEND_VAR\n\n"


def redump(src, dst):
    with open(src, encoding="ascii") as f:  # the file must be pure ASCII
        doc = json.load(f)
    if list(doc.keys()) != KEYS:
        raise SystemExit("keys differ: %r" % list(doc.keys()))
    with open(dst, "w", encoding="utf-8") as f:
        f.write(json.dumps(doc, indent=2, ensure_ascii=True))


def write(dst):
    routines = [{"routine_id": i + 2, "name": name, "is_main": False, "enabled": True,
                 "source": comment + "\n" + DEFAULT_SOURCE, "var_bindings": {}, "system_role": role}
                for i, (role, name, comment) in enumerate(SYSTEM)]
    doc = {
        "version": 3, "saved_by_devtool_version": "python", "screen_nav_tag": "Nav",
        "screens": [{"screen_id": 1, "name": "\u00c9cran \U0001F527", "canvas": {}, "master_id": None}],
        "masters": [], "dialogs": [],
        "tags": [{"name": "Flow", "description": "D\u00e9bit \u2192 m\u00b3/h", "limits": [math.nan, math.inf, -math.inf],
                  "scale": 1.0, "tiny": 1e-05, "huge": 1e16, "third": 1 / 3, "count": 12345678901234}],
        "security": {"enabled": False, "groups": [], "users": []},
        "data_logging_configs": [], "io_diagnosis_watch": [], "recipes": [], "logic_routines": routines,
        "logic_udt_defs": [], "logic_function_blocks": [], "logic_scan_ms": 50, "logic_engine_enabled": True,
        "ladder_routines": [], "sequences": [], "reports": [], "data_transfers": [],
        "alarm_log_store": {7: [{"message": "tab\there \"quoted\" back\\slash / solidus",
                                 "occurred_at": "2026-01-02 03:04:05", "active": True, "priority": "Med",
                                 "group": "", "ack": False}]},
        "custom_colors": ["#a0b0c0"],
        "screen_grid": {"zone_cols": 21, "zone_rows": 17, "zone_w": 35, "zone_h": 25, "auto_display_sizing": False,
                        "manual_scale": 1.0, "hmi_model_name": ""},
        "plc_connection": {}, "device_io_modules": [],
        "opcua_server": {"enabled": False, "port": 4840, "tags": []}, "web_viewer": {"enabled": False, "port": 8642},
        "sql_connections": {}, "sql_cell_access": [],
        "label_project_path": "", "label_project": None, "label_project_name": "",
    }
    with open(dst, "w", encoding="ascii") as f:
        f.write(json.dumps(doc, indent=2, ensure_ascii=True))


if __name__ == "__main__":
    if sys.argv[1] == "redump":
        redump(sys.argv[2], sys.argv[3])
    else:
        write(sys.argv[2])
