#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a while on its checked-in corpus.
#
#   scripts/fuzz.sh [seconds per target, default 300] [target ...]   (default: every target the
#                                                                     build declares)
#
# New inputs that reach new code go to build-fuzz/corpus/<target> (the checked-in corpus is
# only read); a crash or a broken property leaves its input in build-fuzz/findings/<target>.
# Copy a reproducer into fuzz/corpus/<target> once it is mended: the test build replays
# every file there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
shift || true
targets=("$@")

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_ASAN=ON -DQUORVEL_BENCH=OFF "${launcher[@]}"
# Every target fuzz/CMakeLists.txt declares, as the configured build lists them.
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < build-fuzz/fuzz/targets.txt
fi
cmake --build build-fuzz --parallel "${FUZZ_JOBS:-4}" --target $(printf 'fuzz_%s ' "${targets[@]}")

export QT_QPA_PLATFORM=offscreen
# Leaks count as findings; Qt's own process-wide caches are released at exit, which libFuzzer's
# per-input leak check does not reach.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
  echo "== $target for $seconds s"
  "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="build-fuzz/findings/$target/" -print_final_stats=1 \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target"
done
