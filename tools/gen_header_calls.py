#!/usr/bin/env python3
"""Writes a C++ program that calls every function and takes the address of every data object the installed headers
declare, so that linking it against the shared libraries alone proves each one is exported (or defined in its header).

    gen_header_calls.py --include DIR --clang CLANG --out FILE.cpp

Every header below DIR is included into one translation unit, which clang parses into its syntax tree (JSON). For
each function declared in those headers (free functions, extern "C" functions, and the public constructors,
destructors and methods of the classes they define, nested classes included), the program gets a function of its
own that calls it with arguments of its parameter types: a method through a qualified call (so a virtual one is
called directly, not through the table), a constructor through placement new. Each data object declared extern at
namespace scope, and each static data member of those classes that is neither inline nor constexpr nor given its
value in the class, gets a function that returns its address. Nothing calls these functions; they are compiled and
linked, so every function they call and every object they name must be found. Templates, deleted and compiler-made
members, pure virtual methods, the constructors of abstract classes and what is private or protected are left out.
Exit status 1 when clang fails (with its status and output) or when the headers declare no function."""
import argparse
import json
import os
import subprocess
import sys

RECORDS = ('CXXRecordDecl', 'RecordDecl')
FUNCTIONS = ('FunctionDecl', 'CXXMethodDecl', 'CXXConstructorDecl', 'CXXDestructorDecl', 'CXXConversionDecl')


class Tree:
    """The file of each declaration: clang writes a location's file only when it differs from the one written
    before, in the order of the dump, so the last file seen is carried along."""

    def __init__(self, include):
        self.include = os.path.realpath(include) + os.sep
        self.current = None

    def note(self, loc):
        if not isinstance(loc, dict):
            return
        for key in ('spellingLoc', 'expansionLoc'):
            if key in loc:
                self.note(loc[key])
        if 'file' in loc:
            self.current = loc['file']

    def enter(self, node):
        """Updates the current file with the node's own location and range; True when the node is in a header."""
        self.note(node.get('loc'))
        start = self.current
        for key in ('begin', 'end'):
            self.note(node.get('range', {}).get(key))
        return start is not None and os.path.realpath(start).startswith(self.include)

    def skip(self, node):
        """Passes over a node without visiting it: only the last file its subtree names matters."""
        last = last_file(node)
        if last is not None:
            self.current = last


def last_file(node):
    """The last file named in a subtree, in the order of the dump (searched from the end)."""
    if isinstance(node, dict):
        for key in reversed(list(node)):
            if key == 'includedFrom':
                continue
            found = last_file(node[key])
            if found is not None:
                return found
        if 'file' in node and isinstance(node['file'], str):
            return node['file']
    elif isinstance(node, list):
        for item in reversed(node):
            found = last_file(item)
            if found is not None:
                return found
    return None


def type_of(node):
    t = node.get('type', {})
    return t.get('qualType')


def declare(types):
    return [f'va_list a{i}' if '__va_list_tag' in t else f'std::type_identity_t<{t}> a{i}' for i, t in enumerate(types)]


def forward(types):
    # a va_list parameter is passed on as it is (its type is an array of the compiler's own in the tree)
    return ', '.join(f'a{i}' if '__va_list_tag' in t else f'std::forward<std::type_identity_t<{t}>>(a{i})'
                     for i, t in enumerate(types))


class Writer:
    def __init__(self):
        self.lines = []
        self.count = 0
        self.data = 0

    def caller(self, params, call, lead=None, returns='decltype(auto)'):
        """One caller: its own parameters (lead first, then params) and the call (with {args} for params)."""
        self.count += 1
        decl = ', '.join(([lead] if lead else []) + declare(params))
        self.lines.append(f'{returns} zelto_call_{self.count}({decl}) {{ {call.format(args=forward(params))}; }}')

    def address(self, name):
        """One function returning the address of a data object (std::addressof: an array of unknown bound too)."""
        self.data += 1
        self.lines.append(f'auto* zelto_data_{self.data}() {{ return std::addressof({name}); }}')


def parameters(node):
    return [type_of(p) for p in node.get('inner', []) if p.get('kind') == 'ParmVarDecl']


