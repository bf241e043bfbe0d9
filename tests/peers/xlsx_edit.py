#!/usr/bin/python3
"""Edits a workbook with openpyxl as a user of another tool would, and saves it in place.
Usage: xlsx_edit.py SPEC FILE. SPEC is {"cells": [{"sheet": title, "cell": "D3", "value": v}],
"append": [{"sheet": title, "row": [v, ...]}], "new_sheets": [title, ...], "active": title}, all
optional. A value is null (cleared), a text (a text starting with "=" is a formula, saved without
a result as openpyxl does), an integer, a float or a boolean."""
import json
import sys

import openpyxl


def main():
    spec = json.load(open(sys.argv[1], encoding="utf-8"))
    wb = openpyxl.load_workbook(sys.argv[2])
    for title in spec.get("new_sheets", []):
        wb.create_sheet(title)
    for edit in spec.get("cells", []):
        wb[edit["sheet"]][edit["cell"]] = edit["value"]
    for edit in spec.get("append", []):
        wb[edit["sheet"]].append(edit["row"])
    if "active" in spec:
        wb.active = wb.sheetnames.index(spec["active"])
    wb.save(sys.argv[2])


main()
