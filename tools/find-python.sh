#!/usr/bin/env bash
# Prints a working Python 3.12 interpreter: python3.12 on PATH, else pyenv's.
set -u
try() { "$1" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1 && { echo "$1"; exit 0; }; }
[ -n "${PYTHON312:-}" ] && try "$PYTHON312"
command -v python3.12 >/dev/null 2>&1 && try "$(command -v python3.12)"
if command -v pyenv >/dev/null 2>&1; then
  for p in "$(pyenv root)"/versions/3.12.*/bin/python3.12; do [ -x "$p" ] && try "$p"; done
fi
for p in "$HOME"/.pyenv/versions/3.12.*/bin/python3.12 /usr/bin/python3.12 /usr/local/bin/python3.12; do [ -x "$p" ] && try "$p"; done
echo "no Python 3.12 interpreter found (install python3.12 or set PYTHON312)" >&2
exit 1