def visit(node, tree, scope, writer, in_record=None, access='public'):
    """Visits the declarations of a namespace, an extern "C" block or a class."""
    for child in node.get('inner', []):
        kind = child.get('kind')
        if in_record is not None and kind == 'AccessSpecDecl':
            access = child.get('access', access)
            tree.enter(child)
            continue
        inside = tree.enter(child)
        child_access = child.get('access', access)
        if kind in ('NamespaceDecl',) and child.get('name'):
            visit(child, tree, scope + [child['name']], writer)
        elif kind == 'LinkageSpecDecl':
            visit(child, tree, scope, writer, in_record, access)
        elif kind in RECORDS and child.get('name') and child.get('completeDefinition') and inside and \
                child_access == 'public':
            visit_record(child, tree, scope + [child['name']], writer)
        elif kind in FUNCTIONS and inside and child_access == 'public':
            function(child, scope, writer, in_record)
            tree.skip(child)
        elif kind == 'VarDecl' and inside and child_access == 'public':
            data(child, scope, writer, in_record)
            tree.skip(child)
        else:
            tree.skip(child)


def visit_record(node, tree, scope, writer):
    abstract = any(c.get('pure') for c in node.get('inner', []) if c.get('kind') in FUNCTIONS)
    default = 'private' if node.get('tagUsed') == 'class' else 'public'
    visit(node, tree, scope, writer, in_record={'name': '::' + '::'.join(scope), 'abstract': abstract},
          access=default)


def function(node, scope, writer, record):
    if node.get('isImplicit') or node.get('explicitlyDeleted') or node.get('pure'):
        return
    name = node.get('name', '')
    params = parameters(node)
    kind = node.get('kind')
    if record is None:
        writer.caller(params, f'return ::{"::".join(scope + [name])}({{args}})')
        return
    cls = record['name']
    if kind == 'CXXConstructorDecl':
        if not record['abstract']:
            writer.caller(params, f'::new (place) {cls}({{args}})', lead='void* place', returns='void')
    elif kind == 'CXXDestructorDecl':
        writer.caller([], f'self->{cls}::~{cls.split("::")[-1]}()', lead=f'{cls}* self', returns='void')
    elif node.get('storageClass') == 'static':
        writer.caller(params, f'return {cls}::{name}({{args}})')
    else:
        const = 'const ' if node.get('type', {}).get('qualType', '').endswith(' const') else ''
        writer.caller(params, f'return self->{cls}::{name}({{args}})', lead=f'{const}{cls}* self')


def data(node, scope, writer, record):
    """A data object that must be defined somewhere else: extern at namespace scope (with no value, else the header
    defines it), or a static member of a class that is neither inline nor constexpr nor given its value there."""
    if node.get('inline') or node.get('constexpr') or 'init' in node:
        return
    storage = node.get('storageClass')
    if (record is None and storage != 'extern') or (record is not None and storage != 'static'):
        return
    writer.address('::' + '::'.join(scope + [node['name']]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--include', required=True)
    parser.add_argument('--clang', default='clang++')
    parser.add_argument('--out', required=True)
    args = parser.parse_args()

    headers = []
    for dirpath, dirnames, filenames in os.walk(args.include):
        dirnames.sort()
        headers += sorted(os.path.relpath(os.path.join(dirpath, f), args.include) for f in filenames if f.endswith('.h'))
    unit = ''.join(f'#include "{h}"\n' for h in headers)
    done = subprocess.run([args.clang, '-std=c++20', '-fsyntax-only', '-x', 'c++', '-I', args.include,
                           '-Xclang', '-ast-dump=json', '-'], input=unit, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f'header calls: {args.clang} failed (exit status {done.returncode}):\n'
                         f'{done.stderr.strip()}')
    tree = Tree(args.include)
    writer = Writer()
    visit(json.loads(done.stdout), tree, [], writer)
    if writer.count == 0:
        raise SystemExit('header calls: no function found in the headers of ' + args.include)
    with open(args.out, 'w', encoding='utf-8') as out:
        out.write('// Made by tools/gen_header_calls.py: one caller of every function and one reader of the address\n'
                  '// of every data object the installed headers declare.\n')
        out.write('#include <cstdarg>\n#include <memory>\n#include <new>\n#include <type_traits>\n'
                  '#include <utility>\n\n')
        out.write(unit + '\n')
        out.write('\n'.join(writer.lines) + '\n\nint main() { return 0; }\n')
    print(f'header calls: {writer.count} functions and {writer.data} data objects of {len(headers)} headers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
