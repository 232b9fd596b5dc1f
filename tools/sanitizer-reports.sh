#!/usr/bin/env bash
# Prints every sanitizer report written under $1 and fails if there is one.
set -u
shopt -s nullglob
reports=("$1"/*)
if ((${#reports[@]} == 0)); then
    echo "no sanitizer reports"
    exit 0
fi
for report in "${reports[@]}"; do
    echo "=== $report"
    cat "$report"
done
echo "${#reports[@]} sanitizer report(s): failing the run" >&2
exit 1
