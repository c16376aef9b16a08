#!/usr/bin/env bash
# Builds the JSON fuzz target with clang (libFuzzer, ASan, UBSan) into
# build-fuzz/ and runs it for the given number of seconds on a copy of the
# seed corpus. Exits non-zero on a build failure or a crash.
set -uo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out"
exe="$out/json_fuzz"
log="$out/json_fuzz.log"

if ! clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$root/tests/fuzz/json_fuzz.cpp" "$root/src/common/json/CJsonObject.cpp" \
    -o "$exe" >"$out/json_fuzz.build.log" 2>&1; then
  cat "$out/json_fuzz.build.log" >&2
  echo "json fuzz: FAILED to build (see build-fuzz/json_fuzz.build.log)"
  exit 1
fi

corpus=$(mktemp -d "${TMPDIR:-/tmp}/json_fuzz_corpus.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
cp "$root"/tests/fuzz/corpus/json/* "$corpus"/

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1 \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1 \
  "$exe" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$out/" "$corpus" >"$log" 2>&1
status=$?
runs=$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#')
if [[ $status -ne 0 ]]; then
  tail -n 40 "$log" >&2
  echo "json fuzz: FAILED after ${runs:-0} runs (exit $status; log build-fuzz/json_fuzz.log, input in build-fuzz/)"
  exit 1
fi
echo "json fuzz: OK, ${runs:-0} runs in ${seconds}s, no crash"
