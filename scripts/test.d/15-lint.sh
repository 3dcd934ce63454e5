# The C++ sources against .clang-format and .clang-tidy through scripts/lib/lint, over the build
# that setup made: it needs build/compile_commands.json and the headers the build generates.
# Units unchanged since their last clean check are skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/lib/lint "${VX_BUILD_DIR:-build}"
