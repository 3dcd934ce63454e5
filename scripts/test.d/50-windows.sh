# The Windows build: the portable libraries cross-built with mingw-w64, their tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/lib/windows-tests
