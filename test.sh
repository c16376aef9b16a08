#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
# -O1 with line tables only: the sanitizers' advice, and half the build time of
# -O2 -g, which dominates the run on a small machine.
flags="-O1 -g1 -DNDEBUG"
# Unity build: the files of a target compile 32 to a unit, so the large
# headers (gtest, cpp-httplib, the window layer) and their inline code are
# compiled once per unit, while the largest libraries keep a few units each to
# share among the cores. Against 16 a unit, it cut the build's CPU by 7% and
# a two-core build's wall time by 6%.
# lld links the sanitized test programs in less than half the time of GNU ld.
linker=()
command -v ld.lld >/dev/null && linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE=ON -DTAVRO_TESTS=ON \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32 "${linker[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
# The unity build hides a file that leans on a unit-mate's includes, which
# every file-by-file build then fails on: this finds the few files that may,
# and compiles them alone (a few CPU seconds, against the build's minutes).
python3 scripts/own_includes.py build-test "$jobs"
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
(cd build-test && ctest -j "$((jobs * 2))" --output-on-failure --timeout 300) || status=$?

# The fuzz targets (the JSON object, the bridge request parser), when clang can build them.
if [[ $status -eq 0 && -f tests/fuzz/run_fuzz.sh ]] && command -v clang++ >/dev/null; then
  ./tests/fuzz/run_fuzz.sh 60 || status=$?
fi
exit $status
