"""Reference table of Python 3.11's format() and str.format for one value.

Usage: /usr/bin/python3 generate.py   (writes format.json beside it)

Each case is [template, value, result], result null where Python raises; a fourth element true
marks a value that is float() of its text (JSON has no NaN or infinities). Only templates and
specs inside the subset that core's py_format fills are listed; the subset's own refusals of
what Python accepts are tested by hand.
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

VALUES = [0, 1, -1, 7, 255, -255, 123456789, -9223372036854775808, 9223372036854775807,
          True, False,
          0.0, -0.0, 1.0, 2.5, -2.5, 0.1, 1e-05, 1e16, 123456.789, -0.000123, 1e300, 5e-324,
          float('inf'), float('-inf'), float('nan'),
          '', 'x', 'abc', ' 3 ', 'Grüße', '東京']

SPECS = ['', 'd', '02d', '5d', '<5d', '^6d', '=+6d', '+d', ' d', '-d', '08d', 'x', 'X', '04X', 'o', 'b', '010b',
         '*>8', '*<8', '*^9', '0^7', '€>6', '>', '5', '05', '+', ' ', '.2', '.0', '.1', '.3', '.10', '.17',
         'e', '.2e', 'E', '+.3E', 'f', '.0f', '.2f', '10.3f', '-010.2f', 'F', 'g', '.3g', '.1g', '.0g', '.12g',
         'G', '%', '.1%', '08.2%', 's', '.2s', '5s', '>5.1s', '^5', '=5', '+5', '.5', 'dd', '.', '2.2.2',
         '=08', '<05', '>05', 'a>5']

TEMPLATES = ['BLOAD,{:02d}', 'SP{}', '{0}', '{0:>4}|{0:<4}', '{{}}{}', '{{{}}}', 'a{0}b{0}c', '{}{}',
             '{1}', '{name}', '{0}{}', '{}{0}', '}', '{', 'x{', 'x}y', '{:', '{0:x', 'plain', '{ }', '{00}',
             '{:}', '{:}}', '{:{}}']

cases = []
for v in VALUES:
    for spec in SPECS:
        cases.append(['{:' + spec + '}', v])
    for t in TEMPLATES:
        cases.append([t, v])

out = []
for t, v in cases:
    try:
        r = t.format(v)
    except (ValueError, IndexError, KeyError, TypeError, OverflowError):
        r = None
    if isinstance(v, float) and (v != v or v in (float('inf'), float('-inf'))):
        out.append([t, repr(v), r, True])
    else:
        out.append([t, v, r])

with open(os.path.join(HERE, 'format.json'), 'w', encoding='utf-8') as f:
    f.write('[\n' + ',\n'.join(json.dumps(c, ensure_ascii=False) for c in out) + '\n]\n')
