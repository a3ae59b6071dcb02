#!/usr/bin/env python3
"""The link-level layering check, given small compiled trees: an object that calls a function only a folder above it
defines is refused, also with no include anywhere; calls along the order and calls outside the library pass.
Run as: check_links_test.py CHECK_SCRIPT CXX NM ORDER (the order the build uses)."""
import os
import subprocess
import sys
import tempfile

CHECK, CXX, NM, ORDER = sys.argv[1:5]

BASE = {
    'platform/api.cpp': 'int NotesPlatformVersion() { return 1; }\n',
    'session/pool.cpp': 'int NotesPlatformVersion();\nint SessionPool() { return NotesPlatformVersion(); }\n',
    'media/zip.cpp': 'int SessionPool();\nint ZipOpen() { return SessionPool(); }\n',
    'render/walk.cpp': '#include <cstring>\nint SessionPool();\n'
                       'int RenderWalk(const char* t) { return SessionPool() + int(std::strlen(t)); }\n',
}

# (what the case shows, extra files (None: an empty object; a number: a real object cut to that many bytes), refused?,
# text the refusal must name)
CASES = [
    ('calls along the order and into outside libraries pass', {}, False, ''),
    ('a call upward declared without any include is refused',
     {'session/close.cpp': 'int RenderWalk(const char*);\nint SessionClose() { return RenderWalk("x"); }\n'}, True,
     'RenderWalk(char const*)'),
    ('a weak reference upward is refused as a call would be',
     {'session/close.cpp': 'void DeleteArchive() __attribute__((weak));\n'
                           'void SessionClose() { if (DeleteArchive) DeleteArchive(); }\n',
      'media/archive.cpp': 'void DeleteArchive() {}\n'}, True, 'DeleteArchive()'),
    ('a sibling is not below: chunk may not call media',
     {'chunk/scan.cpp': 'int ZipOpen();\nint ChunkScan() { return ZipOpen(); }\n'}, True, 'ZipOpen()'),
    ('the platform knows nothing above it',
     {'platform/host.cpp': 'int SessionPool();\nint HostStart() { return SessionPool(); }\n'}, True, 'SessionPool()'),
    ('a function defined both above and in the folder itself is the folder\'s own',
     {'session/inline.cpp': 'inline int Shared() { return 2; }\nint UseShared() { return Shared(); }\n',
      'render/inline.cpp': 'inline int Shared() { return 2; }\nint RenderShared() { return Shared(); }\n'},
     False, ''),
]


def run(files, nm=NM):
    with tempfile.TemporaryDirectory() as top:
        listing = {}
        for name, text in files.items():
            source = os.path.join(top, 'src', name)
            os.makedirs(os.path.dirname(source), exist_ok=True)
            obj = source + '.o'
            if text is None:
                # an object the compiler has only begun to write
                open(obj, 'wb').close()
                listing.setdefault(name.split('/')[0], []).append(obj)
                continue
            if isinstance(text, int):
                # an object cut short: the first bytes of a real one
                whole = source + '.whole.o'
                with open(source, 'w', encoding='utf-8') as handle:
                    handle.write(BASE['session/pool.cpp'])
                subprocess.run([CXX, '-c', source, '-o', whole], check=True)
                with open(whole, 'rb') as handle, open(obj, 'wb') as out:
                    out.write(handle.read(text))
                listing.setdefault(name.split('/')[0], []).append(obj)
                continue
            with open(source, 'w', encoding='utf-8') as handle:
                handle.write(text)
            # -O0 keeps the inline function out of line in both objects (a COMDAT definition each).
            done = subprocess.run([CXX, '-std=c++20', '-O0', '-fno-inline', '-c', source, '-o', obj],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                raise SystemExit(f'cannot compile {name}: {done.stderr}')
            listing.setdefault(name.split('/')[0], []).append(obj)
        objects = os.path.join(top, 'objects.txt')
        with open(objects, 'w', encoding='utf-8') as handle:
            for folder, objs in listing.items():
                handle.write(f'{folder}={";".join(objs)}\n')
        stamp = os.path.join(top, 'stamp')
        if callable(nm):
            nm = nm(top)
        done = subprocess.run([sys.executable, CHECK, '--order=' + ORDER, '--objects', objects, '--nm', nm,
                               '--stamp', stamp], capture_output=True, text=True)
        return done.returncode, done.stderr, os.path.exists(stamp)



def fake_nm(body):
    """An nm that fails as body says (a shell script written into the case's folder)."""
    def make(top):
        path = os.path.join(top, 'nm')
        with open(path, 'w', encoding='utf-8') as handle:
            handle.write('#!/bin/sh\n' + body + '\n')
        os.chmod(path, 0o755)
        return path
    return make


# The check cannot pass on an object it cannot read whole, nor on a tool that fails, and it says which and why:
# (what the case shows, extra files, nm, texts the refusal must hold)
BROKEN = [
    ('an empty object (still being written) is named', {'session/late.cpp': None}, NM,
     ['late.cpp.o is empty', 'cannot be read whole']),
    ('an object cut short is named', {'session/cut.cpp': 300}, NM, ['cut.cpp.o', 'cut short']),
    ('an nm that fails gives its exit status and what it said',
     {}, fake_nm('echo "nm: out of memory" >&2; exit 3'), ['exit status 3', 'nm: out of memory']),
    ('an nm that says nothing and ends by a signal gives the signal',
     {}, fake_nm('kill -SEGV $$'), ['ended by signal SIGSEGV', 'said nothing']),
]

failures = []
for what, extra, nm, texts in BROKEN:
    status, errors, stamped = run({**BASE, **extra}, nm)
    if status != 1 or stamped or any(t not in errors for t in texts):
        failures.append(f'{what}: expected a refusal holding {texts}, got status {status}: {errors}')

for what, extra, refused, names in CASES:
    status, errors, stamped = run({**BASE, **extra})
    if refused and (status != 1 or names not in errors or stamped):
        failures.append(f'{what}: expected a refusal naming {names}, got status {status}: {errors}')
    if not refused and (status != 0 or not stamped):
        failures.append(f'{what}: expected to pass, got status {status}: {errors}')

for line in failures:
    print('FAIL', line)
print(f'{len(CASES) + len(BROKEN) - len(failures)} of {len(CASES) + len(BROKEN)} link-layering cases pass')
sys.exit(1 if failures else 0)
