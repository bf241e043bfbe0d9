"""Reference tables from Python 3.11's re module, str methods and number readings.

Usage: /usr/bin/python3 generate.py   (writes regex.json, text.json and numbers.json beside it)

The core tests read these tables; regenerate them after changing a case list here.
"""
import json
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
I, M, S, X, A = re.IGNORECASE, re.MULTILINE, re.DOTALL, re.VERBOSE, re.ASCII

# ---- Regular expressions ------------------------------------------------------------------------

# Callable replacements, named; the tests implement the same ones.
CALLABLES = {
    'upper': lambda m: m.group(0).upper(),
    'len': lambda m: str(len(m.group(0))),
    'swap': lambda m: (m.group(2) or '') + (m.group(1) or ''),
    'span': lambda m: '<%d,%d>' % m.span(),
}

TEXT_ST = ("VAR\n  Motor_1 : BOOL;\n  speed_2: INT; (* Motor_1 *)\nEND_VAR\n"
           "Motor_1 := NOT Motor_10;\nIF Motor_1 THEN CALL Fill; END_IF;\n")
TEXT_UNI = 'Grüße, café! ΣΑΣ straße ÉCOLE naïve 東京 ٣٤ ①② x²\u00a0y\u2003z\u3000end 😀 e\u0301'

# (op, pattern, flags, text, extra)
REGEX = []


def add(op, pattern, text, flags=0, **extra):
    REGEX.append((op, pattern, flags, text, extra))


# classes, Unicode and ASCII
for flags in (0, A):
    for pat in (r'\w+', r'\W+', r'\d+', r'\D+', r'\s+', r'\S+', r'\b\w', r'\w\b', r'\B.', r'[\w-]+', r'[^\w\s]+',
                r'[\d\s]+', r'[^\d]+', r'[\S]+', r'[^\S]+', r'[\W\d]+', r'[^\W\d]+', r'[a-z\s]+'):
        add('findall', pat, TEXT_UNI, flags)
        add('findall', pat, '\x1c\x1d\x1e\x1f\x85 \t a_1 \u2028b\u2029', flags)
# letter case
for flags in (I, I | A):
    for pat in ('straße', 'STRASSE', 'café', 'CAFÉ', 'σας', 'ΣΑΣ', '[a-z]+', '[A-Z]+', '[^a-z]+', 'k', 's', 'i',
                '[ä-ü]+', 'ǅ', r'(?-i:a)A', 'ſ', 'µ'):
        add('findall', pat, 'Straße STRASSE Café CAFÉ ΣΑΣ σας ς Kk\u212a sSſ iIİı äÖÜ ǄǅǆµΜμ aA', flags)
add('search', r'(?i:ab)c', 'ABc ABC')
add('search', r'(?i)motor_1', TEXT_ST)
add('findall', r'(?a:\w+)\w*', 'abcé déf')
add('findall', r'(?u)\w+', 'abé')
# anchors and multiline
for flags in (0, M):
    for pat in (r'^\w+', r'\w+$', r'^$', r'$', r'^', r'(?m)^\s*(\w+)\s*:=\s*(\w+)\s*;', r'\Aa|b\Z', r'x\Z'):
        add('findall', pat, 'ab\ncd\n\nx\n', flags)
        add('findall', pat, 'ab\ncd\nx', flags)
add('search', r'a$', 'a\n')
add('search', r'a\Z', 'a\n')
add('search', r'a$', 'a\n\n')
add('fullmatch', r'a$', 'a\n')
add('findall', r'.', 'a\nb', 0)
add('findall', r'.', 'a\nb\r', S)
add('findall', r'(?s:.)(.)', 'a\nb\nc')
# the generators' patterns
GEN = [r'^(.+)\[(\d+)\]$', r'[^A-Za-z0-9_]+', r'([A-Za-z]+)(\d+)', r'\bCALL\s+Fill\s*;', r'[A-Za-z_][A-Za-z0-9_]*',
       r'^(TRUE|FALSE|-?\d+(\.\d+)?|T#\w+|\'.*\')$', r'(?<![A-Za-z0-9_.:])Motor_1(?![A-Za-z0-9_.:])',
       r'^[ \t]*CALL\s+Fill\s*;[ \t]*\r?\n?', r'Local:\d+:[IO]', r'\bMotor_1\b']
for pat in GEN:
    for text in ('A[1][2]', 'A[1].x', '[3]', 'Motor_1', 'Tank 3/Level-2', 'abc123', TEXT_ST, 'T#5s', "'it''s'",
                 '-12.5', 'Local:3:I.Data', 'Motor_1.x :Motor_1 Motor_1:a', ''):
        add('search', pat, text)
        add('search', pat, text, I)
