#!/usr/bin/env bash
# Runs a command while as many CPU-bound loops as the machine has cores keep it
# busy, to check that the tests pass under load:  scripts/busy.sh COMMAND...
# The loops stop whatever happens; the command's status is the script's.
set -u
[ "$#" -gt 0 ] || { echo "usage: $0 COMMAND..." >&2; exit 2; }
loops=()
trap 'kill "${loops[@]}" 2>/dev/null' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq "$(nproc)"); do
  (trap - INT TERM; while :; do :; done) &
  loops+=($!)
done
"$@"
