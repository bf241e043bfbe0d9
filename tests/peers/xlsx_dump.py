#!/usr/bin/python3
"""Prints as JSON what openpyxl sees in a workbook: the sheets, the active one, and per sheet the
cells (value, Python type, font, fill, alignment, number format), frozen panes, row heights,
column widths and data validations. Usage: xlsx_dump.py FILE"""
import datetime
import json
import sys

import openpyxl


def colour(c):
    if c is None or c.type != "rgb" or c.rgb is None:
        return None
    return str(c.rgb)


def value(v):
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return v.isoformat()
    if isinstance(v, datetime.timedelta):
        return v.total_seconds()
    return v


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = {"sheets": wb.sheetnames, "active": wb.active.title, "data": {}}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                font = c.font
                fill = c.fill
                al = c.alignment
                entry = {
                    "value": value(c.value),
                    "type": type(c.value).__name__,
                    "bold": bool(font.b),
                    "size": font.sz,
                    "font_colour": colour(font.color),
                    "fill": fill.fill_type,
                    "fill_start": colour(fill.start_color) if fill.fill_type else None,
                    "fill_end": colour(fill.end_color) if fill.fill_type else None,
                    "horizontal": al.horizontal,
                    "vertical": al.vertical,
                    "wrap": bool(al.wrap_text),
                    "number_format": c.number_format,
                }
                if c.value is not None or c.has_style:
                    cells[c.coordinate] = entry
        out["data"][ws.title] = {
            "cells": cells,
            "max_row": ws.max_row,
            "freeze_panes": ws.freeze_panes,
            "row_heights": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None},
            "column_widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
            "validations": [
                {
                    "type": dv.type,
                    "operator": dv.operator,
                    "formula1": dv.formula1,
                    "sqref": str(dv.sqref),
                    "allow_blank": bool(dv.allow_blank),
                    "show_error": bool(dv.showErrorMessage),
                    "error_title": dv.errorTitle,
                    "error": dv.error,
                }
                for dv in ws.data_validations.dataValidation
            ],
        }
    json.dump(out, sys.stdout, indent=1, sort_keys=True)


main()