add('findall', r'(?<![A-Za-z0-9_.:])Motor_1(?![A-Za-z0-9_.:])', TEXT_ST)
add('fullmatch', r'[A-Za-z_][A-Za-z0-9_]*', 'Motor_1')
add('fullmatch', r'[A-Za-z_][A-Za-z0-9_]*', 'Motor-1')
add('fullmatch', r'a|ab', 'ab')
add('match', r'a|ab', 'ab')
add('fullmatch', r'(a*?)(a*)', 'aaa')
add('match', r'\d+', 'x12')
add('match', r'', '')
add('search', r'', '')
add('search', r'\b', '')
add('search', r'\B', '')
add('search', r'\B', 'a')
add('search', r'\B', ' ')
# lookarounds, groups, names
add('search', r'(?<=\$)\d+(?:\.\d\d)?', 'cost: $42.50 now')
add('search', r'(?<!\d)\d{3}(?!\d)', '1234 567 89')
add('findall', r'(?<=a|b)c', 'ac bc cc')
add('findall', r'(?<=(a))(b)', 'ab cb ab')
add('search', r'(?P<key>\w+)\s*=\s*(?P<value>[^;]*);', 'alpha = 1 + 2;')
add('search', r'(?P<q>[\'"]).*?(?P=q)', 'say "hi" \'x\'')
add('search', r'(a)|(b)', 'b')
add('search', r'((a)|(b))+', 'ab')
add('search', r'(a(b)?)+', 'aba')
add('search', r'(?:(a)|b)*', 'ab')
add('search', r'(\w)\1', 'hello')
add('search', r'(?i)(\w)\1', 'aA')
add('search', r'(a)?(?(1)b|c)', 'c')
add('search', r'(?P<o><)?\w+(?(o)>)', '<abc>')
add('search', r'(?>a+)b', 'aaab')
add('search', r'(?>a+)ab', 'aaab')
add('search', r'a++b', 'aaab')
add('search', r'a*+a', 'aaa')
add('search', r'x{2,3}?', 'xxxx')
add('search', r'x{,2}', 'xxx')
add('search', r'x{2,}', 'x xxx')
add('search', r'x{}', 'x{}')
add('search', r'x{a}', 'x{a}')
add('search', r'x{1,a}', 'x{1,a}')
add('search', r'\x41\u00e9\U0001F600\101\0\n\t\\\.', 'A\u00e9\U0001F600A\x00\n\t\\.')
add('search', r'[\x41-\x43]+', 'xABCD')
add('search', r'[]a]+', 'a]a')
add('search', r'[^]a]+', 'a]bc')
add('search', r'[a-]+', 'a-a')
add('search', r'[\]]', 'x]')
add('search', r'[\b]', 'a\bb')
add('search', r'a # comment\n b', 'ab', X)
add('search', r'a\ b [ ]c', 'a b c', X)
add('search', r'(?x) a b # c', 'ab')
add('search', r'(?#note)ab', 'ab')
add('search', r'😀+', 'x😀😀y')
add('search', r'é.', 'café!')
add('search', r'東京', '東京都')
add('search', r'e\u0301', 'cafe\u0301')
# findall and finditer with empty matches, groups
add('findall', r'x*', 'axxb')
add('findall', r'\b', 'ab cd')
add('findall', r'a|', 'bab')
add('findall', r'(a)(b)?', 'ab a')
add('findall', r'(a)|(b)', 'ab')
add('findall', r'', 'abc')
add('findall', r'(?=(\w\w))', 'abcd')
add('finditer', r'x*', 'axxb')
add('finditer', r'\w+', 'Grüße 東京 😀x')
add('finditer', r'(\w)(\d)?', 'a1 b c2')
add('finditer', r'^', 'a\nb\n', M)
add('finditer', r'$', 'a\nb\n', M)
# sub and subn
add('sub', r'x*', 'axxb', repl='-')
add('sub', r'\b', 'ab cd', repl='|')
add('sub', r'', 'abc', repl='-')
add('sub', r'a|', 'bab', repl='-')
add('sub', r'(\w+)@(\w+)', 'joe@host ann@box', repl=r'\2 at \1')
add('sub', r'(\w+)@(\w+)', 'joe@host ann@box', repl=r'\g<2>\g<1>0')
add('sub', r'(?P<u>\w+)@(?P<h>\w+)', 'joe@host', repl=r'\g<h>/\g<u>')
add('sub', r'(a)|b', 'ab', repl=r'[\1]')
add('sub', r'a', 'aaa', repl=r'\n\t\\x\0\07\101', count=2)
add('sub', r'\bMotor_1\b', TEXT_ST, repl='Pump_1')
add('sub', r'(?<![A-Za-z0-9_.:])Motor_1(?![A-Za-z0-9_.:])', TEXT_ST, repl='Pump_1')
add('sub', r'(?m)^[ \t]*CALL\s+Fill\s*;[ \t]*\r?\n?', 'x\n  CALL Fill;  \ny\nCALL Fill ;\n', repl='')
add('sub', r'[^A-Za-z0-9_]+', 'Tank 3/Level-2 ü', repl='_')
add('sub', r'\w+', 'straße café', repl='callable:upper')
add('sub', r'\w+', 'straße café 東京', repl='callable:len')
add('sub', r'(\w)(\w)?', 'abc', repl='callable:swap')
add('sub', r'x*', 'axxb', repl='callable:span')
add('sub', r'\d', 'a1b2c3', repl='#', count=2)
add('subn', r'x*', 'axxb', repl='-')
add('subn', r'o', 'foo boo', repl='0', count=3)
add('subn', r'z', 'abc', repl='-')
add('sub', r'é', 'Café é', repl='e', flags=I)
add('sub', r'(a)', 'a', repl=r'\g<0>\g<1>')
# split
add('split', r',', 'a,b,,c')
add('split', r'(,)', 'a,b,,c')
add('split', r'(,)|(;)', 'a,b;c')
add('split', r'\s*', 'a b  c')
add('split', r'x*', 'axbc')
add('split', r'\b', 'ab cd')
add('split', r'', 'abc')
add('split', r'\W+', 'Words, words, words.', maxsplit=1)
add('split', r'(\W+)', '...words, words...')
add('split', r'[a-f]+', '0a3B9', flags=I)
add('split', r'^', 'a\nb\nc', flags=M)
add('split', r'\s+', '东京 大阪\u3000名古屋')
# errors: Python's messages and positions
ERRORS = [r'(', r')', r'a)', r'(?P<a>x)(?P<a>y)', r'*', r'a**', r'a{3,2}', r'[', r'[a', r'[b-a]', r'[\d-z]',
          r'\q', r'[\q]', r'\x4', r'\u12', r'\U0011FFFF', r'(?P<1>a)', r'(?P<a-b>x)', r'(?P=zz)', r'(?P<a>(?P=a))',
          r'(?<=a+)b', r'(?<=a|bc)d', r'(?<!x*)y', r'\1', r'(a)\2', r'(a\1)', r'(?z)', r'(?i', r'a(?i)b',
          r'(?P', r'(?Px)', r'(?<x)', r'(?', r'(?#abc', r'\777', r'[\777]', r'(?(2)a|b)', r'(?(a)b)',
          r'(?(1)a|b|c)', r'(a)(?(1)a|b|c)', r'(?i-i:a)', r'(?-a:x)', r'(?au)x', r'(?L)x', r'x{99999999999}',
          '\\', r'a|*', r'^*', r'\b+', r'(?<=(?P<a>x))(?P=a)', r'(?x)(?#', 'ab\n(\ncd', r'(?P<é>x)\g', r'(?P<>x)',
          r'(?P=)', r'(?(-1)a)', r'(?(0)a)', r'[a-\d]', r'\N', r'(?<=a){2}', r'(?:)*', r'()+']
