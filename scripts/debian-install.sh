#!/usr/bin/env bash
# Install the Debian packages named as arguments that are not installed yet;
# say which, and fail saying why when that needs root and this is not root.
set -eu
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing$missing"
if [ "$(id -u)" != 0 ]; then echo "need root to apt-get install$missing" >&2; exit 1; fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086 # one argument per package
apt-get install -y -qq $missing >/dev/null
