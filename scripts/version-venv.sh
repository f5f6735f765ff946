#!/usr/bin/env bash
# Set up .venv-X.Y for CPython X.Y (the first argument) with the packages
# named by the other arguments (the build tools), then build quarvo for that
# release and install it there with its test extra, .[test] (the build
# reuses build-py/<its wheel tag>, a development build folder that a plain
# `pip install .` does not use). Exits 3,
# saying so, when no CPython X.Y is found, so that the caller can skip it.
set -eu
version=$1; shift
venv=.venv-$version
pip="$venv/bin/python -m pip --disable-pip-version-check -q"
if ! py=$(scripts/find-python.sh "$version" 2>/dev/null); then
  echo "skipping CPython $version: no interpreter found (put python$version on PATH, or install it with pyenv)"
  exit 3
fi
if [ ! -x "$venv/bin/python" ]; then
  echo "using $py"
  "$py" -m venv "$venv"
fi
if [ ! -f "$venv/.stamp" ] || [ pyproject.toml -nt "$venv/.stamp" ] || [ "$0" -nt "$venv/.stamp" ]; then
  $pip install --upgrade pip
  $pip install "$@"
  touch "$venv/.stamp"
fi
$pip install --no-build-isolation -C build-dir="build-py/{wheel_tag}" ".[test]"
