# python3's own sqlite3 and csv modules, as an independent check of the C++ data-log store:
# reads schemas, index SQL, rows and exports, builds databases, and (with "values") writes the
# committed table of value texts, str() of each value.
import csv
import json
import sqlite3
import sys


def values_table():
    floats = [12.0, 0.00001, 0.0001, 21.5, -0.0, 1e16, 1.5e20, 123456789012345.6, 0.1 + 0.2, 2.0 ** -1074,
              1.7976931348623157e308, float("inf"), float("-inf"), float("nan")]
    cases = [[None, ""], [True, "True"], [False, "False"], [0, "0"], [-42, "-42"], [2 ** 62, str(2 ** 62)],
             ["B7", "B7"], ["", ""], ["caf\u00e9 \"q\"", "caf\u00e9 \"q\""]]
    cases += [[f, str(f)] for f in floats]
    # A float travels as float.hex(), exact and independent of the decimal form under test.
    return [[v.hex() if isinstance(v, float) else v, text, isinstance(v, float)] for v, text in cases]


def main():
    cmd = sys.argv[1]
    if cmd == "values":
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write("[\n" + ",\n".join(json.dumps(r, ensure_ascii=False) for r in values_table()) + "\n]\n")
        return
    db = sys.argv[2]
    con = sqlite3.connect(db)
    if cmd == "columns":
        rows = con.execute("SELECT name, type FROM pragma_table_info('log_entries')")
        print("\n".join("%s:%s" % r for r in rows))
    elif cmd == "indexes":
        rows = con.execute("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'log_entries' "
                           "AND sql IS NOT NULL ORDER BY name")
        print(json.dumps([list(r) for r in rows]))
    elif cmd == "rows":
        # id, the tag columns, and the length of the stamp
        cur = con.execute("SELECT * FROM log_entries ORDER BY id")
        print("\n".join("|".join(["%d" % r[0]] + ["" if v is None else str(v) for v in r[2:]] + ["%d" % len(r[1])])
                        for r in cur))
    elif cmd == "rows_json":
        cur = con.execute("SELECT * FROM log_entries ORDER BY id")
        names = [d[0] for d in cur.description]
        print(json.dumps([dict(zip(names, r)) for r in cur]))
    elif cmd == "fill":
        # n rows with distinct keys in "Batch", written in one transaction.
        n = int(sys.argv[3])
        con.execute("CREATE TABLE IF NOT EXISTS log_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "logged_at TEXT NOT NULL)")
        cols = [r[1] for r in con.execute("PRAGMA table_info(log_entries)")]
        for c in ("Temp", "Batch"):
            if c not in cols:
                con.execute('ALTER TABLE log_entries ADD COLUMN "%s" TEXT' % c)
        con.executemany('INSERT INTO log_entries (logged_at, "Temp", "Batch") VALUES (?, ?, ?)',
                        (("2026-01-01 00:00:00.000", str(i * 0.5), "B%d" % i) for i in range(n)))
        con.commit()
    elif cmd == "csv":
        with open(sys.argv[3], newline="", encoding="utf-8") as f:
            print(json.dumps(list(csv.reader(f))))
    con.close()


main()
