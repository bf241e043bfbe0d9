#!/usr/bin/python3
"""Stands in for the Tesseract program: records how it was started and prints a canned table.

FAKE_TESSERACT_LOG   file that gets one JSON line per run: the argument vector and the image's mode
FAKE_TESSERACT_TSV   file whose text is printed on stdout
FAKE_TESSERACT_SLEEP seconds to wait before answering
FAKE_TESSERACT_FAIL  message to print on stderr before exiting with status 1
"""
import json
import os
import stat
import sys
import time

image = sys.argv[1] if len(sys.argv) > 1 else ""
mode = oct(stat.S_IMODE(os.stat(image).st_mode)) if image and os.path.exists(image) else ""
log = os.environ.get("FAKE_TESSERACT_LOG")
if log:
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"argv": sys.argv, "image_mode": mode}) + "\n")
if os.environ.get("FAKE_TESSERACT_SLEEP"):
    time.sleep(float(os.environ["FAKE_TESSERACT_SLEEP"]))
if os.environ.get("FAKE_TESSERACT_FAIL"):
    sys.stderr.write("some detail\n" + os.environ["FAKE_TESSERACT_FAIL"] + "\n")
    sys.exit(1)
with open(os.environ["FAKE_TESSERACT_TSV"], encoding="utf-8") as f:
    sys.stdout.write(f.read())
