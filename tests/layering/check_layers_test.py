#!/usr/bin/env python3
"""The layering check, given small trees: an include against the order of the folders is refused, one along it
passes, and a folder whose first file lacks the folder's note is refused. Run as: check_layers_test.py CHECK_SCRIPT
ORDER (the order the build uses)."""
import os
import subprocess
import sys
import tempfile

CHECK, ORDER = sys.argv[1], sys.argv[2]


def run(files, more=()):
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, 'src')
        for name, text in files.items():
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as handle:
                handle.write(text)
        command = [sys.executable, CHECK, '--src', src, '--order=' + ORDER, '--stamp', os.path.join(top, 'stamp')]
        for name, text in more:
            with open(os.path.join(top, name), 'w', encoding='utf-8') as handle:
                handle.write(text)
            command += ['--' + os.path.splitext(name)[0], os.path.join(top, name)]
        done = subprocess.run(command, capture_output=True, text=True)
        return done.returncode, done.stderr, os.path.exists(os.path.join(top, 'stamp'))


def note(folder, uses):
    return f'// Folder {folder}/: what it does. It {uses}.\n//\n// The file itself.\n'


BASE = {
    'platform/api.h': note('platform', 'uses nothing above it') + '#pragma once\n',
    'session/lsxsessi.h': note('session', 'may use platform/') + '#pragma once\n#include "platform/api.h"\n',
    'richtext/cdlist.h': note('richtext', 'may use session/') + '#pragma once\n#include "session/lsxsessi.h"\n',
    'chunk/chunkdef.h': note('chunk', 'may use richtext/') + '#pragma once\n#include "richtext/cdlist.h"\n',
    'media/zipstorage.h': note('media', 'may use richtext/') + '#pragma once\n#include "richtext/cdlist.h"\n',
    'render/render.h': (note('render', 'may use editing/') +
                        '#pragma once\n#include <vector>\n#include "session/lsxsessi.h"\n'),
}

# (what the case shows, extra files, refused?, text the refusal must name)
CASES = [
    ('downward and through a folder below pass',
     {'render/walk.cpp': '#include "render/render.h"\n#include "chunk/chunkdef.h"\n#include "media/zipstorage.h"\n'
                         '#include "platform/api.h"\n#include <string>\n#include "tidy.h"\n'}, False, ''),
    ('an upward include is refused',
     {'session/options.cpp': '#include "session/lsxsessi.h"\n\n#include "render/render.h"\n'}, True,
     'session/options.cpp:3'),
    ('an upward include written relative to the file is refused',
     {'session/options.cpp': '#include "../render/render.h"\n'}, True, 'session/options.cpp:1'),
    ('a sibling is not below: chunk may not include media',
     {'chunk/scan.cpp': '  #  include "media/zipstorage.h"\n'}, True, 'chunk/scan.cpp:1'),
    ('the platform knows nothing above it',
     {'platform/store/store.cpp': '#include "session/lsxsessi.h"\n'}, True, 'platform/store/store.cpp:1'),
    ('a header including upward is refused as a source would be',
     {'richtext/rtitemi.h': '#pragma once\n#include <chunk/chunkdef.h>\n'}, True, 'richtext/rtitemi.h:2'),
    ('a new first file without the folder\'s note is refused',
     {'media/archive.cpp': '// Zip archives.\n#include "media/zipstorage.h"\n'}, True, 'media/archive.cpp'),
    ('a note naming another folder is refused',
     {'chunk/alter.h': note('richtext', 'may use session/') + '#pragma once\n'}, True, 'chunk/alter.h'),
    ('a new first file that carries the note passes',
     {'media/archive.cpp': note('media', 'may use richtext/') + '#include "media/zipstorage.h"\n'}, False, ''),
]

failures = []
for what, extra, refused, names in CASES:
    status, errors, stamped = run({**BASE, **extra})
    if refused and (status != 1 or names not in errors or stamped):
        failures.append(f'{what}: expected a refusal naming {names}, got status {status}: {errors}')
    if not refused and (status != 0 or not stamped):
        failures.append(f'{what}: expected to pass, got status {status}: {errors}')

# The check takes no list of accepted exceptions: a run handed one is refused, whatever the tree.
for tree in (BASE, {**BASE, 'session/old.cpp': '#include "render/render.h"\n'}):
    status, errors, stamped = run(tree, more=[('allow.txt', 'session/old.cpp -> render/render.h\n')])
    if status == 0 or stamped:
        failures.append(f'exception list: expected the run refused, got status {status}: {errors}')

for line in failures:
    print('FAIL', line)
print(f'{len(CASES) + 2 - len(failures)} of {len(CASES) + 2} layering cases pass')
sys.exit(1 if failures else 0)
