#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into build-tsan/ and runs them through
# ctest. Almost every suite starts threads (window threads, the task pool, the
# logger's writer, the local HTTP server, the browser's UI thread, uploads), so
# all of ctest runs; a ctest regex narrows it: scripts/tsan.sh -R 'mfc|win32'.
# A race fails its test (TSan's exit code); the reports stay in
# build-tsan/Testing/Temporary/LastTest.log.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${TSAN_JOBS:-$(nproc)}
flags="-O1 -g1 -DNDEBUG -fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE=OFF -DTAVRO_TESTS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j "$jobs"
export TSAN_OPTIONS="second_deadlock_stack=1 history_size=4 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
cd build-tsan
ctest -j "$jobs" --output-on-failure --timeout 600 "$@"
