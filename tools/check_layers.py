#!/usr/bin/env python3
"""Layering check of src/: every #include must point to the including folder itself or to a folder below it.

The order is given on the command line as FOLDER=BELOW,BELOW... pairs (CMakeLists.txt holds the one table); a folder
may include the folders it names and, through them, everything below those. An include is read as a path below src/
("richtext/cdlist.h") or as a path relative to the including file ("cellhelpers.h"); system and outside headers are
not checked. Folders of src/ that the table does not name may include only platform/.

    check_layers.py --src DIR --order "session=platform;richtext=session;..." [--stamp FILE]

There is no list of accepted exceptions: exit status 1 on any violation.

Each folder's first source file by name (directly in the folder) opens with the folder's note: a comment that begins
"// Folder NAME/:", says the folder's job and what it may use ("may use ..." or "uses nothing ..."). A new file that
sorts first without the note fails the check, so the note moves along with the first place."""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.hh', '.c', '.cc', '.cpp', '.inc', '.ipp')


def parse_order(text):
    direct = {}
    for part in re.split(r'[;\s]+', text.strip()):
        if not part:
            continue
        name, _, below = part.partition('=')
        direct[name] = [b for b in below.split(',') if b]
    closure = {}

    def below_of(name, seen=()):
        if name in closure:
            return closure[name]
        if name in seen:
            raise SystemExit(f'layering: the order has a cycle through {name}')
        result = set()
        for b in direct.get(name, []):
            result.add(b)
            result |= below_of(b, seen + (name,))
        closure[name] = result
        return result

    for name in direct:
        below_of(name)
    return direct, closure


def includes_of(src, folders):
    """Yield (folder, file relative to src, line number, include text, folder included) for each include of src/."""
    for folder in sorted(folders):
        for dirpath, dirnames, filenames in os.walk(os.path.join(src, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, src).replace(os.sep, '/')
                with open(path, encoding='utf-8', errors='replace') as handle:
                    for number, line in enumerate(handle, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        local = os.path.normpath(os.path.join(dirpath, target))
                        if os.path.exists(local) and os.path.commonpath([local, src]) == src:
                            included = os.path.relpath(local, src).replace(os.sep, '/')
                        elif target.split('/')[0] in folders and '/' in target:
                            included = target
                        else:
                            continue
                        yield folder, rel, number, target, included


def missing_notes(src, folders):
    """The folders whose first source file by name does not open with the folder's note."""
    missing = []
    for folder in sorted(folders):
        top = os.path.join(src, folder)
        names = sorted(n for n in os.listdir(top)
                       if n.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(top, n)))
        if not names:
            continue
        comment = []
        with open(os.path.join(top, names[0]), encoding='utf-8', errors='replace') as handle:
            for line in handle:
                if not line.startswith('//'):
                    break
                comment.append(line[2:].strip())
        text = ' '.join(comment)
        if not text.startswith(f'Folder {folder}/:') or ('may use' not in text and 'uses nothing' not in text):
            missing.append(f'{folder}/{names[0]}: the first file of {folder}/ must open with the folder\'s note '
                           f'("// Folder {folder}/: its job. It may use ...")')
    return missing


def conclude(prefix, count, what, stamp, stamp_text):
    """The end of a check: with violations, the summary line and 1; else the stamp written and 0."""
    if count:
        print(f'{prefix}: {count} {what} against the order of the folders; a call upward goes through the lower '
              'folder\'s hook table (see README, "Layers")', file=sys.stderr)
        return 1
    if stamp:
        with open(stamp, 'w', encoding='utf-8') as handle:
            handle.write(stamp_text + '\n')
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--src', required=True)
    parser.add_argument('--order', required=True)
    parser.add_argument('--stamp')
    args = parser.parse_args()

    src = os.path.realpath(args.src)
    direct, closure = parse_order(args.order)
    folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}

    violations = []
    for folder, rel, number, target, included in includes_of(src, folders):
        to = included.split('/')[0]
        if to == folder or to in closure.get(folder, {'platform'} if folder != 'platform' else set()):
            continue
        violations.append(f'{rel}:{number}: {folder}/ may not include "{target}" ({to}/ is not below {folder}/)')

    for line in violations:
        print(f'layering: {line}', file=sys.stderr)
    notes = missing_notes(src, folders)
    for line in notes:
        print(f'layering: {line}', file=sys.stderr)
    if notes and not violations:
        print(f'layering: {len(notes)} folder(s) without their note in the first file', file=sys.stderr)
        return 1
    return conclude('layering', len(violations), 'include(s)', args.stamp, 'no include against the order')


if __name__ == '__main__':
    sys.exit(main())
