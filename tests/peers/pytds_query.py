#!/usr/bin/python3
"""Runs one statement through python3-tds (an independent TDS client) and prints the outcome.

    pytds_query.py PORT USER PASSWORD DATABASE QUERY [PARAMS_JSON] [--repeat N]

Prints one JSON line: {"columns": [...], "rows": [...], "rowcount": n, "seconds": s}, where the
seconds are those of the fastest of N runs of execute and fetchall. Values that JSON lacks
(decimals, dates, GUIDs, bytes) are printed as text.
"""
import json
import sys
import time

import pytds


def plain(v):
    if v is None or isinstance(v, (bool, int, float, str)):
        return v
    if isinstance(v, (bytes, bytearray)):
        return v.hex()
    return str(v)


def main():
    port, user, password, database, query = sys.argv[1:6]
    rest = sys.argv[6:]
    repeat = 1
    if "--repeat" in rest:
        i = rest.index("--repeat")
        repeat = int(rest[i + 1])
        del rest[i:i + 2]
    params = tuple(json.loads(rest[0])) if rest else None
    conn = pytds.connect(server="127.0.0.1", port=int(port), user=user, password=password,
                         database=database or None, autocommit=True, login_timeout=5, timeout=30)
    best = None
    with conn.cursor() as cur:
        for _ in range(repeat):
            t0 = time.perf_counter()
            cur.execute(query, params) if params is not None else cur.execute(query)
            rows = cur.fetchall() if cur.description else []
            spent = time.perf_counter() - t0
            best = spent if best is None else min(best, spent)
        columns = [d[0] for d in cur.description] if cur.description else []
        out = {"columns": columns, "rows": [[plain(v) for v in r] for r in rows], "rowcount": cur.rowcount,
               "seconds": best}
    conn.close()
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
