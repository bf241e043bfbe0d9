#!/usr/bin/env python3
"""Parses each XML file named on the command line with xml.etree and prints "ok", or the first
reader error, so a test can tell that a file is well-formed for a reader other than its own."""
import sys
import xml.etree.ElementTree as ET


def main(paths):
    for path in paths:
        try:
            ET.parse(path)
        except ET.ParseError as e:
            print(f"{path}: {e}")
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
