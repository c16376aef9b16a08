#!/usr/bin/env bash
# Installs what is missing, builds build/ and starts the client.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [[ -x build/src/tavro ]]; then
  exec build/src/tavro "$@"
fi
echo "The client executable is not built yet."
