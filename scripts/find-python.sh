#!/usr/bin/env bash
# Print the path of a CPython 3.12 interpreter: $PYTHON, else python3.12 on
# PATH, else pyenv's installed 3.12. Exits 1, saying why, when none works.
set -u
is312() { "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 12) else 1)' >/dev/null 2>&1; }

if [ -n "${PYTHON:-}" ]; then
  if is312 "$PYTHON"; then command -v "$PYTHON"; exit 0; fi
  echo "find-python: \$PYTHON=$PYTHON is not a working CPython 3.12" >&2
  exit 1
fi
if command -v python3.12 >/dev/null 2>&1 && is312 python3.12; then
  command -v python3.12; exit 0
fi
if command -v pyenv >/dev/null 2>&1; then
  for p in $(ls -d "$(pyenv root)"/versions/3.12.* 2>/dev/null | sort -V -r); do
    if is312 "$p/bin/python3.12"; then echo "$p/bin/python3.12"; exit 0; fi
  done
fi
echo "find-python: no CPython 3.12 found (set PYTHON, put python3.12 on PATH, or install it with pyenv)" >&2
exit 1
