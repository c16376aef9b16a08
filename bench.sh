#!/usr/bin/env bash
# Installs what is missing, builds the Release benchmarks in build-bench/, runs
# every program of bench/ one after another and prints one table of ours
# against the anchor. Arguments: regular expressions; only the programs whose
# name matches one run (e.g. ./bench.sh catalogue sql). Each program's own
# output and JSON stay in build-bench/results/. A program still running after
# BENCH_PROGRAM_TIMEOUT seconds (default 1200) is stopped and shows as an error.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON -DTAVRO_TESTS=OFF >/dev/null
cmake --build build-bench -j "${BENCH_BUILD_JOBS:-$(nproc)}" --target benchmarks
results=build-bench/results
rm -rf "$results"
mkdir -p "$results"
pattern=$(IFS='|'; echo "${*:-.}")
limit=${BENCH_PROGRAM_TIMEOUT:-1200}  # seconds a program may take
for exe in build-bench/bench/*_bench; do
  name=$(basename "$exe")
  [[ -x "$exe" && "$name" =~ $pattern ]] || continue
  echo "running $name ($(uptime | sed 's/.*load average/load average/'))" >&2
  # A program that hangs is stopped, so that the others still make the table.
  rc=0
  timeout -k 10 "$limit" "$exe" --benchmark_out="$results/$name.json" --benchmark_out_format=json \
    >"$results/$name.txt" 2>&1 || rc=$?
  if ((rc == 124)); then
    echo "$name did not end within $limit s and was stopped; its output: $results/$name.txt" >&2
  elif ((rc != 0)); then
    echo "$name ended with an error; its output: $results/$name.txt" >&2
  fi
done
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
python3 bench/table.py "$results"/*.json
