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

# (what the case shows, extra files, refused?, text the refusal must name)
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


def run(files):
    with tempfile.TemporaryDirectory() as top:
        listing = {}
        for name, text in files.items():
            source = os.path.join(top, 'src', name)
            os.makedirs(os.path.dirname(source), exist_ok=True)
            with open(source, 'w', encoding='utf-8') as handle:
                handle.write(text)
            obj = source + '.o'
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
        done = subprocess.run([sys.executable, CHECK, '--order=' + ORDER, '--objects', objects, '--nm', NM,
                               '--stamp', stamp], capture_output=True, text=True)
        return done.returncode, done.stderr, os.path.exists(stamp)


failures = []
for what, extra, refused, names in CASES:
    status, errors, stamped = run({**BASE, **extra})
    if refused and (status != 1 or names not in errors or stamped):
        failures.append(f'{what}: expected a refusal naming {names}, got status {status}: {errors}')
    if not refused and (status != 0 or not stamped):
        failures.append(f'{what}: expected to pass, got status {status}: {errors}')

for line in failures:
    print('FAIL', line)
print(f'{len(CASES) - len(failures)} of {len(CASES)} link-layering cases pass')
sys.exit(1 if failures else 0)
