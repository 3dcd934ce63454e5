# The C++ sources against .clang-tidy (and, once the tree is laid out, .clang-format) through
# scripts/lib/lint, over the build that setup made: it needs build/compile_commands.json and the
# headers the build generates. Units unchanged since their last clean check are skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The tree is not yet laid out by .clang-format; the layout check joins when it is, by dropping
# this line.
export VX_SKIP_FORMAT_CHECK=1
exec scripts/lib/lint "${VX_BUILD_DIR:-build}"
