#!/usr/bin/env python3
"""python3's json module as the reference for bundle files.

  json_peer.py dump PATH         prints json.dumps(json.load(PATH), indent=2, ensure_ascii=True)
  json_peer.py dump1 PATH        the same with indent=1 (the AI cost ledger's form)
  json_peer.py write PATH TEXT   parses TEXT and writes it to PATH with json.dump(indent=2)
Run it with /usr/bin/python3.
"""
import json
import sys


def main(argv):
    if argv[1] == "dump":
        with open(argv[2], encoding="utf-8") as f:
            sys.stdout.write(json.dumps(json.load(f), indent=2, ensure_ascii=True))
    elif argv[1] == "dump1":
        with open(argv[2], encoding="utf-8") as f:
            sys.stdout.write(json.dumps(json.load(f), indent=1, ensure_ascii=True))
    elif argv[1] == "write":
        with open(argv[2], "w", encoding="utf-8") as f:
            json.dump(json.loads(argv[3]), f, indent=2)
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
