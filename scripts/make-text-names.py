#!/usr/bin/env python3
# Writes the C++ header that names the texts of the text table: an
# enum class Text with each English name at its base id, from the name
# column of resources/lang/en.txt. The build runs it whenever en.txt changes.
# usage: scripts/make-text-names.py resources/lang/en.txt OUT.h
import os
import sys

# The build runs this from the source tree: leave no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import langfile  # noqa: E402

source, out = sys.argv[1], sys.argv[2]
texts = langfile.load(source, True)
if not texts:
    sys.exit(f'{source}: no texts')
ids = sorted(texts)


def comment(text):
    # A text may end in a backslash, which would carry the comment on.
    return text.replace('\\"', '"').replace('\\\\', '\\').rstrip('\\')


lines = [
    '// Generated from resources/lang/en.txt by scripts/make-text-names.py: edit',
    '// the name column there, not this file.',
    '#pragma once',
    '',
    '#include <optional>',
    '',
    'namespace pelora {',
    '',
    '// A text of the text table, named; its value is the base id the language',
    '// files store it under.',
    'enum class Text : int {',
]
lines += [f'    {texts[k][0]} = {k},  // "{comment(texts[k][1])}"' for k in ids]
lines += [
    '};',
    '',
    f'inline constexpr int kFirstTextId = {ids[0]};',
    f'inline constexpr int kLastTextId = {ids[-1]};',
    '',
    '// The text a base id names (the engine reports its messages by number);',
    '// nullopt for an id without a text.',
    'constexpr std::optional<Text> TextOfId(int id) {',
    '    switch (id) {',
]
lines += [f'        case {k}:' for k in ids]
lines += [
    '            return static_cast<Text>(id);',
    '        default:',
    '            return std::nullopt;',
    '    }',
    '}',
    '',
    'constexpr int IdOf(Text text) { return static_cast<int>(text); }',
    '',
    '}  // namespace pelora',
    '',
]
content = '\n'.join(lines)
# Written only when it changes, so that a rerun rebuilds nothing.
try:
    with open(out, encoding='utf-8') as f:
        if f.read() == content:
            sys.exit(0)
except FileNotFoundError:
    pass
os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
with open(out, 'w', encoding='utf-8') as f:
    f.write(content)
