#!/bin/sh
# ansi_text.sh CODEPAGE INPUT OUTPUT: the UTF-8 text file INPUT in an 8-bit Windows code page
# with CR LF line ends, as Windows programs of the ANSI world read it. Fails (leaving no
# OUTPUT) when a character has no place in the code page.
set -eu
codepage=$1 input=$2 output=$3
tmp="$output.tmp"
iconv -f UTF-8 -t "$codepage" "$input" >"$tmp" || { rm -f "$tmp"; exit 1; }
sed 's/\r*$/\r/' "$tmp" >"$output"
rm -f "$tmp"
