#!/bin/sh
# check_zip.sh BUILD_DIR OBJDUMP CODEPAGE WORK: makes the Windows ZIP with cpack and looks
# inside: one program folder with the executable (stripped), language.ini as the build made it
# (ANSI, CR LF), the Windows config.sample.ini, the key reference config-keys.txt and README.txt
# in CR LF lines, and nothing else; every document the sample or the read-me names is there.
set -eu
build=$1 objdump=$2 codepage=$3 work=$4
. "$(dirname "$0")/package_checks.sh"

make_package check_zip ZIP "$build" "$work"
zip=$(ls "$work"/ExchangeAgent-*.zip)
name=$(basename "$zip" .zip)
echo "check_zip: $name.zip ($(stat -c %s "$zip") bytes)"
unzip -q "$zip" -d "$work/unpacked"
(cd "$work/unpacked" && find . -type f | sort) >"$work/files"
printf './%s/%s\n' "$name" ExchangeAgent.exe "$name" README.txt "$name" config.sample.ini \
  "$name" config-keys.txt "$name" language.ini | sort >"$work/expected"
cmp -s "$work/files" "$work/expected" || fail "unexpected files: $(tr '\n' ' ' <"$work/files")"

folder=$work/unpacked/$name
if "$objdump" -h "$folder/ExchangeAgent.exe" | grep -q '\.debug_'; then
  fail "ExchangeAgent.exe is not stripped"
fi
echo "check_zip: ExchangeAgent.exe ($(stat -c %s "$folder/ExchangeAgent.exe") bytes)"
cmp -s "$folder/language.ini" "$build/bin/language.ini" || fail "language.ini is not the build's"
sample=$folder/config.sample.ini
grep -q "ToFile=ExchangeAgent.exe.updated" "$sample" || fail "the sample is not the Windows one"
if grep -q "/var/\|/srv/\|/opt/\|NetworkManager" "$sample"; then fail "the sample holds Linux paths"; fi
for doc in $(grep -oh '[A-Za-z0-9_-]*\.\(txt\|md\)' "$sample" "$folder/README.txt" | sort -u); do
  [ -f "$folder/$doc" ] || fail "the sample or README.txt names $doc, which is not in the ZIP"
done
for text in config.sample.ini config-keys.txt README.txt language.ini; do
  lf=$(tr -cd '\n' <"$folder/$text" | wc -c)
  crlf=$(grep -c "$(printf '\r')$" "$folder/$text" || true)
  [ "$lf" -gt 0 ] && [ "$lf" = "$crlf" ] || fail "$text: $crlf of $lf lines end in CR LF"
  iconv -f "$codepage" -t UTF-8 "$folder/$text" >/dev/null || fail "$text is not $codepage"
done

finish
