"""python3's sqlite3 on the panel-model database file, as another program of the installation.

  inspect DB            prints {"user_version", "rows", "sequence"} as JSON
  write DB VERSION JSON creates the table as the studio does and stores the rows [[name, size, w, h]...]
  lock DB READY SECONDS holds BEGIN EXCLUSIVE, touches READY, sleeps, rolls back
"""
import json
import pathlib
import sqlite3
import sys
import time

CREATE = ("CREATE TABLE IF NOT EXISTS hmi_models (id INTEGER PRIMARY KEY AUTOINCREMENT, "
          "name TEXT UNIQUE NOT NULL, size TEXT, width INTEGER NOT NULL, height INTEGER NOT NULL)")

cmd, db = sys.argv[1], sys.argv[2]
if cmd == "inspect":
    c = sqlite3.connect(db)
    print(json.dumps({
        "user_version": c.execute("pragma user_version").fetchone()[0],
        "rows": c.execute("select id, name, size, width, height from hmi_models order by id").fetchall(),
        "sequence": c.execute("select name, seq from sqlite_sequence").fetchall(),
    }))
elif cmd == "write":
    pathlib.Path(db).parent.mkdir(parents=True, exist_ok=True)
    c = sqlite3.connect(db)
    c.execute(CREATE)
    for row in json.loads(sys.argv[4]):
        c.execute("INSERT INTO hmi_models (name, size, width, height) VALUES (?, ?, ?, ?)", row)
    c.execute("PRAGMA user_version = %d" % int(sys.argv[3]))
    c.commit()
elif cmd == "lock":
    c = sqlite3.connect(db, isolation_level=None)
    c.execute("BEGIN EXCLUSIVE")
    pathlib.Path(sys.argv[3]).write_text("locked")
    time.sleep(float(sys.argv[4]))
    c.execute("ROLLBACK")
