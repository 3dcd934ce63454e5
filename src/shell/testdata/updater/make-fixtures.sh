#!/usr/bin/env bash
# Regenerates the updater's test fixtures (run by hand; the tests use the committed files):
# a minisign key pair without password, a second key, a release signed both ways, and a
# self-signed certificate for the HTTPS test server on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")"
rm -f test.pub test.key other.pub other.key release.bin release.bin.minisig release.bin.legacy.minisig \
  release.bin.old.minisig tls.crt tls.key
minisign -G -W -p test.pub -s test.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
rm -f other.key
# The release records that it ran and which descriptors the shell that runs it was started with.
printf '#!/bin/sh\necho restarted > "$VX_RESTART_MARKER"\nexec > "$VX_RESTART_MARKER.fds"\nls -l /proc/$$/fd\n' > release.bin
chmod 755 release.bin
minisign -S -s test.key -m release.bin -t "vistrel 9.9.9 test release" >/dev/null
minisign -S -l -s test.key -m release.bin -x release.bin.legacy.minisig -t "vistrel 9.9.9 legacy" >/dev/null
# The same file signed as an older release, to be offered under a newer version.
minisign -S -s test.key -m release.bin -x release.bin.old.minisig -t "vistrel 0.1.0 test release" >/dev/null
# 127.0.0.1 is named as a DNS name too: libcurl on Windows' TLS (Schannel) matches a host only
# against the certificate's DNS names.
openssl req -x509 -newkey rsa:2048 -nodes -keyout tls.key -out tls.crt -days 36500 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1" 2>/dev/null
