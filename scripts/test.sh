#!/usr/bin/env bash
# Installs what is needed, checks the include layering and that no two files one target compiles
# together share a file-local name, then builds and runs three configurations, each with only
# what it runs: the whole suite with the benchmarks and tools (the fuzz corpora replayed with it);
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer; then, under
# ThreadSanitizer, the tests of every layer where threads of ours share data (low-level module,
# platform layer, capture media, monitoring, CD workflow).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

python3 scripts/check-layers.py --self-test
python3 scripts/check-layers.py
python3 scripts/check-local-names.py --self-test
python3 scripts/check-local-names.py

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# Every stage starts from the "test" preset (CMakePresets.json), which is the program's own
# "app" preset with the tests, benchmarks and -Werror added: unity batches, -O2, line tables
# (-g1) only, so the first stage compiles the program exactly as scripts/run.sh and an install
# do. Unity batches parse the Qt and GoogleTest headers once a batch rather than once a file
# (about half the compile time); scripts/check-local-names.py keeps their file-local names apart.
# A sanitizer stage names the optimisation it lowers to ("preset" keeps the preset's) and
# compiles the assertions in (QUORVEL_ASSERTS: no NDEBUG, no QT_NO_DEBUG), so every assert and
# Q_ASSERT, ours and those in Qt's inline code, runs under the sanitizers.
configure() {
  local dir=$1 optimise=$2
  shift 2
  local flags=()
  if [ "$optimise" != preset ]; then
    flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimise -g1"
           -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimise -g1"
           -DQUORVEL_ASSERTS=ON)
  fi
  cmake --preset test -B "$dir" "${flags[@]}" "$@"
}
stage() {
  echo "== $1 (after ${SECONDS}s)"
}

stage "whole suite"
configure build preset
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

# Any report fails the test that caused it. -O1, the level the sanitizer's own guide suggests, compiles
# instrumented code about a third faster than -O2; its warnings differ from -O2's (false overflow
# warnings in inlined library code), and the first stage already holds warnings to -Werror.
stage "whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-asan -O1 -DQUORVEL_ASAN=ON -DQUORVEL_WERROR=OFF -DQUORVEL_BENCH=OFF
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS="detect_leaks=1" \
UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 600

# The areas where threads of ours share data: QUORVEL_ONLY_TESTS in CMakeLists.txt. Left out here
# (the other two stages run them): the tests whose threads only Qt's own locks order, which the
# sanitizer can't see in Qt's uninstrumented libraries (D-Bus and the keyring, the settings store,
# dialogs, the file manager, the network access manager behind every HTTPS request, the raster
# painter's thread pool behind the monitor window); and the converters' filter and rate checks,
# one thread through minutes of audio, which give the sanitizer nothing to compare.
stage "every layer where threads share data under ThreadSanitizer"
configure build-tsan -O1 -DQUORVEL_TSAN=ON
cmake --build build-tsan --parallel "$jobs"
qt_ordered='^(FileManagerReveal|SystemKeyring|SettingsStore|DialogFileChooser|MonitorWindowTest|MonitorWindowKeyboard|CDDiscogsLookupTest|CDDiscogsLocalCoverTest)\.|/SystemKeyring|/KdeWallet\.|/MonitorWindowLayout\.|HttpsClientTest'
one_thread='^RateConverter\.(FirstHalvingKeepsItsStopbandAtTheOutput|RemovesWhatWouldAliasIntoTheBand|OutputFollowsTheInputPositionThroughRatioChanges)$|^SampleRateConverter\.PlaybackRateScalesTheInputConsumed$'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --timeout 600 -E "$qt_ordered|$one_thread"

stage "done"
