#!/usr/bin/env python3
"""picture_overlay.py <project.hmi>: adds to a copy of the demo project what the manual's pictures
of the task dialogs show and the demo itself does without: an alarm banner, a Data Exchange
device with its byte map, a data log, groups and users. The shipped demo is never changed, and
security stays off so that Run mode needs no login."""
import hashlib
import json
import secrets
import sys

path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    project = json.load(f)

overview = project["screens"][0]["canvas"]["widgets"]
overview.append({
    "type": "AlarmBannerWidget", "widget_id": "manual0alarm0banner", "group_id": "",
    "x": 210.0, "y": 325.0, "w": 350.0, "h": 90.0, "tag_name": "", "tag_min": 0.0, "tag_max": 100.0,
    "label": "Alarms", "font_family": "Tahoma", "font_size": 10, "font_bold": False, "font_italic": False,
    "text_color": "#1e2d4a", "visibility_enabled": True, "visibility_tag": "", "visibility_invert": False,
    "rotation": 0.0, "allowed_groups": [], "auth_mode": "Hidden",
    "alarms": [
        {"tag": "Tank1_HighAlarm", "condition": "1", "message": "Tank 1 level high", "priority": "High", "group": "Process"},
        {"tag": "Pump1_Running", "condition": "0", "message": "Pump 1 stopped", "priority": "Low", "group": "Process"},
    ],
    "color_active": "#c53030", "color_idle": "#334155", "display_mode": "Popup", "max_log_entries": 200,
    "column_widths": [130, 220, 100, 100, 100, 100], "config_column_widths": [], "active_message_out_tag": "",
})
# A lower limit, so the level alarm comes and goes while the picture of the alarm list is taken.
for tag in project["tags"]:
    if tag["name"] == "Tank1_HighLimit":
        tag["initial_value"] = "40.0"

project["device_io_modules"] = [{
    "device_id": "dev_manual_rio", "name": "Tank Farm RIO", "protocol": "modbus_tcp", "enabled": True,
    "interface": "Ethernet", "poll_interval_ms": 500,
    "connection": {"host": "127.0.0.1", "port": 502, "unit_id": 1},
    "process_bytes": [
        {"name": "Level_Raw", "offset": 0, "length": 1, "data_type": "INT", "register_kind": "Input Register",
         "direction": "Read", "description": "Tank 1 level, 0-27648"},
        {"name": "Pump_Cmd", "offset": 0, "length": 1, "data_type": "BOOL", "register_kind": "Coil",
         "direction": "Write", "description": "Pump 1 run command"},
        {"name": "Setpoint", "offset": 10, "length": 1, "data_type": "INT", "register_kind": "Holding Register",
         "direction": "Read/Write", "description": "Level setpoint"},
    ],
    "config_bytes": [],
}]

project["data_logging_configs"] = [{
    "data_log_id": 1, "name": "Tank Log", "enabled": True, "log_trigger_tag": "_1Hz_Flasher",
    "tags": ["Tank1_Level", "Tank1_Temp", "Line_Speed"],
    "tag_descriptions": {"Tank1_Level": "Level (%)", "Tank1_Temp": "Temperature (C)"},
    "tag_decimals": {"Tank1_Level": 1, "Tank1_Temp": 1},
}]

salt = secrets.token_bytes(16)
project["security"] = {
    "enabled": False, "groups": ["Operator", "Supervisor", "Admin"],
    "users": [
        {"username": "operator", "password_hash": "", "salt": "", "group": "Operator", "enabled": True},
        # A password nobody knows, so that the picture shows a user whose password is set.
        {"username": "supervisor", "password_hash": hashlib.pbkdf2_hmac(
            "sha256", secrets.token_hex(16).encode(), salt, 100000).hex(), "salt": salt.hex(),
         "group": "Supervisor", "enabled": True},
    ],
}

with open(path, "w", encoding="utf-8") as f:
    json.dump(project, f, indent=1)
