# The page's unit tests: Vitest with Testing Library in jsdom, over a fake bridge. Run away from
# UTC so local and UTC time stamps differ.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
TZ=America/New_York exec npx vitest run --pool=forks --maxWorkers=2
