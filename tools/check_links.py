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
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import conclude, parse_order  # noqa: E402  (the one reading of the order and the end)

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


def incomplete(path):
    """Why an object cannot be read whole ('' when it can): missing, empty, not ELF, or shorter than its own section
    table says. nm reads an empty file without a word and fails, so each object is looked at first; an object in
    this state was still being written (or a compile was cut short) when the check ran."""
    try:
        size = os.path.getsize(path)
        with open(path, 'rb') as handle:
            header = handle.read(64)
    except OSError as error:
        return f'cannot be read ({error.strerror})'
    if size == 0:
        return 'is empty'
    if header[:4] != b'\x7fELF' or len(header) < 52:
        return f'is not an ELF object ({size} bytes)'
    little = header[5] == 1
    if header[4] == 2 and len(header) >= 64:      # 64-bit
        shoff = int.from_bytes(header[40:48], 'little' if little else 'big')
        entsize = int.from_bytes(header[58:60], 'little' if little else 'big')
        count = int.from_bytes(header[60:62], 'little' if little else 'big')
    else:                                           # 32-bit
        shoff = int.from_bytes(header[32:36], 'little' if little else 'big')
        entsize = int.from_bytes(header[46:48], 'little' if little else 'big')
        count = int.from_bytes(header[48:50], 'little' if little else 'big')
    end = shoff + entsize * count
    if end > size:
        return f'is cut short ({size} bytes; its section table ends at byte {end})'
    return ''


def failure(nm, done, objects):
    """The report of a failed nm run: its exit status (or the signal that ended it), its output and its objects."""
    if done.returncode < 0:
        try:
            status = f'ended by signal {signal.Signals(-done.returncode).name}'
        except ValueError:
            status = f'ended by signal {-done.returncode}'
    else:
        status = f'exit status {done.returncode}'
    lines = [f'links: {nm} failed ({status}) reading {len(objects)} object(s) from {objects[0]}']
    lines += [f'links:   {nm} said: {line}' for line in done.stderr.strip().splitlines()[-20:]]
    if not done.stderr.strip():
        lines.append(f'links:   {nm} said nothing; its last output: '
                     f'{done.stdout.strip().splitlines()[-1] if done.stdout.strip() else "(none)"}')
    return '\n'.join(lines)


def symbols(nm, objects):
    """Yield (object, symbol, nm type) for every symbol line of the objects (nm's POSIX format)."""
    bad = [f'links: {obj} {why}' for obj in objects if (why := incomplete(obj))]
    if bad:
        raise SystemExit('\n'.join(bad + [f'links: {len(bad)} object(s) cannot be read whole: each was still being '
                                           'written, or its compile was cut short; the check reads the objects only '
                                           'after the build has made them all']))
    for start in range(0, len(objects), BATCH):
        batch = objects[start:start + BATCH]
        done = subprocess.run([nm, '-P', '-A', *batch], capture_output=True, text=True)
        if done.returncode != 0:
            report = [failure(nm, done, batch)]
            # The objects nm refuses on their own, named.
            for obj in batch if len(batch) > 1 else []:
                one = subprocess.run([nm, '-P', '-A', obj], capture_output=True, text=True)
                if one.returncode != 0:
                    report.append(failure(nm, one, [obj]))
            raise SystemExit('\n'.join(report))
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
    return conclude('links', len(violations), 'reference(s)', args.stamp, f'{len(referred)} references checked')


if __name__ == '__main__':
    sys.exit(main())
