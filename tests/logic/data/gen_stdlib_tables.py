#!/usr/bin/python3
"""Writes stdlib_number_text.json: the number/text conversions of the ST standard library as
python3 itself computes them (repr, '%.<p>g', struct's 32-bit rounding, decimal's quantize,
float() and int()). The C++ tests read the file and compare every row.

Run from anywhere with /usr/bin/python3; the output is deterministic (fixed seed).
"""
import json
import math
import os
import random
import struct
from decimal import ROUND_HALF_UP, Context, Decimal, InvalidOperation

INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1
CTX = Context(prec=28, rounding=ROUND_HALF_UP)


def bits(v):
    return "0x%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]


def f32(v):
    try:
        return struct.unpack("<f", struct.pack("<f", v))[0]
    except OverflowError:
        return None


def real_to_string(v):
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v == int(v) and abs(v) < 1e15:
        return str(int(v))
    f = f32(v)
    if f is not None and f == v:
        for p in range(1, 10):
            text = "%.*g" % (p, v)
            back = f32(float(text))
            if back is not None and back == v:
                return text
    return repr(v)


def non_finite(v):
    if math.isnan(v):
        return "NaN"
    return "-INF" if v < 0 else "INF"


def clamp(n):
    return max(0, min(15, n))


def fix(v, n):
    if not math.isfinite(v):
        return non_finite(v)
    n = clamp(n)
    d = Decimal(real_to_string(v))
    try:
        r = d.quantize(Decimal(1).scaleb(-n), context=CTX)
    except InvalidOperation:
        return None
    if r.is_zero():
        r = r.copy_abs()
    return format(r, "f")


def sci(v, n):
    if not math.isfinite(v):
        return non_finite(v)
    n = clamp(n)
    q = Decimal(1).scaleb(-n)
    d = Decimal(real_to_string(v))
    if d.is_zero():
        mant, e = Decimal(0).quantize(q), 0
    else:
        e = d.adjusted()
        mant = d.scaleb(-e, context=CTX).quantize(q, context=CTX)
        if abs(mant) >= 10:
            e += 1
            mant = d.scaleb(-e, context=CTX).quantize(q, context=CTX)
    return "%sE%s%02d" % (format(mant, "f"), "-" if e < 0 else "+", abs(e))


def real_values(rng):
    special = [
        0.0, -0.0, math.inf, -math.inf, math.nan, 5.0, -7.0, 123.0, 3.14, 2.5, -2.5, 0.5, 1.5,
        23.399999618530273, 0.10000000149011612, 98765.4296875, 0.3333333432674408,
        9.999999747378752e-06, float(2 ** 50), 3.4028234663852886e38, 0.30000000000000004,
        1e15, 1e16, 999999999999999.0, 1e15 + 2, 1e14, 2.675, 12.345, 1.005, -0.004, -0.005,
        45.678, 1e20, 1e26, 1e27, 56789.0, 4.85e-08, 0.000456789, -0.00045675, 1e300, 5e-324,
        99.96, 9.999, -9.5, 9.5, 0.0001, 0.00009999, 1e-5, 1.1754943508222875e-38,
        1.401298464324817e-45, 3.4028235677973366e38, 3.402823466385289e38, 1.7976931348623157e308,
        2.2250738585072014e-308, 0.1, 0.2, 1 / 3, 2 / 3, 100.0 / 7, 123456789.0, 0.999999999,
        9.9999995, 99999.99, 1e-4 * 0.99, 4.4e-16,
    ]
    out = list(special)
    for _ in range(700):  # random 32-bit floats, the values of PLC registers
        while True:
            v = struct.unpack("<f", struct.pack("<I", rng.getrandbits(32)))[0]
            if math.isfinite(v):
                break
        out.append(v)
    for _ in range(300):  # 32-bit floats of everyday magnitudes
        v = f32(rng.uniform(-1, 1) * 10 ** rng.randint(-6, 7))
        out.append(v)
    for _ in range(500):  # doubles over the whole range
        out.append(rng.uniform(-1, 1) * 10 ** rng.randint(-320, 300))
    for _ in range(200):  # doubles with few digits, as typed into a program
        out.append(round(rng.uniform(-1000, 1000), rng.randint(0, 6)))
    return out


FLOAT_TEXTS = [
    " 42 ", "3.99", "-3.99", "1e3", "70000", "abc", "", "1,5", "0x10", "1.", ".5", ".", "inf",
    "-Infinity", "+inf", "nan", "NaN", "-nan", "+1.5e-3", "1e400", "-1e400", "1e-400", "5e-324",
    "12abc", "\t7\n", "\u00a012\u2003", "  ", "+", "-", "e5", "1e", "1.5.2", "--1", "+-1",
    "infinit", "nan(1)", "0.01E-06", "  -0  ", "1E+2", "00012.50", "9007199254740993",
    "12345678901234567890", "1e18", "9.3e18", "-9.2e18", "2.5", "0.1e1", "1e-5", "3.", "\x1c5\x1f",
    "4 5", "1e+", "1.e5", "Infinity", "iNfInItY", "\u30005",
]

INT_TEXTS = [
    "12", " -7 ", "+3", "1.5", "1e3", "", "abc", "0x1F", "007", "99999999999999999999",
    "9223372036854775807", "-9223372036854775808", "9223372036854775808", "\u00a05\u00a0", "- 5",
    "+", "1 2", "\t-0\n", "٣",
]


def float_or_none(text):
    try:
        return float(text)
    except ValueError:
        return None


def int_or_none(text):
    try:
        v = int(text)
    except ValueError:
        return None
    return v if INT64_MIN <= v <= INT64_MAX else None


def main():
    rng = random.Random(20240501)
    values = real_values(rng)
    table = {"real_to_string": [], "fix": [], "sci": [], "float_text": [], "int_of_float_text": [],
             "int_text": []}
    for v in values:
        table["real_to_string"].append([bits(v), real_to_string(v)])
        for n in sorted({2, rng.randint(0, 15), rng.choice([-3, 0, 1, 20])}):
            table["fix"].append([bits(v), n, fix(v, n)])
            table["sci"].append([bits(v), n, sci(v, n)])
    for text in FLOAT_TEXTS:
        if "_" in text or any(c.isdigit() and not c.isascii() for c in text):
            continue  # digit groups and other scripts' digits are outside the accepted forms
        f = float_or_none(text)
        table["float_text"].append([text, None if f is None else bits(f)])
        i = None
        if f is not None and math.isfinite(f):
            i = int(f)
            if not INT64_MIN <= i <= INT64_MAX:
                i = None  # beyond 64 bits: refused
        table["int_of_float_text"].append([text, i])
    for text in INT_TEXTS:
        if any(c.isdigit() and not c.isascii() for c in text):
            continue
        table["int_text"].append([text, int_or_none(text)])
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stdlib_number_text.json")
    with open(path, "w", encoding="ascii") as fh:
        json.dump(table, fh, indent=0)
        fh.write("\n")


if __name__ == "__main__":
    main()
