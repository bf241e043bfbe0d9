# Reads and builds twin history databases with python3's own sqlite3 and json modules, as an
# independent check of the C++ store.
import json
import sqlite3
import sys


def schema(con):
    tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
    indexes = {}
    for r in con.execute("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"):
        indexes[r[0]] = [r[1], [c[2] for c in con.execute("PRAGMA index_info(%s)" % r[0])]]
    columns = {}
    for t in tables:
        columns[t] = [[c[1], c[2], c[3], c[4], c[5]] for c in con.execute("PRAGMA table_info(%s)" % t)]
    return {"tables": tables, "indexes": indexes, "columns": columns}


def stamps(con):
    out = []
    for table, col in (("pump_health_cycles", "logged_at"), ("pump_health_leak_cycles", "logged_at"),
                       ("pump_health_resets", "reset_at"), ("pump_health_calibration", "updated_at"),
                       ("pump_health_curves", "updated_at")):
        out += [r[0] for r in con.execute("SELECT %s FROM %s" % (col, table))]
    return out


def main():
    cmd, db = sys.argv[1], sys.argv[2]
    con = sqlite3.connect(db)
    if cmd == "schema":
        print(json.dumps(schema(con)))
    elif cmd == "stamps":
        print(json.dumps(stamps(con)))
    elif cmd == "rows":
        cur = con.execute("SELECT * FROM %s ORDER BY rowid" % sys.argv[3])
        names = [d[0] for d in cur.description]
        print(json.dumps([dict(zip(names, r)) for r in cur]))
    elif cmd == "curves":
        # Each stored text beside what json.dumps writes for the value it holds.
        print(json.dumps([[r[0], json.dumps(json.loads(r[0]))]
                          for r in con.execute("SELECT data_json FROM pump_health_curves ORDER BY rowid")]))
    elif cmd == "old":
        # A file of an earlier version: neither the eligibility flag nor the leak boundary.
        con.execute("CREATE TABLE pump_health_cycles (id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, "
                    "logged_at TEXT NOT NULL, tau REAL, current_mean REAL, temp_end REAL, z_tau REAL, "
                    "z_current REAL, z_temp REAL, fused_z REAL)")
        con.execute("CREATE TABLE pump_health_resets (id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, "
                    "reset_at TEXT NOT NULL, boundary_cycle_id INTEGER NOT NULL, note TEXT)")
        for i in range(3):
            con.execute("INSERT INTO pump_health_cycles (widget_id, logged_at, tau) VALUES (?, ?, ?)",
                        ("old", "2024-01-02 03:04:05.%03d" % i, 1.5 + i))
        con.execute("INSERT INTO pump_health_resets (widget_id, reset_at, boundary_cycle_id, note) VALUES (?, ?, ?, ?)",
                    ("old", "2024-01-02 03:04:06.000", 1, ""))
        con.commit()
        print("null")
    con.close()


main()
