# Reads an exported project as written to disk and prints, per screen in file order, its key,
# size, name and widget types, so the test sees what a JSON reader outside the studio sees.
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    project = json.load(f)
for key, screen in project.items():
    types = ",".join(w["type"] for w in screen["widgets"])
    access = any(k in w for w in screen["widgets"] for k in ("allowed_groups", "auth_mode"))
    print(key, type(screen["canvas_width"]).__name__, screen["canvas_width"], screen["canvas_height"],
          screen["name"], types, "access" if access else "open")
