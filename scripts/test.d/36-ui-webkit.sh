# The built page in a real WebKitGTK web view under the test desktop session: typing into the
# Name field, no text selection, the Geist faces, navigator.onLine on this machine.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
"$top/scripts/lib/build-ui"
exec "$top/scripts/lib/desktop-session" "$top/ui/tests/webkit/run.sh"
