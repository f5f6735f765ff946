#!/usr/bin/env bash
# A Linux older than this machine's in a folder, for smoke-testing the
# wheels where pip applies the manylinux rules against an older glibc:
# Debian 11 (bullseye, glibc 2.31) installed by debootstrap, with CPython
# 3.11 built inside it from the source package of Debian 12's python3.11
# (Debian 11 has no CPython that quarvo supports).
#
#     scripts/old-glibc-root.sh DIR
#
# Leaves DIR/opt/python3.11/bin/python3.11 and the stamp DIR/.ready; does
# nothing when the stamp is there. Needs root (debootstrap, chroot) and
# Debian's package mirror, taken from this machine's apt sources.
set -euo pipefail
root=$1
[ -f "$root/.ready" ] && exit 0
if [ "$(id -u)" != 0 ]; then echo "old-glibc-root: needs root (debootstrap, chroot)" >&2; exit 1; fi
scripts/debian-install.sh debootstrap

# The first Debian mirror of this machine's apt sources (deb822 or one-line
# form), other than the security archive.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ {print $2}' | grep -v security | head -1 || true)
if [ -z "$mirror" ]; then
  mirror=$(grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
           awk '{print $2}' | grep -v security | head -1 || true)
fi
if [ -z "$mirror" ]; then echo "old-glibc-root: no Debian mirror in this machine's apt sources" >&2; exit 1; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quarvo-oldglibc.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$root.partial"
mkdir -p "$(dirname "$root")"

echo "old-glibc-root: Debian 11 into $root (debootstrap, a few minutes)"
debootstrap --variant=minbase --include=gcc,make,libc6-dev,zlib1g-dev,libffi-dev,libssl-dev \
  bullseye "$root.partial" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }

echo "old-glibc-root: CPython 3.11 source (Debian 12's python3.11 source package)"
mkdir -p "$work/lists/partial"
echo "deb-src $mirror bookworm main" >"$work/sources.list"
apt_src=(apt-get -q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o Dir::State::Lists="$work/lists" -o Debug::NoLocking=1)
"${apt_src[@]}" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
(cd "$work" && "${apt_src[@]}" source --download-only python3.11 >>"$work/apt.log" 2>&1) ||
  { cat "$work/apt.log" >&2; exit 1; }
mkdir -p "$root.partial/build"
tar -xf "$work"/python3.11_*.orig.tar.* -C "$root.partial/build"

echo "old-glibc-root: building CPython 3.11 inside Debian 11 (several minutes)"
jobs=$(nproc)
chroot "$root.partial" /bin/sh -c "cd /build/Python-3.11.* && ./configure --prefix=/opt/python3.11 \
  >/build/configure.log 2>&1 && make -j$jobs >/build/make.log 2>&1 && make install >/build/install.log 2>&1" ||
  { tail -30 "$root.partial"/build/*.log >&2; exit 1; }
rm -rf "$root.partial"/build/Python-3.11.*
chroot "$root.partial" /opt/python3.11/bin/python3.11 -c \
  "import platform, sys; print('old-glibc-root: CPython', sys.version.split()[0], 'on', *platform.libc_ver())"
touch "$root.partial/.ready"
rm -rf "$root"
mv "$root.partial" "$root"