for pat in ERRORS:
    add('compile', pat, '')
for pat in (r'a(?i)b',):
    add('compile', pat, '', X)
add('compile', r'a', '', A | re.UNICODE)
TEMPLATE_ERRORS = [r'\3', r'\g<9>', r'\g<x>', r'\g<a', r'\g', r'\g<>', r'\g<-1>', r'\q', r'\777', r'\g<1a>']
for t in TEMPLATE_ERRORS:
    add('sub', r'(?P<a>a)(b)', 'ab', repl=t)
# more corners: scoped flags, lookbehind widths, empty alternatives
add('findall', r'(?i)[^\W\d_]+', TEXT_UNI)
add('findall', r'(?<=\d{2})x', '1x 12x 123x')
add('findall', r'(?<=ab|cd)e', 'abe cde xde')
add('sub', r'(?m)$', 'a\nb\n', repl='!')
add('sub', r'$', 'a\nb\n', repl='!')
add('findall', r'(?s).*', 'a\nb')
add('findall', r'.*', 'a\nb')
add('findall', r'(?i)[k]', 'kK\u212a')
add('findall', r'(?x)[ ]a  b', ' ab')
add('search', r'(a|b|)+c', 'ababc')
add('search', r'(?:a|ab)(?:c|bcd)(d*)', 'abcd')
add('search', r'((?P<x>a)|b)+', 'ab')
add('findall', r'\w+(?=,)|\w+$', 'a, b, c')
add('split', r'(?<=,)', 'a,b,c')
add('split', r'(?=[A-Z])', 'HelloWorldFoo')
for pat in (r'a{2}{3}', r'(?<=\d+)', r'\p{L}', r'[[:alpha:]]'):
    add('compile', pat, '')
