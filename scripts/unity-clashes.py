#!/usr/bin/env python3
"""Names the sources of a target that cannot share a unity compile.

Usage: unity-clashes.py <build>/compile_commands.json <target> [MACRO...]

<build> is configured with -DTLM_UNITY_BUILD=OFF, so that every source has
its own entry, and holds the target's generated sources (build the target
once, or just its generated headers). The script compiles all of the
target's sources as one translation unit (-fsyntax-only, so it takes seconds)
and, while that fails, takes out the last source that an error points into
(its clash is with an earlier one). What it names goes under TLM_UNITY_ALONE
in cmake/TlmUnity.cmake: the rest then compiles together in any batching.
MACROs are undone after each source, as TLM_UNITY_UNDEF_<target> does.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

ERROR = re.compile(r"(/[^:]+):\d+(?::\d+)?: (?:fatal )?error")


def compile_args(entry):
    args, skip = [], False
    for arg in shlex.split(entry["command"]):
        if skip:
            skip = False
        elif arg in ("-o", "-c"):
            skip = True
        else:
            args.append(arg)
    return args


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    database, target, undef = sys.argv[1], sys.argv[2], sys.argv[3:]
    marker = "CMakeFiles/%s.dir/" % target
    entries = [e for e in json.load(open(database)) if marker in e["command"]]
    if not entries:
        sys.exit("no sources of %s in %s" % (target, database))
    alone = []
    by_language = {}
    for entry in entries:
        by_language.setdefault(entry["file"].endswith(".c"), []).append(entry)
    for is_c, group in by_language.items():
        files = [e["file"] for e in group if os.path.exists(e["file"])]
        args = compile_args(group[0])
        suffix = ".c" if is_c else ".cpp"
        with tempfile.NamedTemporaryFile("w", suffix=suffix, delete=False) as tu:
            name = tu.name
        try:
            while files:
                after = "".join("#undef %s\n" % m for m in undef)
                with open(name, "w") as tu:
                    tu.write("".join('#include "%s"\n%s' % (f, after) for f in files))
                run = subprocess.run(args + ["-fsyntax-only", "-fmax-errors=0", name],
                                     cwd=group[0]["directory"], capture_output=True, text=True)
                if run.returncode == 0:
                    break
                bad = {m.group(1) for m in map(ERROR.match, run.stderr.splitlines())
                       if m and m.group(1) in files}
                if not bad:
                    sys.exit("errors outside the sources of %s:\n%s" % (target, run.stderr[-4000:]))
                last = max(bad, key=files.index)
                files.remove(last)
                alone.append(last)
        finally:
            os.unlink(name)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for path in sorted(alone):
        print(os.path.relpath(path, root))


if __name__ == "__main__":
    main()
