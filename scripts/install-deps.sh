#!/bin/sh
# Installs the Debian packages that the build, the tests and the demo need
# (scripts/apt-packages.txt). Safe to run again: installed packages are left as they are.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
packages=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/apt-packages.txt" | tr '\n' ' ')

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps: run as root (or install sudo)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# wine32 needs the i386 architecture; adding it is a no-op when it is there already.
if echo " $packages " | grep -q " wine32\(:i386\)\? "; then
  $as_root dpkg --add-architecture i386
fi

if ! $as_root apt-get update; then
  # Without a package index nothing new can be installed; if everything is there already, the
  # build can go on regardless.
  missing=""
  for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "install-deps: apt-get update failed and these are missing:$missing" >&2
    exit 1
  fi
  echo "install-deps: apt-get update failed, but every package is installed already" >&2
  exit 0
fi
# shellcheck disable=SC2086  # one word per package
$as_root apt-get install -y $packages

# The regional-form tests read the Russian and US English locales, the self-replacement tests
# run under a Ukrainian one (ANSI code page 1251, OEM 866); Debian generates only the locales
# named in /etc/locale.gen.
if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null 2>&1; then
  need_gen=""
  for l in ru_RU en_US uk_UA; do
    if ! locale -a 2>/dev/null | grep -qix "$l.utf8"; then
      need_gen=1
      grep -q "^ *$l.UTF-8 UTF-8" /etc/locale.gen ||
        $as_root sed -i -e "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
      grep -q "^ *$l.UTF-8 UTF-8" /etc/locale.gen ||
        echo "$l.UTF-8 UTF-8" | $as_root tee -a /etc/locale.gen >/dev/null
    fi
  done
  if [ -n "$need_gen" ]; then
    $as_root locale-gen
  fi
fi