add('search', r'[[:alpha:]]+', 'a:]]')
# backtracking on well-behaved patterns stays within the limits
add('search', r'(a|b)*c', 'ab' * 2000 + 'c')
# an atom repeated {0} is no atom at all, but its groups are counted and never take part
add('match', r'x{0}(?=1)1', '1')
add('subn', r'\d{0}(?=x)x', 'xx', repl='y')
add('search', r'(a){0}(?=b)(b)', 'ab')
add('search', r'a{0,0}?(?=b)b', 'ab')
add('search', r'(a){0}\1', 'a')
add('search', r'(?:(a)|b){0}(?(1)x|y)', 'xy')
add('findall', r'(?<=a{0}b)c', 'bc ac')
add('finditer', r'((a){0}b)+', 'bb')
# past its minimum, a repeat stops after an empty iteration, also when it has a maximum
add('findall', r'(|\d){0,3}', '9')
add('findall', r'(|\d){1,3}', '9')
add('findall', r'(|\d){2,4}', '99')
add('findall', r'(|\d){0,3}?', '9')
add('findall', r'(\d|){0,3}', '99')
add('finditer', r'(?:^|(?!b)|.){0,3}', 'ab')
add('finditer', r'(?:(a|)b?){0,4}', 'abab')
add('finditer', r'((a|)|b){1,3}$', 'ba')
add('finditer', r'(\b|^){2,5}(a)', 'a')
add('findall', r'(?:(|a)(|b)){0,3}c', 'abc ac c')
add('findall', r'(|\d){0,3}+', '9')
add('finditer', r'(?:(?:(?:(a|)b?){1,3}){1,3}){1,3}', 'abab')
# past a mandatory iteration that was empty, the next one is still tried
add('finditer', r'((?(1)(a)))+', 'ba')
add('finditer', r'(?:((?(1)a)|())+)', 'ba')
add('search', r'(?:(a|)|b){2,}$', 'ab')
# matches that PCRE2's start-up optimisations lose
add('findall', r'(?=b)(a|)b', 'abab')
add('search', r'(?=b)a?b', 'b')
add('search', r'(?:a|)a*[ab]', 'a')
add('finditer', r'(a|)a*?[ab]|ba|', 'xa9b')
# ... and invent around atomic groups and possessive repeats, and lose after an alternative
# or conditional that can match empty, inside a pattern that starts otherwise
add('search', r'(?>a*?x*)$', 'xa')
add('findall', r'(?>a*?x*)$', 'xxa axax')
add('search', r'.?(?>b?.?b*+a)(?:[ab])', 'baa')
add('search', r'(?>b?.?b*)([a])', 'ba')
add('search', r'(?:a*?x*)?+$', 'xa')
add('findall', r'x(?:x|)b*.', 'xa xxb xbxa')
add('findall', r'(?:.|){2}b+b$', 'abb')
add('findall', r'(?:[ab]|){2}a*+(b)$', 'ab bb')
add('finditer', r'(x)?(?(1)b*?[ab]??)?b{2}', 'xbb abb')
add('finditer', r'\b(b)*+(x)?(?(1)[ab])', 'bx xb')
# \s is Python's white space exactly: every one of them and their neighbours
SPACES = ''.join(chr(c) for c in range(1, 0x3002) if chr(c).isspace() or chr(c - 1).isspace() or chr(c + 1).isspace()) + '\ufeff\u180e'
for pat in (r'\s', r'\S', r'[^\s]', r'[\s\d]', r'[^\S\d]'):
    add('findall', pat, SPACES)
