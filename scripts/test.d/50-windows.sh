# The Windows build: every module but the web-view window cross-built with mingw-w64 on libraries
# cross-built from Debian's sources, its tests run under Wine on the test desktop (so tests can put
# a window of their own in front), with the upload and sign-in peers on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/lib/windows-build
exec scripts/lib/desktop-session env VX_WINE_WITH_DISPLAY=1 VX_WIN_BUILT=1 scripts/lib/upload-peers scripts/lib/windows-tests
