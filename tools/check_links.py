#!/usr/bin/env python3
"""Link-level layering check: no object of a folder may call (or otherwise refer to) a symbol that only a folder
above it defines.

The include check (check_layers.py) sees what a file includes; a function declared in a lower folder's header and
defined in a higher folder is called without any upward include. This check reads the compiled objects instead: for
every symbol an object of folder F refers to but does not define, the folders whose objects define it must hold F
itself or a folder below F. Symbols the library does not define (the C++ runtime, outside libraries) are not
checked. A call upward by design goes through the lower folder's hook table.

    check_links.py --order "session=platform;richtext=session;..." --objects FILE [--nm NM] [--stamp FILE]

FILE holds one line per folder, "folder=object.o;object.o;..." (the build writes it from the folders' object
libraries). Exit status 1 on a reference against the order, each named with its object and symbol."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import parse_order  # noqa: E402  (the one reading of the order)

DEFINED = set('TDBRVWGSiu')  # nm types of a symbol an object defines for others (text, data, weak, unique, ...)
UNDEFINED = set('Uwv')       # referred to, defined elsewhere (weak references included)
BATCH = 200


def read_objects(path):
    folders = {}
    with open(path, encoding='utf-8') as handle:
        for line in handle:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            folder, _, objects = line.partition('=')
            folders.setdefault(folder, []).extend(o for o in objects.split(';') if o)
    return folders


def symbols(nm, objects):
    """Yield (object, symbol, nm type) for every symbol line of the objects (nm's POSIX format)."""
    for start in range(0, len(objects), BATCH):
        batch = objects[start:start + BATCH]
        done = subprocess.run([nm, '-P', '-A', *batch], capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f'links: {nm} failed: {done.stderr.strip()}')
        for line in done.stdout.splitlines():
            owner, sep, rest = line.partition(': ')
            if not sep:
                continue
            fields = rest.split()
            if len(fields) >= 2:
                yield owner, fields[0], fields[1]


def demangle(names):
    try:
        done = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True)
        shown = done.stdout.splitlines()
        if done.returncode == 0 and len(shown) == len(names):
            return dict(zip(names, shown))
    except OSError:
        pass
    return {name: name for name in names}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--order', required=True)
    parser.add_argument('--objects', required=True)
    parser.add_argument('--nm', default='nm')
    parser.add_argument('--stamp')
    args = parser.parse_args()

    _, closure = parse_order(args.order)
    folders = read_objects(args.objects)
    folder_of = {obj: folder for folder, objects in folders.items() for obj in objects}
    defined_by = {}   # symbol -> folders defining it
    referred = []     # (folder, object, symbol)
    for obj, symbol, kind in symbols(args.nm, sorted(folder_of)):
        folder = folder_of.get(obj)
        if folder is None:
            continue
        if kind in DEFINED:
            defined_by.setdefault(symbol, set()).add(folder)
        elif kind in UNDEFINED:
            referred.append((folder, obj, symbol))

    violations = []
    for folder, obj, symbol in referred:
        owners = defined_by.get(symbol)
        if not owners:
            continue  # outside the library
        allowed = {folder} | closure.get(folder, {'platform'} if folder != 'platform' else set())
        if owners & allowed:
            continue
        violations.append((folder, obj, symbol, sorted(owners)))

    names = demangle(sorted({v[2] for v in violations}))
    for folder, obj, symbol, owners in sorted(set((f, o, s, tuple(w)) for f, o, s, w in violations)):
        print(f'links: {os.path.basename(obj)}: {folder}/ refers to "{names.get(symbol, symbol)}", defined only in '
              f'{", ".join(o + "/" for o in owners)} (not below {folder}/)', file=sys.stderr)
    if violations:
        print(f'links: {len(violations)} reference(s) against the order of the folders; a call upward goes through '
              'the lower folder\'s hook table (see README, "Layers")', file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, 'w', encoding='utf-8') as handle:
            handle.write(f'{len(referred)} references checked\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