# the fast scans stay right for plain literal searches
add('findall', r'\bCALL\s+Fill_Tank_42\s*;', 'CALL Fill_Tank_4; CALL  Fill_Tank_42 ; xCALL Fill_Tank_42;')
add('subn', r'\bMotor_17\b', 'Motor_17 Motor_170 _Motor_17 Motor_17', repl='Pump_17')
add('subn', r'(?<![A-Za-z0-9_.:])Tank_3\.Level(?![A-Za-z0-9_.:])', 'Tank_3.Level Tank_3.Levels x.Tank_3.Level', repl='T')
# branches share a leading repeat or group only in the text: each backtracks into its own
add('finditer', r'b?b()|b?', 'ba')
add('search', r'(?:a|b)c|(?:a|b)', 'ac')
add('search', r'(a)?x|(a)?', 'a')
# Python 3.11's possessive repeats miss matches that its atomic groups find: the atomic
# spelling gives the answer
add('search', r'(?:(a|ab)(?=a))?+(a)', 'a', same_as=r'(?>(?:(a|ab)(?=a))?)(a)')
add('search', r'(?:(a|ab)){2}+b', 'abab', same_as=r'(?>(?:(a|ab)){2})b')
# lastindex is the group that closed last, not the one that ends last
add('search', r'(b(?=(a)))', 'ba')
add('search', r'(a)()', 'a')
add('search', r'(a|)(b*){1,3}.{3,5}', 'abab')
add('search', r'(?:()(?!a)|(a))*', 'a')
add('search', r'(b)(?<=(b))', 'b')
add('search', r'(?=(a))(a)', 'a')
add('search', r'((a)|b)+', 'ab')
add('search', r'(?:(a)|(b))*c', 'abac')
# of several conditionals naming missing groups, the first one written is reported
add('compile', r'(?(3)a)(?(2)b)', '')
add('compile', r'(a)(?(4)x)(?(3)y)(?(4)z)', '')
add('compile', r'(?(2)a)(b)(?(3)c)(?(2)d)', '')
# an unknown group name in a template is an IndexError, even where nothing matches
add('sub', r'(?P<a>a)(b)', 'ab', repl=r'\g<a>\g<zz>')
add('sub', r'z', 'ab', repl=r'\g<x>')


def span_list(m):
    return [list(m.span(i)) for i in range(m.re.groups + 1)]


def match_json(m):
    if m is None:
        return None
    return {'spans': span_list(m), 'groups': [m.group(i) for i in range(m.re.groups + 1)],
            'lastindex': m.lastindex or 0, 'lastgroup': m.lastgroup or '',
            'groupdict': [[k, v] for k, v in m.groupdict().items()]}


def run_regex(op, pattern, flags, text, extra):
    if 'same_as' in extra:
        return run_regex(op, extra['same_as'], flags, text, {k: v for k, v in extra.items() if k != 'same_as'})
    try:
        rx = re.compile(pattern, flags)
        if op == 'compile':
            return {'ok': True}
        if op in ('search', 'match', 'fullmatch'):
            return {'result': match_json(getattr(rx, op)(text))}
        if op == 'findall':
            return {'result': [list(x) if isinstance(x, tuple) else x for x in rx.findall(text)]}
        if op == 'finditer':
            return {'result': [match_json(m) for m in rx.finditer(text)]}
        if op in ('sub', 'subn'):
            repl = extra['repl']
            if repl.startswith('callable:'):
                repl = CALLABLES[repl[len('callable:'):]]
            r = getattr(rx, op)(repl, text, count=extra.get('count', 0))
            return {'result': list(r) if op == 'subn' else r}
        if op == 'split':
            return {'result': rx.split(text, maxsplit=extra.get('maxsplit', 0))}
        raise AssertionError(op)
    except re.error as e:
        return {'error': {'type': 'error', 'msg': e.msg, 'pos': e.pos, 'str': str(e)}}
    except (IndexError, OverflowError, ValueError) as e:
        return {'error': {'type': type(e).__name__, 'msg': str(e), 'pos': None, 'str': str(e)}}


def regex_table():
    out = []
    for op, pattern, flags, text, extra in REGEX:
        case = {'op': op, 'pattern': pattern, 'flags': flags, 'text': text}
        case.update(extra)
        case.update(run_regex(op, pattern, flags, text, extra))
        out.append(case)
    return out


# ---- Text methods -------------------------------------------------------------------------------

