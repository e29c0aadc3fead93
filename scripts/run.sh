#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it.
# Arguments are passed to the application (for example --virtual-audio, or
# --virtual-cd disc.cue); relative paths are taken from the folder it was started in.
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
# The same configuration the test command builds and an install uses (CMakePresets.json).
cmake --preset app
cmake --build build-app --parallel "$(nproc)" --target quorvel
cd "$here"
exec "$root/build-app/quorvel" "$@"
