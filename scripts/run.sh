#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it.
# Arguments are passed to the application (for example --virtual-audio).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-app --parallel "$(nproc)" --target quorvel
exec ./build-app/quorvel "$@"
