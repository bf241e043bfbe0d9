#!/usr/bin/python3
"""Builds a workbook with openpyxl from a JSON description, as a hand-typed sheet would be.
Usage: xlsx_make.py SPEC OUT. SPEC is {"sheets": [{"title": ..., "rows": [[cell, ...], ...]}],
"active": index}. A cell is null (empty), a text (openpyxl stores it inline), an integer, a float,
a boolean, {"date": "2024-03-05T14:07:09"} (a date-formatted number), {"formula": "=A1*2"} (a
formula with no cached value) or {"skip": n} (n empty cells without elements). A row that is
null is left out of the file (a gap in the row numbers)."""
import datetime
import json
import sys

import openpyxl


def main():
    spec = json.load(open(sys.argv[1], encoding="utf-8"))
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for sheet in spec["sheets"]:
        ws = wb.create_sheet(sheet["title"])
        for r, row in enumerate(sheet["rows"], start=1):
            if row is None:
                continue
            c = 1
            for cell in row:
                if isinstance(cell, dict) and "skip" in cell:
                    c += cell["skip"]
                    continue
                if isinstance(cell, dict) and "date" in cell:
                    cell = datetime.datetime.fromisoformat(cell["date"])
                elif isinstance(cell, dict) and "formula" in cell:
                    cell = cell["formula"]
                if cell is not None:
                    ws.cell(row=r, column=c, value=cell)
                c += 1
    wb.active = spec.get("active", 0)
    wb.save(sys.argv[2])


main()
