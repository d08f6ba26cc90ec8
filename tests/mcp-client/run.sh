#!/bin/sh
# Runs the MCP client SDK check: run.sh <plovex-cli> <plovex-emulator>.
# Without node it is skipped (exit 77), except in CI, where it must run.
# An emulator without sign-in requests (no --sign-in-polls) cannot approve
# the login, so the check is skipped there too.
if ! command -v node >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "node not found" >&2
    exit 1
  fi
  echo "skipped: node not found"
  exit 77
fi
if ! "$2" --help 2>&1 | grep -q -- "--sign-in-polls"; then
  echo "skipped: the emulator has no sign-in requests"
  exit 77
fi
exec node "$(dirname "$0")/client.mjs" "$@"
