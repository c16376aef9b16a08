#!/usr/bin/env bash
# Installs what is missing, builds build/ and starts the client.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
data="${XDG_DATA_HOME:-$HOME/.local/share}/tavro"
echo "Tavro client running headless. Log: $data/log/info_*.log, settings: $data/log/config.db;"
echo "local HTTP server on 127.0.0.1, first free port from 17186 (setting screenshotHttpPort). Ctrl+C ends it."
# exec: Ctrl+C reaches the client itself, which closes as the tray's Exit does.
exec build/src/tavro "$@"
