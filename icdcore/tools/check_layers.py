#!/usr/bin/env python3
"""Checks the Vulkan driver's layering: no file of the core includes a header
of the chip layer, directly or through other headers, and no file of the
core calls a function of the chip layer by its name.

The core reaches the chip layer only through the chip function table and
the data the chip module hands the device; a chip header seen by the core
would let a change in the chip layer break the core, and a call by name
would tie the core to one chip layer's symbols (and make the two call each
other). The chip layer's functions carry its prefix, varno5_: a core file
(comments and strings left out) that names one followed by an opening
parenthesis calls it. Includes are resolved as the compiler resolves
them: a quoted name first beside the including file, then in the include
directories in order; an angle-bracket name in the include directories only
(a name found in none is a system header and is not followed). Every file
reached is followed, wherever it lies, so a header of common/ or of the
entry layer that includes a chip header is caught too. Conditional includes
count: the rule holds for every configuration.

  check_layers.py --core DIR --chip DIR --include-dirs DIR:DIR:...
  check_layers.py --self-test

Exit status 0 when the rules hold, 1 with one line per offending core file
(the include chain down to the chip header, or the functions it calls by
name), 2 on a usage error.
"""

import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')
CHIP_CALL = re.compile(r'\b(varno5_\w+)\s*\(')
COMMENT_OR_STRING = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                               re.DOTALL)


def chip_calls(path):
    """The chip functions a file names as calls (or declares), sorted."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = COMMENT_OR_STRING.sub(' ', f.read())
    return sorted(set(CHIP_CALL.findall(text)))


def find_calls(core):
    """{core file: chip functions it calls by name} for every offender."""
    offenders = {}
    for root, _, files in os.walk(os.path.realpath(core)):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(root, name)
                calls = chip_calls(path)
                if calls:
                    offenders[path] = calls
    return offenders


def includes_of(path):
    """The (form, name) pairs of a file's #include lines."""
    with open(path, encoding='utf-8', errors='replace') as f:
        return INCLUDE.findall(f.read())


def resolve(form, name, including, include_dirs):
    """The file an include names, or None for a header outside the dirs."""
    dirs = ([os.path.dirname(including)] if form == '"' else []) + include_dirs
    for d in dirs:
        candidate = os.path.join(d, name)
        if os.path.isfile(candidate):
            return os.path.realpath(candidate)
    return None


def inside(path, directory):
    return os.path.commonpath([path, directory]) == directory


def find_violations(core, chip, include_dirs):
    """{core file: include chain to a chip header} for every offender."""
    core = os.path.realpath(core)
    chip = os.path.realpath(chip)
    include_dirs = [os.path.realpath(d) for d in include_dirs if d]
    edges = {}  # file -> the files its includes resolve to, in order

    def targets(path):
        if path not in edges:
            edges[path] = [t for t in (resolve(form, name, path, include_dirs)
                                       for form, name in includes_of(path)) if t is not None]
        return edges[path]

    def chain_from(start):
        """Breadth-first over the includes: the shortest chain from start to
        a chip header, or None."""
        parent = {start: None}
        queue = [start]
        for path in queue:
            for target in targets(path):
                if target in parent:
                    continue
                parent[target] = path
                if inside(target, chip):
                    chain = [target]
                    while parent[chain[0]] != start:
                        chain.insert(0, parent[chain[0]])
                    return chain
                queue.append(target)
        return None

    offenders = {}
    for root, _, files in os.walk(core):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.realpath(os.path.join(root, name))
            found = chain_from(path)
            if found is not None:
                offenders[path] = found
    return offenders


def report(offenders, calls, base):
    for path in sorted(offenders):
        chain = [path] + offenders[path]
        print('core includes a chip header: ' +
              ' -> '.join(os.path.relpath(p, base) for p in chain))
    for path in sorted(calls):
        print('core calls the chip layer by name: %s: %s' %
              (os.path.relpath(path, base), ', '.join(calls[path])))


def self_test():
    """The check on a small tree: it must find a direct include, one through
    a core header, one through a header of another directory and an
    angle-bracket include, and pass the clean files."""
    files = {
        'core/clean.cpp': '#include "clean.h"\n#include <stdint.h>\n',
        'core/clean.h': '#include "shared.h"\n',
        'core/direct.cpp': '#include "clean.h"\n#include "chip_part.h"\n',
        'core/via_core.h': '#include "clean.h"\n#  include "bridge.h"\n',
        'core/uses_via_core.cpp': '#include "via_core.h"\n',
        'core/angle.cpp': '#include <chip_part.h>\n',
        'common/shared.h': '#include "clean.h"\n',  # a cycle back into core
        'common/bridge.h': '#include "chip_part.h"\n',
        'chip/chip_part.h': '#include "clean.h"\n',  # chip may include core
        'chip/chip_part.cpp': '#include "chip_part.h"\n',
        'core/calls.cpp': 'void f(Device *d) {\n  varno5_destroySampler (d, 0);\n}\n',
        'core/declares.h': 'uint32_t varno5_formatReach(const Row *row);\n',
        'core/through_table.cpp': ('// varno5_destroySampler(d) is reached through slot 51\n'
                                   'struct varno5_chipModule *m;\n'
                                   'const char *s = "varno5_x(";\n'
                                   'void g(Device *d) { d->table->destroySampler(d); }\n'),
    }
    expected_calls = {'core/calls.cpp': ['varno5_destroySampler'],
                      'core/declares.h': ['varno5_formatReach']}
    expected = {'core/direct.cpp', 'core/via_core.h', 'core/uses_via_core.cpp',
                'core/angle.cpp'}
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in files.items():
            os.makedirs(os.path.join(tmp, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(tmp, rel), 'w', encoding='utf-8') as f:
                f.write(text)
        dirs = [os.path.join(tmp, d) for d in ('core', 'chip', 'common')]
        offenders = find_violations(dirs[0], dirs[1], dirs)
        real = os.path.realpath(tmp)
        got = {os.path.relpath(p, real) for p in offenders}
        chain = [os.path.relpath(p, real)
                 for p in offenders.get(os.path.join(real, 'core/uses_via_core.cpp'), [])]
        calls = {os.path.relpath(p, real): c for p, c in find_calls(dirs[0]).items()}
    if calls != expected_calls:
        print('self test: found calls %s, expected %s' % (calls, expected_calls))
        return 1
    if got != expected:
        print('self test: found %s, expected %s' % (sorted(got), sorted(expected)))
        return 1
    if chain != ['core/via_core.h', 'common/bridge.h', 'chip/chip_part.h']:
        print('self test: wrong chain %s' % chain)
        return 1
    print('self test: the check finds direct, transitive and angle-bracket includes, and calls '
          'by name')
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--core', help='the core directory (icdcore/core)')
    parser.add_argument('--chip', help='the chip layer directory (icdcore/chip)')
    parser.add_argument('--include-dirs', default='',
                        help='the include directories of the driver, joined by ' + os.pathsep)
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.core or not args.chip:
        parser.print_usage()
        return 2
    for d in (args.core, args.chip):
        if not os.path.isdir(d):
            print('not a directory: ' + d)
            return 2
    offenders = find_violations(args.core, args.chip, args.include_dirs.split(os.pathsep))
    calls = find_calls(args.core)
    base = os.path.dirname(os.path.realpath(args.core))
    if offenders or calls:
        report(offenders, calls, base)
        print('%d core file(s) include a chip header, %d call the chip layer by name' %
              (len(offenders), len(calls)))
        return 1
    print('no core file includes a chip header or calls the chip layer by name')
    return 0


if __name__ == '__main__':
    sys.exit(main())
