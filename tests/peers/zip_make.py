#!/usr/bin/python3
"""Writes a zip archive with Python's zipfile, for workbooks typed part by part.
Usage: zip_make.py SPEC OUT. SPEC maps member names to their text, or to {"blanks": n} for a
member of n blanks (a part that inflates far beyond its compressed size), or to
{"head": text, "repeat": text, "times": n, "tail": text} for a part of one text repeated n times."""
import json
import sys
import zipfile


def main():
    spec = json.load(open(sys.argv[1], encoding="utf-8"))
    with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in spec.items():
            if isinstance(content, dict) and "repeat" in content:
                with z.open(name, "w", force_zip64=True) as f:
                    f.write(content.get("head", "").encode("utf-8"))
                    unit = content["repeat"].encode("utf-8")
                    left = content["times"]
                    while left > 0:
                        n = min(left, 1 << 16)
                        f.write(unit * n)
                        left -= n
                    f.write(content.get("tail", "").encode("utf-8"))
            elif isinstance(content, dict):
                with z.open(name, "w", force_zip64=True) as f:
                    chunk = b" " * (1 << 20)
                    left = content["blanks"]
                    while left > 0:
                        f.write(chunk[: min(left, len(chunk))])
                        left -= len(chunk)
            else:
                z.writestr(name, content.encode("utf-8"))


main()
