# Reads and builds recipe databases with python3's own sqlite3 and csv modules, as an independent
# check of the C++ store.
import csv
import json
import sqlite3
import sys


def main():
    cmd, db = sys.argv[1], sys.argv[2]
    con = sqlite3.connect(db)
    if cmd == "columns":
        print(json.dumps([r[1] for r in con.execute("PRAGMA table_info(recipe_entries)")]))
    elif cmd == "indexes":
        out = []
        for r in con.execute("PRAGMA index_list(recipe_entries)"):
            cols = [c[2] for c in con.execute("PRAGMA index_info(%s)" % r[1])]
            out.append([r[1], r[2], cols])
        print(json.dumps(out))
    elif cmd == "rows":
        cur = con.execute("SELECT * FROM recipe_entries ORDER BY _recipe_row_id")
        names = [d[0] for d in cur.description]
        print(json.dumps([dict(zip(names, r)) for r in cur]))
    elif cmd == "prebuild":
        con.execute('CREATE TABLE recipe_entries (_recipe_row_id INTEGER PRIMARY KEY AUTOINCREMENT, "Old" TEXT, "Mix" TEXT)')
        con.execute('INSERT INTO recipe_entries ("Old", "Mix") VALUES (?, ?)', ("legacy", "M1"))
        con.execute('INSERT INTO recipe_entries ("Old", "Mix") VALUES (?, ?)', (None, "M2"))
        con.commit()
    elif cmd == "csv":
        out, descriptions = sys.argv[3], json.loads(sys.argv[4])
        cur = con.execute("SELECT * FROM recipe_entries ORDER BY _recipe_row_id DESC")
        cols = [d[0] for d in cur.description][1:]
        rows = cur.fetchall()
        with open(out, "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f, lineterminator="\r\n")
            w.writerow([descriptions.get(c, c) for c in cols])
            for r in rows:
                w.writerow(["" if v is None else v for v in r[1:]])
    con.close()


main()
