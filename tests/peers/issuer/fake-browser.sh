#!/bin/sh
# Plays the system browser for the sign-in tests: follows the authorization page's redirects,
# scripted login and consent included, until the loopback callback answers.
# usage: fake-browser.sh URL
jar="$(mktemp)"
trap 'rm -f "$jar"' EXIT
log="${VX_FAKE_BROWSER_LOG:-/dev/null}"
curl -sS -L --max-time 60 --max-redirs 20 --noproxy '*' -c "$jar" -b "$jar" -o /dev/null -w '%{http_code}\n' "$1" >>"$log" 2>&1
