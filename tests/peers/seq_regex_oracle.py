#!/usr/bin/env python3
"""python3's re as the reference for the sequence generator's token patterns.

  seq_regex_oracle.py --compare DUMP

DUMP holds one JSON object per line: {"pattern": NAME, "text": TEXT, "result": R}, where R is
what the studio's matcher gave. NAME is one of the anchored patterns (R is the match of
pattern.match(TEXT): null or {"span": [s, e], "groups": [...]}), one of the scanning patterns (R
is the list of those objects for pattern.finditer(TEXT)), or one of the identifier cleaners
(R is the cleaned text). Prints {"compared": N, "differences": D, "first": [...]} and exits 0.
Run it with /usr/bin/python3.
"""
import json
import re
import sys

TAG = r"[A-Za-z_][A-Za-z0-9_]*(?::[A-Za-z_][A-Za-z0-9_]*)?(?:\.[A-Za-z_][A-Za-z0-9_]*)*"
FLAGS = re.ASCII

ANCHORED = {
    "LITERAL_RE": re.compile(r"^(TRUE|FALSE|-?\d+(\.\d+)?|T#\w+|'.*')$", FLAGS | re.IGNORECASE),
    "ARRAY_ELEMENT_RE": re.compile(r"^(.+)\[(\d+)\]$", FLAGS),
    "INDIRECT_RE": re.compile(r"^(.+?)\s*\[\s*(" + TAG + r")\s*\]$", FLAGS),
}
SCANNING = {
    "IDENT_RE": re.compile(TAG + r"(?:\[\d+\])?", FLAGS),
    "RAW_TOKEN_RE": re.compile(
        r"(?P<indirect>" + TAG + r"\s*\[\s*" + TAG + r"\s*\])|(?P<plain>" + TAG + r"(?:\s*\[\s*\d+\s*\])?)", FLAGS),
    "RAW_MASTER_RE": re.compile(
        r"(?P<write_lhs>" + TAG + r"\s*\[\s*" + TAG + r"\s*\])\s*:=\s*(?P<write_rhs>[^;]*);"
        r"|(?P<indirect>" + TAG + r"\s*\[\s*" + TAG + r"\s*\])|(?P<plain>" + TAG + r"(?:\s*\[\s*\d+\s*\])?)", FLAGS),
}


def sanitize_name(name):
    s = re.sub(r"[^A-Za-z0-9_]", "_", name or "Seq")
    return s if s and re.match(r"[A-Za-z_]", s) else "S_" + s


def sanitize_tag_name(name):
    s = (name or "").replace(".", "__")
    s = re.sub(r"\[(\d+)\]$", r"_\1", s, flags=FLAGS)
    return re.sub(r"[^A-Za-z0-9_]", "_", s)


CLEANERS = {"sanitize_name": sanitize_name, "sanitize_tag_name": sanitize_tag_name}


def as_result(m):
    return None if m is None else {"span": list(m.span()), "groups": list(m.groups())}


def expected(name, text):
    if name in ANCHORED:
        return as_result(ANCHORED[name].match(text))
    if name in SCANNING:
        return [as_result(m) for m in SCANNING[name].finditer(text)]
    return CLEANERS[name](text)


def main(argv):
    if len(argv) != 3 or argv[1] != "--compare":
        sys.stderr.write(__doc__)
        return 2
    compared, first = 0, []
    differences = 0
    with open(argv[2], encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            case = json.loads(line)
            want = expected(case["pattern"], case["text"])
            compared += 1
            if want != case["result"]:
                differences += 1
                if len(first) < 5:
                    first.append({"pattern": case["pattern"], "text": case["text"], "ours": case["result"],
                                  "python": want})
    print(json.dumps({"compared": compared, "differences": differences, "first": first}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
