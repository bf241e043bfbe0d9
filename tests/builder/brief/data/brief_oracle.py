"""Reference answers of Python's own modules for the brief tests: one command per call."""
import base64
import hashlib
import json
import sys
import uuid

cmd, args = sys.argv[1], sys.argv[2:]
if cmd == "uuid5":
    print(json.dumps([uuid.uuid5(uuid.NAMESPACE_DNS, n).hex for n in args]))
elif cmd == "upper":
    print(json.dumps([t.upper() for t in args]))
elif cmd == "loads":
    # Whether json.loads of the file's text (read as UTF-8) is refused.
    try:
        json.loads(open(args[0], encoding="utf-8").read())
        print("accepted")
    except ValueError:
        print("refused")
elif cmd == "pbkdf2":
    password, salt = args
    print(hashlib.pbkdf2_hmac("sha256", password.encode(), bytes.fromhex(salt), 100000).hex())
elif cmd == "b64":
    print(base64.b64encode(open(args[0], "rb").read()).decode("ascii"))
elif cmd == "tokens":
    # The condition tokens of each text (a JSON list of texts): white space skipped, then the
    # kinds tried in order at that position.
    import re
    token = re.compile(r"(?P<paren>[()])|(?P<op>:=|<>|!=|<=|>=|==|=|<|>)|(?P<num>-?\d+(?:\.\d+)?)"
                       r"|(?P<word>[A-Za-z_]\w*(?:\[\d+\])?(?:\.\w+(?:\[\d+\])?)*)|(?P<bad>\S)")
    out = []
    for text in json.loads(args[0]):
        toks, pos = [], 0
        while pos < len(text):
            while pos < len(text) and text[pos].isspace():
                pos += 1
            if pos == len(text):
                break
            m = token.match(text, pos)
            toks.append([m.lastgroup, m.group()])
            pos = m.end()
        out.append(toks)
    print(json.dumps(out))
elif cmd == "tuple_repr":
    # repr() of each value list (a JSON list of lists) made a tuple.
    print(json.dumps([repr(tuple(values)) for values in json.loads(args[0])]))
elif cmd == "indent1":
    # For each file: whether its bytes are exactly json.dumps(json.load(f), indent=1,
    # ensure_ascii=True) of its own content, read as UTF-8 with the line ends kept.
    out = []
    for path in args:
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        out.append(json.dumps(json.loads(text), indent=1, ensure_ascii=True) == text)
    print(json.dumps(out))
else:
    sys.exit("unknown command " + cmd)
