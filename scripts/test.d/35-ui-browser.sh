# The built page in headless Chromium (Debian's) with a fake bridge: every screen in every theme,
# window sizing against a viewport that follows resize_window. Screenshots go to ui/test-results/.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
"$top/scripts/lib/build-ui"
cd "$top/ui"
exec node tests/browser/run.mjs
