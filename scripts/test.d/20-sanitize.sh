# The unit and integration tests built with AddressSanitizer and UndefinedBehaviorSanitizer (GCC,
# build-asan, no benchmarks), run as 10-unit runs them: one at a time in the test desktop session.
# A sanitizer report ends the test program with an error, so its test fails. The end-to-end and
# upload-peer tests need their peers and have stages of their own. Then the fuzz targets, for a
# short fixed time, when their runner is there.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
build="${VX_ASAN_BUILD_DIR:-$top/build-asan}"
log="$(mktemp /tmp/vx-asan-build.XXXXXX)"
trap 'rm -f "$log"' EXIT

# Unoptimised with line tables only: a third of the build time of -O2 -g on the test programs,
# every memory access left in for the checks, and reports still name file and line. Unity sources
# (eight files to a compiler run) halve the build again: the headers and the test framework's
# templates are compiled once a batch instead of once a file.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DVX_BUILD_TESTS=ON -DVX_BUILD_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
  -DVX_SANITIZE=address,undefined >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build "$build" >"$log" 2>&1 || { grep -E "error|Error|FAILED" -A5 "$log" | head -200; exit 1; }

supp="$top/scripts/sanitize"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:suppressions=$supp/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
scripts/lib/desktop-session ctest --test-dir "$build" --output-on-failure -j1 --timeout 600 -LE 'e2e|upload-peers'

if [ -x scripts/lib/fuzz ]; then
  scripts/lib/fuzz 20
fi
