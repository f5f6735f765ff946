#!/usr/bin/env bash
# Print the path of a CPython interpreter of release X.Y (the argument;
# 3.12 when none is given): $PYTHON (for 3.12 only), else pythonX.Y on PATH,
# else pyenv's installed X.Y. Exits 1, saying why, when none works.
set -u
want=${1:-3.12}
is_release() {
  "$1" -c "import sys; sys.exit(0 if '%d.%d' % sys.version_info[:2] == '$want' else 1)" >/dev/null 2>&1
}

if [ "$want" = 3.12 ] && [ -n "${PYTHON:-}" ]; then
  if is_release "$PYTHON"; then command -v "$PYTHON"; exit 0; fi
  echo "find-python: \$PYTHON=$PYTHON is not a working CPython 3.12" >&2
  exit 1
fi
if command -v "python$want" >/dev/null 2>&1 && is_release "python$want"; then
  command -v "python$want"; exit 0
fi
if command -v pyenv >/dev/null 2>&1; then
  for p in $(ls -d "$(pyenv root)"/versions/"$want".* 2>/dev/null | sort -V -r); do
    if is_release "$p/bin/python$want"; then echo "$p/bin/python$want"; exit 0; fi
  done
fi
echo "find-python: no CPython $want found (put python$want on PATH, or install it with pyenv)" >&2
exit 1