CORPUS = [
    '', ' ', 'abc', '  Hello World  ', '\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f\x85\xa0 x \u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000',
    'Grüße', 'straße', 'ÉCOLE naïve', 'ΣΑΣ ΟΔΟΣ', 'Σ', 'aΣ', 'ΌΣΟΣ.', 'ǅungla ǆ Ǆ', 'ﬁne ﬂow', 'İstanbul', 'ŉ ǰ ΐ',
    '東京都 大阪', 'カタカナ ﾊﾝｶｸ', '😀 emoji 👍🏽 ok', 'e\u0301 cafe\u0301', 'x\u0308y', '١٢٣', '²³', '①②', '½',
    '٣٤٥٦', '12345', '-42', '+7', 'hello_World1', '_private', '9lives', 'naïve_var', '東京', 'a-b', '℮x', '·a', 'a·b',
    'line1\nline2\r\nline3\rline4\x0bline5\x0cline6\x1cline7\x1dline8\x1eline9\x85line10\u2028line11\u2029end',
    'trailing\n', '\n\n', 'a\r', 'x\r\n\r\ny', 'tab\there', "it's", 'say "hi"', 'both \' and "', 'back\\slash',
    '\x00\x07\x7f\x80\x9f\xa0\xad', '\u200b\u200e\ufeff', '\ue000 private', '\U0010ffff', '\u0378', 'title case words',
    "they're bill's friends", 'hello\u3000world', 'MiXeD cAsE 123', 'a1b2c3', 'Ⅷ ⅷ', 'ß', 'ﬃ', 'µ', 'ǈ',
]
STRIP_CHARS = ['xa', ' ', 'ü', '😀a', '']
SEPARATORS = [' ', ',', 'ab', '東', '\n']
REPLACES = [('a', 'A'), ('', '-'), ('東', 'x'), ('l', ''), ('ss', 'ß')]
FINDS = ['a', '', 'l', '東', '😀', 'ne']
WIDTHS = [0, 12]


# Texts whose characters other than ASCII, white space and line breaks stand at every offset
# around the ends of 16- and 32-byte blocks, ASCII runs that end exactly at a block's end, and
# texts of white space only: the helpers take ASCII and checks a block at a time.
# Among them two-byte characters whose mapping has three bytes (ɐ), one (ı, ſ) or several
# characters (ŉ), three-byte ones whose mapping differs (ⓐ, Ω to two bytes, ᾳ to several) and a
# four-byte one that has a case (𐐀).
BLOCK_CHARS = ['é', 'Σ', 'ß', 'İ', 'ΐ', '\u3000', '\u2028', '\x85', '\r\n', '😀', '\u1e9e', 'ﬃ', 'ɐ', 'ı', 'ſ',
               'ŉ', 'ⓐ', 'Ω', 'ᾳ', '𐐀']
BLOCK_OFFSETS = [0, 1, 7, 8, 12, 13, 14, 15, 16, 17, 30, 31, 32, 33]
BLOCK_FILL = 'Ab Cd eF ' * 8


