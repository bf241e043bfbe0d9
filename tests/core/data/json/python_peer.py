"""Reference answers from Python's json module and number rules, for the core codec tests.

Usage: python_peer.py COMMAND INPUT OUTPUT

dumps    INPUT is Python source defining OPTIONS (a list of json.dumps keyword dicts) and VALUES;
         D(bits) builds a float from its IEEE bits. OUTPUT: for every value and every option set,
         one line with the hex of json.dumps(value, **options) in UTF-8 (lone surrogates kept).
loads    INPUT lines are hex UTF-8 texts. OUTPUT lines: "OK <hex of json.dumps(json.loads(text))>"
         or "ERR <msg>\t<lineno>\t<colno>\t<pos>", or "UNDECODABLE" for bytes that are not UTF-8.
numbers  INPUT lines are "OP ARGS..." with floats as IEEE bits; OUTPUT lines are the results
         (floats as bits, text as hex) or "ERR <exception type>: <message>".
"""
import json
import struct
import sys


def D(bits):
    return struct.unpack('<d', struct.pack('<Q', bits))[0]


def B(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def hexs(text):
    return text.encode('utf-8', 'surrogatepass').hex()


def cmd_dumps(src):
    env = {'D': D}
    exec(src, env)
    out = []
    for value in env['VALUES']:
        for options in env['OPTIONS']:
            out.append(hexs(json.dumps(value, **options)))
    return out


def cmd_loads(src):
    out = []
    for line in src.splitlines():
        try:
            text = bytes.fromhex(line).decode('utf-8', 'surrogatepass')
        except UnicodeDecodeError:
            out.append('UNDECODABLE')
            continue
        try:
            out.append('OK ' + hexs(json.dumps(json.loads(text))))
        except json.JSONDecodeError as e:
            out.append('ERR %s\t%d\t%d\t%d' % (e.msg, e.lineno, e.colno, e.pos))
    return out


def cmd_numbers(src):
    ops = {
        'round': lambda x: B(float(round(D(int(x))))),
        'roundn': lambda x, n: B(round(D(int(x)), int(n))),
        'round_int': lambda x: str(round(D(int(x)))),
        'repr': lambda x: hexs(repr(D(int(x)))),
        'int_text': lambda x: str(int(D(int(x)))),
        'ifloordiv': lambda a, b: str(int(a) // int(b)),
        'imod': lambda a, b: str(int(a) % int(b)),
        'ffloordiv': lambda a, b: B(D(int(a)) // D(int(b))),
        'fmod': lambda a, b: B(D(int(a)) % D(int(b))),
    }
    out = []
    for line in src.splitlines():
        op, *args = line.split()
        try:
            out.append(str(ops[op](*args)))
        except Exception as e:  # the tests compare the failure too
            out.append('ERR %s: %s' % (type(e).__name__, e))
    return out


def main():
    command, src_path, out_path = sys.argv[1:4]
    with open(src_path, encoding='utf-8', errors='surrogatepass') as f:
        src = f.read()
    result = {'dumps': cmd_dumps, 'loads': cmd_loads, 'numbers': cmd_numbers}[command](src)
    with open(out_path, 'w', encoding='ascii') as f:
        f.write('\n'.join(result) + '\n')


if __name__ == '__main__':
    main()
