#!/bin/sh
# Plays the system browser with a real one: headless Chromium follows the authorization page's
# redirects to the loopback callback and prints the page it lands on.
# usage: headless-chromium.sh URL
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
log="${VX_FAKE_BROWSER_LOG:-/dev/null}"
timeout 60 chromium --headless --no-sandbox --disable-gpu --no-proxy-server --no-first-run \
  --user-data-dir="$profile" --dump-dom "$1" >>"$log" 2>/dev/null
