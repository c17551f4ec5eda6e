#!/usr/bin/env python3
# Checks a translation of the text table against the English one.
# usage: scripts/check-lang.py resources/lang/XX.txt XX
import os, re, sys
path, code = sys.argv[1], sys.argv[2]
def load(p):
    d = {}
    for n, line in enumerate(open(p, encoding='utf-8').read().split('\n'), 1):
        if not line or line.startswith('#'):
            continue
        m = re.fullmatch(r'(\d+) "((?:[^"\\]|\\.)*)"', line)
        if not m:
            sys.exit(f'{p}:{n}: malformed line: {line!r}')
        k = int(m.group(1))
        if k in d:
            sys.exit(f'{p}:{n}: duplicate id {k}')
        d[k] = m.group(2)
    return d
en = load(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resources', 'lang', 'en.txt'))
tr = load(path)
skip = {'fr': {330, 331}, 'it': {330, 331}, 'es': {299}}.get(code, set())
# Every text the English table has, but those a language has never had.
want = set(en) - skip
if set(tr) != want:
    sys.exit(f'ids differ: missing {sorted(want - set(tr))}, extra {sorted(set(tr) - want)}')
codes = dict(ro='RO', de='DE', nl='NL', fr='FR', es='ES', it='IT', pt='PT', cs='CZ', th='THAI', sv='SE')
if tr[236] != codes[code]:
    sys.exit(f'id 236 must be {codes[code]!r}')
for k in want:
    e, t = en[k], tr[k]
    if e.startswith(' ') != t.startswith(' ') or e.endswith(' ') != t.endswith(' '):
        sys.exit(f'id {k}: leading/trailing spaces must match English {e!r} vs {t!r}')
    if not t.strip() and e.strip():
        sys.exit(f'id {k}: empty translation')
print(f'{path}: OK, {len(tr)} texts')
