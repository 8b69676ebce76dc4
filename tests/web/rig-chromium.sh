#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts chromium under the hidraw rig with the page's adapters granted, for
# tests/web/rig.test.mjs (playwright starts this in place of the browser and
# passes the browser's arguments):
#   SERVOPROG_RIG         the rig (build/tests/rig/servoprog-hidraw-rig)
#   SERVOPROG_RIG_ARGS    its options and scenario (split on blanks)
#   SERVOPROG_POLICY_DIR  a folder standing in for /etc/chromium: its
#                         policies/managed/ grants the test server's origin
#                         the adapters (WebHidAllowDevicesForUrls)
#   CHROMIUM              the browser (/usr/bin/chromium)
#
# The grant is seen by this browser only: a mount namespace of its own
# (unshare -m as root, in a user namespace of its own otherwise) gets the
# folder bound over /etc/chromium, and the machine's /etc is never written.
#
# The browser must not lead a session: a session leader without a terminal
# takes the first terminal it opens as its own, and the rig's nodes are
# pseudo-terminals, so an unplug (the rig closes the node's master end) would
# hang the browser up. Playwright starts this script as a session leader;
# the exec chain keeps this process, the rig, in that place, and the rig
# runs the browser as its forked child, which never leads a session.
set -eu
if [ "$(id -u)" -eq 0 ]; then userns=; else userns=-r; fi
# shellcheck disable=SC2016,SC2086
exec unshare $userns -m sh -c '
  set -e
  mount --bind "$SERVOPROG_POLICY_DIR" /etc/chromium
  exec "$SERVOPROG_RIG" $SERVOPROG_RIG_ARGS -- "${CHROMIUM:-/usr/bin/chromium}" "$@"' rig-chromium "$@"
