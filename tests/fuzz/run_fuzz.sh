#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build-fuzz/
# and runs each for the given number of seconds, side by side, on a copy of
# its seed corpus: the JSON object, and the chromium backend's bridge request
# parser (with seeds of deep nesting and long texts made here). Exits non-zero
# on a build failure or a crash.
set -uo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

json_sources=("$root/tests/fuzz/json_fuzz.cpp" "$root/src/common/json/CJsonObject.cpp")
json_includes=(-I"$root/src")
# The parser, the percent-decoding and the text conversions they use.
win32="$root/platform/win32/src"
bridge_sources=("$root/tests/fuzz/bridge_fuzz.cpp" "$root/platform/cef/src/script_text.cpp"
                "$root/platform/cef/src/url_text.cpp" "$root/platform/cef/src/string.cpp"
                "$win32/text.cpp" "$win32/kernel.cpp" "$win32/errhandling.cpp" "$win32/time.cpp"
                "$win32/named.cpp" "$win32/privatedir.cpp" "$win32/fspath.cpp")
bridge_includes=(-I"$root/platform/cef" -I"$root/platform/win32/include" -I"$win32")

# build <name> <sources var> <includes var>: each source compiles on its own
# core, then the target links.
build() {
  local name=$1
  local -n sources=$2 includes=$3
  local objs="$out/${name}_obj" log="$out/${name}_fuzz.build.log"
  rm -rf "$objs" && mkdir -p "$objs"
  local pids=() objects=() i=0 src
  : >"$log"
  for src in "${sources[@]}"; do
    objects+=("$objs/$i.o")
    clang++ "${flags[@]}" "${includes[@]}" -c "$src" -o "$objs/$i.o" >"$objs/$i.log" 2>&1 &
    pids+=($!)
    i=$((i + 1))
  done
  local failed=0 pid
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  cat "$objs"/*.log >>"$log"
  if [[ $failed -ne 0 ]] || ! clang++ "${flags[@]}" "${objects[@]}" -o "$out/${name}_fuzz" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "$name fuzz: FAILED to build (see build-fuzz/${name}_fuzz.build.log)"
    return 1
  fi
}

# run <name> <max_len> [extra libFuzzer flags]: prints the outcome line.
run() {
  local name=$1 max_len=$2
  shift 2
  local log="$out/${name}_fuzz.log"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1 \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1 \
    "$out/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/${name}-" "$@" "$corpora/$name" >"$log" 2>&1
  local status=$?
  local runs
  runs=$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#')
  if [[ $status -ne 0 ]]; then
    tail -n 40 "$log" >&2
    echo "$name fuzz: FAILED after ${runs:-0} runs (exit $status; log build-fuzz/${name}_fuzz.log, input in build-fuzz/)"
    return 1
  fi
  echo "$name fuzz: OK, ${runs:-0} runs in ${seconds}s, no crash"
}

build json json_sources json_includes &
json_build=$!
build bridge bridge_sources bridge_includes &
bridge_build=$!
built=0
wait "$json_build" || built=1
wait "$bridge_build" || built=1
[[ $built -eq 0 ]] || exit 1

corpora=$(mktemp -d "${TMPDIR:-/tmp}/fuzz_corpus.XXXXXX")
trap 'rm -rf "$corpora"' EXIT
mkdir -p "$corpora/json" "$corpora/bridge"
cp "$root"/tests/fuzz/corpus/json/* "$corpora/json"/
cp "$root"/tests/fuzz/corpus/bridge/* "$corpora/bridge"/
# A call nested far past the bound, and long texts, plain and percent-encoded.
{ printf 'web2native\n'; head -c 30000 /dev/zero | tr '\0' '['; } >"$corpora/bridge/deep"
{ printf 'web2native%%0A'; head -c 10000 /dev/zero | tr '\0' 'x' | sed 's/x/%5B/g'; } >"$corpora/bridge/deep-encoded"
{ printf 'web2native\n["'; head -c 30000 /dev/zero | tr '\0' 'a'; printf '"]'; } >"$corpora/bridge/long"

status=0
# The parser logs each refusal of deep text on stderr: the bridge target's
# stderr is closed (libFuzzer keeps its own reports).
run json 4096 >"$out/json_fuzz.outcome" &
json_pid=$!
run bridge 32768 -close_fd_mask=2 >"$out/bridge_fuzz.outcome" &
bridge_pid=$!
wait "$json_pid" || status=1
wait "$bridge_pid" || status=1
cat "$out/json_fuzz.outcome" "$out/bridge_fuzz.outcome"
exit $status
