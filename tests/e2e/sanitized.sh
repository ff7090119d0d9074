#!/usr/bin/env bash
# Runs an end-to-end suite against the application built with the sanitizers:
#   sanitized.sh SUPPRESSIONS_DIR COMMAND...
# The suites start the application with its output out of sight, so it goes to
# a file here instead (BW_APP_OUTPUT), AddressSanitizer's reports to files of
# their own, and any report fails the suite even when every check passed.
# (UndefinedBehaviorSanitizer beside GCC's AddressSanitizer writes to stderr
# whatever log_path says, hence the output file.)
set -u
supp=$1
shift
reports=$(mktemp -d "${TMPDIR:-/tmp}/bw-sanitizer-XXXXXX")
trap 'rm -rf "$reports"' EXIT
export BW_APP_OUTPUT=$reports/output
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$reports/asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$supp/ubsan.supp"
: >"$BW_APP_OUTPUT"

"$@"
status=$?
if [ "$status" -ne 0 ] && [ -s "$BW_APP_OUTPUT" ]; then
  echo "== the application's last output"
  tail -n 60 "$BW_APP_OUTPUT"
fi
for report in "$reports"/asan.*; do
  [ -e "$report" ] || continue
  echo "== sanitizer report $(basename "$report")"
  cat "$report"
  status=1
done
if grep -q -E 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$BW_APP_OUTPUT"; then
  echo "== sanitizer reports in the application's output"
  grep -A 40 -E 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$BW_APP_OUTPUT"
  status=1
fi
exit "$status"
