#!/usr/bin/env python3
"""python3 as the independent reference of the L5X builders' tests.

  s5k_oracle.py --regex DUMP   lines {"pattern": NAME, "op": OP, "text": TEXT, "result": R}
  s5k_oracle.py --repr DUMP    lines {"value": FLOAT, "result": TEXT}
  s5k_oracle.py --xml DUMP     lines {"text": FRAGMENT}

--regex: NAME is one of the patterns below, OP "match" or "finditer"; R is the studio's result
(null or {"span": [s, e], "groups": [...]}, or a list of those for finditer); a case with "source"
(and optional "flags") compiles that pattern text instead of a named one. --repr: TEXT is the
studio's text of FLOAT, compared with repr(FLOAT). --xml: each fragment must parse with
xml.etree inside a wrapper element. Prints {"compared": N, "differences": D, "first": [...]}.
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

RAW_IDENT = r"[A-Za-z_][A-Za-z0-9_.\[\]:]*"
RAW_OPERAND = RAW_IDENT + r"|-?\d+(?:\.\d+)?"

PATTERNS = {
    "_RAW_BARE_TAG_RE": re.compile(r"^\s*(" + RAW_IDENT + r")\s*$"),
    "_RAW_NOT_TAG_RE": re.compile(r"^\s*NOT\s+(" + RAW_IDENT + r")\s*$", re.IGNORECASE),
    "_RAW_COMPARE_RE": re.compile(r"^\s*(?P<tag1>" + RAW_OPERAND + r")\s*(?P<opr><=|>=|<>|=|<|>)\s*(?P<tag2>" +
                                  RAW_OPERAND + r")\s*$"),
    "_VALID_IDENTIFIER_RE": re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$"),
    "_ARRAY_ELEMENT_RE": re.compile(r"^(?P<base>.+)\[(?P<idx>\d+)\]$"),
    "_TMS_LITERAL_RE": re.compile(r"^T#(\d+)MS$"),
    "_FB_CALL_FALLBACK_RE": re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*[A-Za-z_][A-Za-z0-9_]*\s*:="),
    "_CALL_RE": re.compile(r"\bcall[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*;", re.IGNORECASE),
    "_ALIAS_TARGET_RE": re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(?:\.([A-Za-z_][A-Za-z0-9_]*))?(?:\[(\d+)\])?$"),
    "_LOCAL_IO_ALIAS_RE": re.compile(r"^Local:\d+:[IOC]\b"),
}


def as_result(m):
    return None if m is None else {"span": list(m.span()), "groups": list(m.groups())}


def regex_expected(case):
    # A case names one of the patterns above, or carries its own pattern text in "source".
    p = re.compile(case["source"], case.get("flags", 0)) if "source" in case else PATTERNS[case["pattern"]]
    if case["op"] == "finditer":
        return [as_result(m) for m in p.finditer(case["text"])]
    return as_result(p.match(case["text"]))


def xml_expected(case):
    try:
        ET.fromstring("<root>" + case["text"] + "</root>")
        return None
    except ET.ParseError as e:
        return str(e)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("--regex", "--repr", "--xml"):
        sys.stderr.write(__doc__)
        return 2
    compared, differences, first = 0, 0, []
    with open(argv[2], encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            case = json.loads(line)
            if argv[1] == "--regex":
                want, ours = regex_expected(case), case["result"]
            elif argv[1] == "--repr":
                want, ours = repr(float(case["value"])), case["result"]
            else:
                want, ours = xml_expected(case), None
            compared += 1
            if want != ours:
                differences += 1
                if len(first) < 5:
                    first.append({"case": case, "python": want})
    print(json.dumps({"compared": compared, "differences": differences, "first": first}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
