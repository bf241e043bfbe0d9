# Reads a CSV file with python3's own csv module and prints its rows as JSON, with the raw bytes'
# first line end, as an independent check of an export.
import csv
import json
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
rows = list(csv.reader(raw.decode("utf-8").splitlines(True)))
print(json.dumps({"rows": rows, "crlf": b"\r\n" in raw, "bom": raw.startswith(b"\xef\xbb\xbf")}))
