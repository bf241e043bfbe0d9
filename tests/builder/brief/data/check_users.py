# Checks a built project's user records against the report's temporary passwords with Python's
# own PBKDF2 (hashlib): prints one JSON line {"hash_ok": {user: bool}, "password_in_project": bool}.
import hashlib, json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
doc = json.loads(text)
with open(sys.argv[2], encoding="utf-8") as f:
    users = json.load(f)
records = {u["username"]: u for u in doc["security"]["users"]}
ok = {}
for name, _group, password in users:
    rec = records.get(name)
    ok[name] = bool(rec) and hashlib.pbkdf2_hmac(
        "sha256", password.encode("utf-8"), bytes.fromhex(rec["salt"]), int(sys.argv[3])).hex() == rec["password_hash"]
print(json.dumps({"hash_ok": ok, "password_in_project": any(p in text for _n, _g, p in users)}))
