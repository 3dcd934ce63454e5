# The Windows build: the portable libraries cross-built with mingw-w64, their tests run under Wine,
# on the test desktop so tests can put a window of their own in front.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/lib/desktop-session env VX_WINE_WITH_DISPLAY=1 scripts/lib/windows-tests
