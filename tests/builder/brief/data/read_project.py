# Reads a built project document as Python's own json module does and prints its top-level keys
# and a few values, one JSON line.
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
print(json.dumps({"keys": list(doc), "tags": [t["name"] for t in doc["tags"]],
                  "retentive": sorted({type(t.get("retentive")).__name__ for t in doc["tags"]}),
                  "scan": doc["logic_scan_ms"], "grid": doc["screen_grid"]}))
