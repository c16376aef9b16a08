#!/usr/bin/env python3
"""Checks that the files of a unity build compile on their own.

A unity build compiles a file after the others of its unit, so a name the
file uses without including its header compiles there and fails in every
build that compiles the file alone (run.sh, the benchmarks, scripts/tsan.sh).
Compiling every file alone again costs about as much as the build itself, so
this looks first and compiles alone (-fsyntax-only, the unit's flags) only
the files it cannot clear: those that use a name one of our headers declares
at file scope while nothing they include declares it (our headers) or
mentions it (system headers), and those that do not include their own header.
The look is text only (comments and strings left out, every #if branch
followed): it passes a missing system header, and a name that something
included declares for another purpose; the compiler decides for the rest.

usage: own_includes.py <build dir> [jobs]   (after cmake has configured it)
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), '..'))
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
NAME = re.compile(r'[A-Za-z_]\w*')
# A name used as written, not as a member of something (a.b, a->b).
USED = re.compile(r'(?<![\w.])(?<!->)[A-Za-z_]\w*')
# File-scope declarations as the sources are formatted: nothing before them
# on the line (members and bodies are indented).
TYPE = re.compile(r'^(?:template\s*<[^;{]*>\s*)?(?:class|struct|union|enum(?:\s+class)?)\s+(?:\[\[\w+\]\]\s+)?(\w+)'
                  r'(?:\s+final)?\s*[:{]', re.M)
# The values an enumeration declares.
ENUM = re.compile(r'\benum\b[^;{]*\{([^}]*)\}')
MACRO = re.compile(r'^[ \t]*#[ \t]*define[ \t]+(\w+)', re.M)
ALIAS = re.compile(r'^using\s+(\w+)\s*=', re.M)
DECLARED = re.compile(r'^(?!#|}|namespace\b|using\b|class\b|struct\b|union\b|enum\b|public\b|private\b|protected\b|'
                      r'extern "C"|static_assert\b|template\b|friend\b|return\b)[A-Za-z_][^(=;{\[\n]*?(\w+)\s*[(=;{\[]', re.M)
# Declarations inside the file's own scopes: members, local types, template
# parameters, and the suites its test macros name.
INNER = [
    re.compile(r'^[ \t]*(?:template\s*<[^;{]*>\s*)?(?:class|struct|union|enum(?:\s+class)?)\s+(\w+)(?:\s+final)?\s*[:{]',
               re.M),
    re.compile(r'^[ \t]*using\s+(\w+)\s*=', re.M),
    re.compile(r'^[ \t]*(?!(?:return|throw|delete|else|case|goto|friend|class|struct|union|enum|co_return|co_yield|co_await)\b)'
               r'(?:[\w:<>,*&]+[ \t]+)+[*&]*(?<!::)(\w+)\s*[(=;{\[]', re.M),
    re.compile(r'(?:typename|class)\s+(\w+)\s*[,>=]'),
    re.compile(r'^\s*(?:TYPED_)?TEST(?:_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)', re.M),
]
KEYWORDS = set('''alignas alignof auto bool break case catch char char8_t char16_t char32_t class concept const consteval
  constexpr constinit continue decltype default delete do double else enum explicit export extern false float for friend
  if inline int long mutable namespace new noexcept nullptr operator override final private protected public register
  requires return short signed sizeof static struct switch template this thread_local throw true try typedef typename
  union unsigned using virtual void volatile wchar_t while std size_t int8_t int16_t int32_t int64_t uint8_t uint16_t
  uint32_t uint64_t'''.split())


class Source:
    """One file's includes, the names it mentions and uses, and those it declares."""

    def __init__(self, path):
        try:
            raw = open(path, encoding='utf-8', errors='replace').read()
        except OSError:
            raw = ''
        self.includes = INCLUDE.findall(raw)
        code = NOISE.sub(' ', raw)
        self.declared = (set(TYPE.findall(code)) | set(MACRO.findall(code)) | set(ALIAS.findall(code)) |
                         set(DECLARED.findall(code))) - KEYWORDS
        self.inner = set()
        for pattern in INNER:
            for found in pattern.findall(code):
                self.inner.update((found,) if isinstance(found, str) else found)
        self.inner -= KEYWORDS
        for values in ENUM.findall(code):
            self.inner |= {value.split('=')[0].strip() for value in values.split(',')} - {''}
        self.mentioned = set(NAME.findall(code))
        # What a header of ours gives a file that includes it: what it
        # declares, not what it only names (a forward declaration, a friend,
        # a parameter's type).
        self.provides = self.declared | self.inner
        self.used = set(USED.findall(code))


