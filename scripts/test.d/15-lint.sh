# The C++ sources against .clang-format and .clang-tidy (scripts/lib/lint), over the build that
# setup made. Units unchanged since their last clean check are skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Opt-in for now: the tree is not yet laid out by .clang-format, and clang-tidy over every unit
# takes far longer than the rest of the suite on two cores.
if [ "${VX_WITH_LINT:-}" != "1" ]; then echo "lint: skipped (VX_WITH_LINT=1 runs it)"; exit 0; fi
exec scripts/lib/lint "${VX_BUILD_DIR:-build}"
