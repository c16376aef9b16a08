#!/usr/bin/env python3
"""Who owns what, counted: the product preview's public methods, null guards on
the preview map's entries, the preview test peer's writing steps and how the
preview fixtures open their windows. Usage: owner_counts.py [tree] (default .),
e.g. a worktree of an older commit to compare."""
import re, pathlib, sys
root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.')

def strip_comments(text):
    return re.sub(r'//[^\n]*', '', text)

# 1. public methods of CPreviewTavroDlg (constructor and destructor aside)
h = strip_comments((root / 'src/PreviewTavroDlg.h').read_text())
body = h[h.index('class CPreviewTavroDlg'):]
body = body[:body.index('\n};')]
public = 0; section = 'private'
for stmt in re.split(r';', body):
    for label in re.findall(r'\b(public|protected|private):', stmt):
        section = label
    stmt = re.sub(r'.*\b(public|protected|private):', '', stmt, flags=re.S).strip()
    if section == 'public' and '(' in stmt and not re.search(r'~?CPreviewTavroDlg\(', stmt) and 'enum' not in stmt:
        public += 1
print(f'public methods of CPreviewTavroDlg, constructor and destructor aside: {public}')

# 2. the product's null guards on entries of the preview map
pat = re.compile(r'preview \? preview->|!preview( \|\||\))|if \(preview\)|it->second &&|!it->second\)')
files = sorted((root / 'src').glob('MainDlg*.cpp')) + [root / 'src/PreviewRegistry.cpp']
guards = sum(len(pat.findall(f.read_text())) for f in files)
print(f'null guards on preview map entries (src/MainDlg*.cpp, PreviewRegistry.cpp): {guards}')

# 3. PreviewTestPeer's steps that change a preview, and their calls
peer = (root / 'tests/app/PreviewTestPeer.h').read_text()
steps = []
forwarders = []
for m in re.finditer(r'static [^(]*?\b(\w+)\(([^)]*)\)', peer):
    name, params = m.group(1), m.group(2)
    if re.search(r'(?<!const )\bC(PreviewBaseDlg|PreviewTavroDlg)&', params) and name != 'HasMappingWriter':
        steps.append(name)
        # a forwarder: its body only calls one of the preview's own steps
        if re.match(r'\s*\{\s*(return )?(d|dlg)\.\w+\(', peer[m.end():]): forwarders.append(name)
srcs = list((root / 'tests').rglob('*.cpp')) + list((root / 'tests').rglob('*.h')) + list((root / 'bench').rglob('*.cpp'))
alltext = ''.join(p.read_text(errors='replace') for p in srcs if p.name != 'PreviewTestPeer.h')
calls = {s: len(re.findall(r'PreviewTestPeer::' + s + r'\(', alltext)) for s in steps}
print(f'PreviewTestPeer steps that change a preview: {len(steps)}, called {sum(calls.values())} times')
print(f'  of which forwarders to private steps of the preview: {len(forwarders)}, called {sum(calls[s] for s in forwarders)} times')
print('  ' + ', '.join(f'{s} {calls[s]}' for s in steps))

# 4. preview fixture cases and how they open
apptests = list((root / 'tests/app').glob('*.cpp')) + list((root / 'tests/app').glob('*.h'))
parents = {}
for p in apptests:
    t = p.read_text(errors='replace')
    for a, b in re.findall(r'(?:class|struct) (\w+) : public (\w+)', t): parents[a] = b
    for a, b in re.findall(r'using (\w+) = (\w+);', t): parents[a] = b
def derives(f, base):
    seen = set()
    while f and f not in seen:
        if f == base: return True
        seen.add(f); f = parents.get(f)
    return False
opening = re.compile(r'\bStart\(|StartRecording\(|OpenThree\(|\bPhone\(\w+, \w+\)')
fixture_cases = opening_cases = 0
open_cases = 0
for p in apptests:
    for case in re.split(r'\n(?=TEST_F\()', p.read_text(errors='replace'))[1:]:
        f = re.match(r'TEST_F\((\w+),', case).group(1)
        if derives(f, 'PreviewOpenTest'): open_cases += 1
        if not derives(f, 'PreviewTest'): continue
        fixture_cases += 1
        if opening.search(case): opening_cases += 1
fx = (root / 'tests/app/PreviewFixture.h').read_text()
start = fx[fx.index('Running& Start('):]
start = start[:start.index('\n  }\n')]
through = 'OpenPrewWnd(' in start and 'SetPrewWnd' not in start
print(f'preview fixture cases: {fixture_cases}, opening a preview: {opening_cases}, '
      f'of which through OpenPrewWnd: {opening_cases if through else 0}; PreviewOpenTest cases: {open_cases}')
product = (root / 'tests/app/preview_product_test.cpp').read_text()
print('product preview cases open through OpenPrewWnd:', 'OpenPrewWnd(' in product and 'SetPrewWnd' not in product,
      f'({len(re.findall(r"TEST_F[(]ProductPreviewTest,", product))} cases)')