sources = {}


def source(path):
    if path not in sources:
        sources[path] = Source(path)
    return sources[path]


def ours(path):
    return path.startswith(ROOT + os.sep) and not os.path.relpath(path, ROOT).startswith('build')


def system_dirs(compiler):
    out = subprocess.run([compiler, '-E', '-x', 'c++', '-', '-v'], input='', capture_output=True, text=True).stderr
    block = out.split('#include <...> search starts here:')[1].split('End of search list.')[0]
    return [line.strip() for line in block.splitlines() if line.strip()]


def include_dirs(args):
    dirs = []
    for i, arg in enumerate(args):
        if arg in ('-I', '-isystem', '-iquote') and i + 1 < len(args):
            dirs.append(args[i + 1])
        elif arg.startswith('-I') and len(arg) > 2:
            dirs.append(arg[2:])
    return dirs


resolved = {}


def resolve(includer, kind, name, dirs):
    key = (os.path.dirname(includer) if kind == '"' else '', name, dirs)
    if key not in resolved:
        resolved[key] = None
        for folder in ([key[0]] if kind == '"' else []) + list(dirs):
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate):
                resolved[key] = os.path.realpath(candidate)
                break
    return resolved[key]


def reached(path, dirs):
    """Every file the path includes, directly or not, following every branch."""
    seen, stack = set(), [path]
    while stack:
        includer = stack.pop()
        for kind, name in source(includer).includes:
            found = resolve(includer, kind, name, dirs)
            if found and found not in seen:
                seen.add(found)
                stack.append(found)
    return seen


def unprovided(path, dirs, declared_by_headers):
    """Names of our headers that the file uses and nothing it includes gives."""
    own = source(path)
    wanted = (own.used & declared_by_headers) - own.declared - own.inner
    headers = reached(path, dirs)
    for header in headers:
        wanted -= source(header).provides if ours(header) else source(header).mentioned
        if not wanted:
            break
    # Without its own header a file's definitions may compile only after a
    # unit-mate brought that header in.
    own_header = os.path.splitext(path)[0] + '.h'
    if os.path.isfile(own_header) and own_header not in headers:
        wanted.add(os.path.basename(own_header))
    return wanted


def units(build):
    """(compile command, files in unit order) of every unity unit."""
    for entry in json.load(open(os.path.join(build, 'compile_commands.json'))):
        if '/Unity/unity_' not in entry['file']:
            continue
        text = open(entry['file']).read()
        files = [os.path.realpath(name) for kind, name in INCLUDE.findall(text)]
        yield entry, [f for f in files if ours(f)]


def alone_command(entry, path):
    """The unit's command for one of its files, checking its syntax only."""
    args = shlex.split(entry['command'])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ('-o', '-MT', '-MF', '-MQ'):
            skip = True
        elif arg not in ('-c', '-MD', '-MMD', entry['file']):
            out.append(arg)
    return entry['directory'], out + ['-fsyntax-only', path]


def compile_alone(job):
    directory, args = job
    run = subprocess.run(args, cwd=directory, capture_output=True, text=True)
    return args[-1], run.returncode, run.stderr


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    entries = list(units(build))
    if not entries:
        sys.exit(f'{build}: no unity build units to check')
    system = tuple(system_dirs(shlex.split(entries[0][0]['command'])[0]))
    # Names our headers declare at file scope.
    declared_by_headers = set()
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = [d for d in subfolders if not d.startswith(('.', 'build'))]
        for name in files:
            if name.endswith(('.h', '.hpp')):
                declared_by_headers |= source(os.path.realpath(os.path.join(folder, name))).declared
    suspects = []
    for entry, files in entries:
        dirs = tuple(include_dirs(shlex.split(entry['command']))) + system
        for path in files[1:]:  # the first file of a unit compiles as it would alone
            wanted = unprovided(path, dirs, declared_by_headers)
            if wanted:
                suspects.append((alone_command(entry, path), sorted(wanted)))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for (path, code, errors), (_, names) in zip(pool.map(compile_alone, [s[0] for s in suspects]), suspects):
            if code != 0:
                failed += 1
                print(f'{os.path.relpath(path, ROOT)} does not compile on its own'
                      f' (names it may not include: {", ".join(names)}):\n{errors}', file=sys.stderr)
    print(f'own includes: {sum(len(f) for e, f in entries)} files looked at, {len(suspects)} compiled alone,'
          f' {failed} failed')
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
