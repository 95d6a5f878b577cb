#!/bin/sh
# check_language_ini.sh SHIPPED WINDOWS CODEPAGE: the Windows language.ini holds exactly the
# shipped UTF-8 catalog, in CODEPAGE, every line ended by CR LF.
set -eu
shipped=$1 windows=$2 codepage=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if LC_ALL=C grep -q -e "$(printf '[^\r]$')" -e '^$' "$windows"; then
  echo "a line of $windows does not end in CR LF" >&2
  exit 1
fi
iconv -f "$codepage" -t UTF-8 "$windows" | sed 's/\r$//' >"$tmp/back"
sed 's/\r$//' "$shipped" >"$tmp/shipped"
if ! cmp -s "$tmp/back" "$tmp/shipped"; then
  echo "$windows is not $shipped in $codepage" >&2
  diff "$tmp/shipped" "$tmp/back" | head -20 >&2
  exit 1
fi
# Not the UTF-8 bytes themselves: a catalog with Cyrillic texts must differ from its source.
if LC_ALL=C grep -q "$(printf '[\320\321]')" "$shipped" && cmp -s "$shipped" "$windows"; then
  echo "$windows was not converted" >&2
  exit 1
fi
echo "ok: $windows"
