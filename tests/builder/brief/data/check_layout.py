"""Prints "ok" when a JSON file holds exactly json.dumps(value, indent=N, ensure_ascii=True) of its
own value, else the first place where it does not."""
import json
import sys

path, indent = sys.argv[1], int(sys.argv[2])
with open(path, encoding="utf-8", newline="") as f:
    text = f.read()
want = json.dumps(json.loads(text), indent=indent, ensure_ascii=True)
if text == want:
    print("ok")
else:
    at = next((i for i, (a, b) in enumerate(zip(text, want)) if a != b), min(len(text), len(want)))
    print("differs at %d: %r / %r" % (at, text[at:at + 40], want[at:at + 40]))
