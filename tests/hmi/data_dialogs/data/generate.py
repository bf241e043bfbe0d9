# Writes filter_numbers.json with /usr/bin/python3: for each text, whether float() reads it and
# the value as float.hex() (null where float() raises), the reference for the filter language's
# number reading.
import json
import os

CORPUS = [
    " 5 ", "1_000", "1__0", "\u0661\u0662\u0663", "1e", "+inf", "1,5", "0x10",
    "", " ", ".", "5.", ".5", "-.5e-3", "+5", "-0", "--1", "+-1", "1e+05", "1E-3", "1e5_0", "1e_5", "_1", "1_",
    "1_000.000_1", "1._5", "1_.5", "inf", "-Infinity", "iNfInItY", "infinit", "nan", "-nan", "NaN", "nan(1)",
    "0b1", "1 000", "5 V", "12abc", "1e400", "-1e400", "1e-400", "4.9e-324", "0.1", "9007199254740993",
    "\u20035\u3000", "\u00a05\u2028", "\x1c5", "5\x1f", "\t\n5\r\x0b\x0c", "\u0085 7",
    "\u0661\u0662\u0663.\u0665", "\uff11\uff12", "\uff11e\uff13", "\u00b2", "\u2460", "\u0967\u0966",
    "\U0001d7ce\U0001d7cf", "\u0661_\u0662", "1\u200b", "\u00bd",
]


def main():
    rows = []
    for text in CORPUS:
        try:
            value = float(text).hex()
        except ValueError:
            value = None
        rows.append([text, value])
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "filter_numbers.json")
    with open(out, "w", encoding="utf-8") as f:
        f.write("[\n" + ",\n".join(json.dumps(r) for r in rows) + "\n]\n")


main()
