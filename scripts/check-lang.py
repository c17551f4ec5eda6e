#!/usr/bin/env python3
# Checks a file of the text table: the English one for its names, a
# translation against the English one.
# usage: scripts/check-lang.py resources/lang/XX.txt XX
#        scripts/check-lang.py --all   (every file in resources/lang)
import os
import sys

# The build runs this from the source tree: leave no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import langfile  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LANG_DIR = os.path.normpath(os.path.join(HERE, '..', 'resources', 'lang'))
# The code each translation shows as text 236 (About, the language menu).
CODES = dict(ro='RO', de='DE', nl='NL', fr='FR', es='ES', it='IT', pt='PT', cs='CZ', th='THAI',
             sv='SE')
# Texts a language leaves out on purpose: English serves for them.
SKIP = {'fr': {330, 331}, 'it': {330, 331}, 'es': {299}}


def check(path, code):
    english = langfile.load(os.path.join(LANG_DIR, 'en.txt'), True)
    en = {k: text for k, (_, text) in english.items()}
    if code == 'en':
        langfile.load(path, True)
        return f'{path}: OK, {len(en)} named texts'
    tr = {k: text for k, (_, text) in langfile.load(path, False).items()}
    want = set(en) - SKIP.get(code, set())
    if set(tr) != want:
        sys.exit(f'{path}: ids differ: missing {sorted(want - set(tr))}, '
                 f'extra {sorted(set(tr) - want)}')
    if tr[236] != CODES[code]:
        sys.exit(f'{path}: id 236 must be {CODES[code]!r}')
    for k in sorted(want):
        e, t = en[k], tr[k]
        if e.startswith(' ') != t.startswith(' ') or e.endswith(' ') != t.endswith(' '):
            sys.exit(f'{path}: id {k}: leading/trailing spaces must match English {e!r} vs {t!r}')
        if not t.strip() and e.strip():
            sys.exit(f'{path}: id {k}: empty translation')
    return f'{path}: OK, {len(tr)} texts'


if sys.argv[1:] == ['--all']:
    for code in ['en'] + sorted(CODES):
        print(check(os.path.join(LANG_DIR, code + '.txt'), code))
elif len(sys.argv) == 3:
    print(check(sys.argv[1], sys.argv[2]))
else:
    sys.exit('usage: check-lang.py FILE CODE | --all')
