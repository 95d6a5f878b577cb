#!/bin/sh
# Stand-in for the 1C:Enterprise executable in the benchmark. Called as 1C is:
#   stand-in-1c.sh config /d<database folder> /n<user> /p<password> /@<parameter file>
# It copies "<database folder>exchange-lines.txt" (when there is one) to the exchange log named
# by "Output=" in the parameter file and ends. Without the success marker in those lines the
# program echoes every one of them into its log, which is how the benchmark makes the real
# program log N lines.
db=
prm=
for arg in "$@"; do
  case $arg in
  /d*) db=${arg#/d} ;;
  /@*) prm=${arg#/@} ;;
  esac
done
[ -n "$prm" ] && [ -f "$db/exchange-lines.txt" ] || exit 0
output=$(sed -n 's/^Output=//p' "$prm" | tr -d '\r')
[ -n "$output" ] && cp "$db/exchange-lines.txt" "$output"
