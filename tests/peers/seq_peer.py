#!/usr/bin/env python3
"""python3 as the reference of the sequence editors' tests.

  seq_peer.py same PATH TEXT    prints "same" when the JSON file at PATH holds exactly the value
                                of TEXT, key order included, else what python3 read
  seq_peer.py firstline         prints, one JSON line per case, [text, first line] for a table
                                of texts cut at str.splitlines() boundaries
Run it with /usr/bin/python3.
"""
import json
import sys


def first_line(text):
    lines = text.splitlines()
    return lines[0] if lines else ""


def main(argv):
    if argv[1] == "same":
        with open(argv[2], encoding="utf-8") as f:
            got = json.load(f)
        want = json.loads(argv[3])
        # json.dumps keeps insertion order, so equal dumps mean equal values in equal key order.
        sys.stdout.write("same" if json.dumps(got) == json.dumps(want) else json.dumps(got))
    elif argv[1] == "firstline":
        breaks = ["\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029"]
        others = ["\t", "\x1f", "\u00a0", "\u2027", "\u200b"]
        cases = ["", "plain", "\nlead", "tail\n", "a\tb"]
        cases += ["X" + b + "Y" for b in breaks]
        cases += ["X" + o + "Y" for o in others]
        for text in cases:
            sys.stdout.write(json.dumps([text, first_line(text)]) + "\n")
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
