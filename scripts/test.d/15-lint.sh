# The C++ sources against .clang-format and .clang-tidy (scripts/lib/lint), over the build that
# setup made. Units unchanged since their last clean check are skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/lib/lint "${VX_BUILD_DIR:-build}"
