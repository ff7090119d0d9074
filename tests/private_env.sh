#!/usr/bin/env bash
# Runs a command with a home, XDG directories and session bus of its own, removed
# afterwards, so that nothing a test starts reads or writes the files of whoever
# runs it:  private_env.sh COMMAND...
# The system's data (MIME database, schemas, icons) stays in sight, its
# applications do not: nothing the machine has installed opens a test's files.
set -u
[ "$#" -gt 0 ] || { echo "usage: $0 COMMAND..." >&2; exit 2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bw-env-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch"/{home,config,data,cache,state,config-dirs,data-dirs} && mkdir -m 700 "$scratch/runtime" || exit 1
for entry in /usr/share/*; do
  [ "${entry##*/}" = applications ] || ln -s "$entry" "$scratch/data-dirs/" || exit 1
done
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
  XDG_CACHE_HOME=$scratch/cache XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime \
  XDG_CONFIG_DIRS=$scratch/config-dirs XDG_DATA_DIRS=$scratch/data-dirs \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-bus
"$@"
