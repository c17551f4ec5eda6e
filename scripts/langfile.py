# Reads one file of the text table (resources/lang/XX.txt). The English file
# names each text, the translations do not; a file that breaks the format
# ends the caller with the file, the line and what is wrong.
import re
import sys

# PascalCase: the generated enum's member, so a C++ identifier that no
# keyword or macro can clash with.
NAME = r'[A-Z][A-Za-z0-9]*'
_LINE = re.compile(r'(\d+)(?: (\S+))? "((?:[^"\\]|\\.)*)"')


def load(path, named):
    """Returns {id: (name, text)}; name is None in a file without names."""
    texts, names = {}, {}
    for n, line in enumerate(open(path, encoding='utf-8').read().split('\n'), 1):
        if not line or line.startswith('#'):
            continue
        where = f'{path}:{n}'
        m = _LINE.fullmatch(line)
        if not m:
            sys.exit(f'{where}: malformed line: {line!r}')
        k, name, text = int(m.group(1)), m.group(2), m.group(3)
        if k in texts:
            sys.exit(f'{where}: duplicate id {k}')
        if named:
            if name is None:
                sys.exit(f'{where}: id {k} has no name (write it between the id and the text)')
            if not re.fullmatch(NAME, name):
                sys.exit(f'{where}: name {name!r} is not PascalCase letters and digits')
            if name in names:
                sys.exit(f'{where}: name {name} is taken by id {names[name]}')
            if texts and k < max(texts):
                sys.exit(f'{where}: id {k} after {max(texts)}: ids go in ascending order')
            names[name] = k
        elif name is not None:
            sys.exit(f'{where}: id {k} carries a name: only the English file names texts')
        texts[k] = (name, text)
    return texts