def block_texts():
    texts = []
    for c in BLOCK_CHARS:
        for k in BLOCK_OFFSETS:
            texts.append(BLOCK_FILL[:k] + c + 'xY' * 12)
            texts.append(c + BLOCK_FILL[:k])
    for k in (15, 16, 17, 32, 48):
        texts.append('ABCDEFGHijklmnopqrstuvwxyzABCDEFGHIJKLMNOP'[:k])
        texts.append('aBcD' * (k // 4) + 'ΣΑΣ')
        texts.append(' \t' * (k // 2) + '\u3000' + '\x1c\x1d\x1e\x1f' + '\xa0 ' * (k // 2))
        texts.append('x' * (k - 1) + '\r\n' + 'y' * k + '\n')
        texts.append(' ' * k + 'ok' + ' ' * k)
    return texts


# The case mappings take 32 bytes at a time where 64 are left, and a character may run from one
# block into the next: characters of every length and kind of mapping starting at every byte
# offset around the first two blocks' ends, after ASCII and after characters of two and three
# bytes, in texts long enough for a block after them or not; capital sigmas there beside what
# decides them (cased letters, case-ignorable ones between, characters of every length); and
# mixed texts of every length up to 100 bytes.
CASE_CHARS = ['é', 'Σ', 'ς', 'ß', 'İ', 'ŉ', 'ɐ', 'ı', 'Р', 'ǅ', '温', '\u3000', '\u2028', 'ⓐ', 'Ω', 'ꙁ', 'ﬃ', '🚰',
              '𐐀', '𠀀']
CASE_FILLS = ['aB', 'äÖ', '温']
CASE_AT = [29, 30, 31, 32, 61, 62, 63, 64]
SIGMA_CONTEXTS = ['ΑΣ ', 'ΑΣΑ', ' Σ ', 'ΑΣ.', "Α'Σ", 'Α\u0301Σ ', 'aΣ\u0301 ', 'aΣ\u0301b', 'ΣΣ', 'ΑΣ\u2028',
                  'ΑΣ温', '温Σ ', '\u3000Σ', 'ΑΣ🚰', 'ÄΣÖ']
CASE_POOL = ['a', 'B', ' ', 'é', 'Ö', 'Σ', 'ς', 'ß', 'İ', '温', 'セ', '\u3000', '🚰', '\r\n', 'Ж', 'ı', '.', '\u0301']


def before_at(fill, at):
    # Text of `fill` and ASCII that ends at byte `at`.
    size = len(fill.encode())
    return fill * (at // size) + 'y' * (at % size)


def case_texts():
    texts = []
    for c in CASE_CHARS:
        for fill in CASE_FILLS:
            for at in CASE_AT:
                texts.append(before_at(fill, at) + c + 'xY' * 24 + c + 'Zz' * 8)
    for context in SIGMA_CONTEXTS:
        for fill in CASE_FILLS[:2]:
            for at in CASE_AT:
                texts.append(before_at(fill, at) + context + 'xY' * 36)
    rng = random.Random(5)
    for size in range(101):
        for _ in range(2):
            s = ''
            while len(s.encode()) < size:
                s += rng.choice(CASE_POOL)
            texts.append(s)
    return texts


def text_table():
    out = []

    def add(fn, args, result):
        out.append({'fn': fn, 'args': args, 'result': result})

    for s in CORPUS:
        for fn in ('strip', 'lstrip', 'rstrip', 'lower', 'upper', 'casefold', 'title', 'isdigit', 'isdecimal',
                   'isalnum', 'isalpha', 'isspace', 'isidentifier', 'splitlines', 'split'):
            add(fn, [s], getattr(s, fn)())
        add('splitlines_keepends', [s], s.splitlines(True))
        add('repr', [s], repr(s))
        add('len', [s], len(s))
        for n in (0, 1, 2):
            add('split_max', [s, n], s.split(None, n))
        for c in STRIP_CHARS:
            add('strip_chars', [s, c], s.strip(c))
            add('lstrip_chars', [s, c], s.lstrip(c))
            add('rstrip_chars', [s, c], s.rstrip(c))
        for sep in SEPARATORS:
            add('split_sep', [s, sep, -1], s.split(sep))
            add('split_sep', [s, sep, 1], s.split(sep, 1))
        for old, new in REPLACES:
            add('replace', [s, old, new, -1], s.replace(old, new))
            add('replace', [s, old, new, 1], s.replace(old, new, 1))
        for sub in FINDS:
            add('find', [s, sub, None, None], s.find(sub))
            add('rfind', [s, sub, None, None], s.rfind(sub))
            add('find', [s, sub, 2, -1], s.find(sub, 2, -1))
            add('rfind', [s, sub, -5, None], s.rfind(sub, -5))
            add('startswith', [s, sub], s.startswith(sub))
            add('endswith', [s, sub], s.endswith(sub))
        for w in WIDTHS:
            add('zfill', [s, w], s.zfill(w))
            add('center', [s, w, ' '], s.center(w))
            add('center', [s, w, '東'], s.center(w, '東'))
            add('ljust', [s, w, '*'], s.ljust(w, '*'))
            add('rjust', [s, w, '😀'], s.rjust(w, '😀'))
        for start, stop, step in ((1, None, 1), (-3, -1, 1), (2, 5, 1), (None, None, -1), (5, 1, -2),
                                  (-100, 100, 3)):
            add('slice', [s, start, stop, step], s[start:stop:step])
    for s in block_texts():
        for fn in ('strip', 'lstrip', 'rstrip', 'lower', 'upper', 'casefold', 'splitlines'):
            add(fn, [s], getattr(s, fn)())
        add('splitlines_keepends', [s], s.splitlines(True))
        add('split_sep', [s, '\n', -1], s.split('\n'))
    for s in case_texts():
        for fn in ('lower', 'upper', 'casefold'):
            add(fn, [s], getattr(s, fn)())
    for sep in ('', ', ', '東'):
        add('join', [sep, ['a', 'ü', '😀', '']], sep.join(['a', 'ü', '😀', '']))
        add('join', [sep, []], sep.join([]))
    for s in ('-42', '+3', '42', '-', '', 'x', '--1', '東'):
        for w in (0, 1, 3, 6):
            add('zfill', [s, w], s.zfill(w))
    return out


# ---- Numbers ------------------------------------------------------------------------------------

FLOATS = ['0', '-0', '1.5', ' 2.5 ', '1e3', '1E-3', '.5', '5.', '+.5e+2', '1e500', '-1e500', '1e-500', 'inf', '-Infinity',
          'nan', 'NaN', '-nan', '+nan', 'iNF', '0.1', '123456789012345678901234567890', '4.9e-324', 'abc', '1e', 'e5',
          '.', '1.2.3', '0x10', 'nan(1)', '', '1_0x', '--1', '1e+', '1_000', '1__000', '_1', '1_', '1_0.5_5e1_0',
          '1._5', '1_.5', '1e_5', '\x1c1', '1\x1f', '\x1d1\x1e', '\xa01\u2003', '\u30001\u3000', '1\x85', '\u2028-2\u2029',
          '١٢٣', '١.٥', '٣e٢', '１２', 'infinity', 'infinit', ' \t\n\r\x0b\x0c3 ', '1 2', '+-1', '٣_٤', '0.0000001',
          '1e16', '1e22', '9007199254740993', '2.5e-5']
INTS = [('0', 10), ('-0', 10), ('42', 10), (' 42 ', 10), ('+7', 10), ('-7', 10), ('1_000', 10), ('1__0', 10),
        ('_1', 10), ('1_', 10), ('0x1f', 16), ('1f', 16), ('0x1F', 0), ('0o17', 0), ('0b101', 0), ('017', 0),
        ('00', 0), ('0_0', 0), ('0', 0), ('0x_1f', 0), ('0x__1f', 0), ('0x', 16), ('z', 36), ('Z', 36), ('10', 2),
        ('12', 2), ('0b12', 0), ('9223372036854775807', 10), ('-9223372036854775808', 10),
        ('9223372036854775808', 10), ('-9223372036854775809', 10), ('99999999999999999999999', 10), ('', 10),
        (' ', 10), ('1.5', 10), ('١٢٣', 10), ('\xa012\u3000', 10), ('\x1c12', 10), ('12\x1f', 10), ('0x7fffffffffffffff', 0),
        ('ffffffffffffffff', 16), ('10', 1), ('10', 37), ('abc', 10), ('0b', 0), ('+', 10), ('0o8', 0)]
INT_FLOATS = [0.0, -0.0, 2.9, -2.9, 1e18, 9.2e18, -9.223372036854775808e18, 9.3e18, -1e19, 1e300, float('inf'),
              float('-inf'), float('nan'), 0.9999999999999999, -0.5]


def numbers_table():
    out = {'float': [], 'int': [], 'int_of_float': []}
    for t in FLOATS:
        try:
            v = float(t)
            out['float'].append({'text': t, 'repr': repr(v), 'negative': str(v).startswith('-') or
                                 (v != v and __import__('math').copysign(1, v) < 0)})
        except ValueError as e:
            out['float'].append({'text': t, 'error': str(e)})
    for t, base in INTS:
        try:
            v = int(t, base)
            if not -2**63 <= v < 2**63:
                out['int'].append({'text': t, 'base': base, 'error': 'OverflowError'})
            else:
                out['int'].append({'text': t, 'base': base, 'value': str(v)})
        except ValueError as e:
            out['int'].append({'text': t, 'base': base, 'error': str(e)})
    for x in INT_FLOATS:
        entry = {'x': repr(x)}
        try:
            v = int(x)
            if not -2**63 <= v < 2**63:
                entry['error'] = 'OverflowError'
            else:
                entry['value'] = str(v)
        except (ValueError, OverflowError) as e:
            entry['error'] = '%s: %s' % (type(e).__name__, e)
        out['int_of_float'].append(entry)
    return out


def write(name, data):
    # One case a line: small files whose diffs show the cases that changed.
    def lines(items):
        return '[\n' + ',\n'.join(json.dumps(x, ensure_ascii=True) for x in items) + '\n]'
    with open(os.path.join(HERE, name), 'w', encoding='ascii') as f:
        if isinstance(data, list):
            f.write(lines(data))
        else:
            f.write('{\n' + ',\n'.join('%s: %s' % (json.dumps(k), lines(v)) for k, v in data.items()) + '\n}')
        f.write('\n')


def main():
    assert sys.version_info[:2] == (3, 11), 'the tables are Python 3.11\'s'
    write('regex.json', regex_table())
    write('text.json', text_table())
    write('numbers.json', numbers_table())


if __name__ == '__main__':
    main()
