#!/bin/sh
# End to end on Linux: the real program, offscreen, against a real FTP server on 127.0.0.1 and
# the stand-in 1C, run twice through the demo's own script. The work folder and the stand-in lie
# inside the program folder, so every local path of the configuration is relative, and each run
# starts in "/": the files must land in the program folder all the same.
#   linux_e2e.sh EXCHANGE_AGENT STAND_IN_1C LANGUAGE_INI WORK_FOLDER
set -eu

agent=$1
stand_in=$2
language=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

. "$here/e2e_checks.sh"

expect_line() {  # file, exact line
  grep -Fqx -- "$2" "$1" || fail "$1 lacks the line: $2"
}
expect_no_text() {  # file, text
  if grep -Fq -- "$2" "$1"; then fail "$1 holds: $2"; fi
}

rm -rf "$work"
mkdir -p "$work/program"
# As the program sees its own folder (links resolved).
folder=$(cd "$work/program" && pwd -P)
cp "$agent" "$folder/exchange-agent"
cp "$language" "$folder/language.ini"
cp "$stand_in" "$folder/stand-in-1c"
stand_in=$folder/stand-in-1c
job=$folder/job

EA_DEMO_WINDOW=0 EA_DEMO_LANGUAGE=en EA_DEMO_RUN_SECONDS=90 \
  sh "$root/scripts/demo-whole-job.sh" "$folder" "$stand_in" "$job" || fail "the demo script failed"

run1=$job/run1.out
run2=$job/run2.out
after1=$job/config.after-run1.ini
after2=$job/config.after-run2.ini

# First run: "Connected" first (nothing of Qt's own before it), all three downloaded, both
# packages loaded.
[ "$(head -n 1 "$run1")" = "$(message Connected)" ] ||
  fail "the first line of run 1 is not the Connected text: $(head -n 1 "$run1")"
expect_no_text "$run1" "XDG_RUNTIME_DIR"
for section in Prices Catalogue "Exchange Agent"; do
  grep -Fq -- " $(message Downloading) $section  " "$run1" || fail "run 1 did not download $section"
done
expect_line "$run1" "$(message SuccessLoading) Prices"
expect_line "$run1" "$(message SuccessLoading) Catalogue"
expect_no_text "$run1" "$(message UpdateRejected)"
expect_no_text "$run1" "pass"  # no credential ever reaches the log

cmp -s "$job/ftp/out/prices.zip" "$job/prices.zip" || fail "prices.zip differs from the server's"
cmp -s "$job/ftp/out/catalogue.zip" "$job/catalogue.zip" || fail "catalogue.zip differs"
for section in Prices Catalogue AutoUpdate; do
  expect_value "$after1" "$section" NeedLoad 0
  [ -n "$(ini "$after1" "$section" LastDownLoaded)" ] || fail "[$section] has no LastDownLoaded"
done

# What 1C was given: the batch command line and the parameter file, per database.
for db in prices catalogue; do
  received=$job/run1-$db-stand-in-1c.received
  if [ ! -f "$received" ]; then
    fail "1C was not started for $db"
    continue
  fi
  expect_line "$received" "arg=config"
  expect_line "$received" "arg=/d$job/db-$db/"
  expect_line "$received" "arg=/nExchange"
  expect_line "$received" "arg=/pexchange-pass"
  expect_line "$received" "arg=/@$job/db-$db/syslog/distrib.prm"
  prm=$job/run1-$db-distrib.prm
  tr -d '\r' <"$prm" >"$prm.lf"
  expect_line "$prm.lf" "[General]"
  expect_line "$prm.lf" "Quit=1"
  expect_line "$prm.lf" "AutoExchange=1"
  expect_line "$prm.lf" "Output=$job/db-$db/syslog/distrib.log"
  expect_line "$prm.lf" "[AutoExchange]"
  expect_line "$prm.lf" "ReadFrom=*"
done
# The package with a configuration file needs the database to itself.
expect_line "$job/run1-prices-distrib.prm.lf" "SharedMode=1"
expect_line "$job/run1-catalogue-distrib.prm.lf" "SharedMode=0"

# The signed release replaced the program after it exited; the downloaded file stays.
cmp -s "$folder/exchange-agent" "$job/ftp/agent/exchange-agent" || fail "the program was not replaced"
cmp -s "$folder/exchange-agent.updated" "$job/ftp/agent/exchange-agent" ||
  fail "the replacement file is not kept"
[ ! -e "$folder/exchange-agent.update.sh" ] || fail "the replacement script is still there"
[ ! -e "$folder/exchange-agent.old" ] || fail "the old program was not removed"

# Relative paths went nowhere near the folder the runs started in.
grep -Fqx "PathTo1Cexe=stand-in-1c" "$after1" || fail "PathTo1Cexe was not written relative"
grep -Fqx "ToFile=exchange-agent.updated" "$after1" || fail "[AutoUpdate] ToFile is not relative"
grep -Fqx "ToFile=job/prices.zip" "$after1" || fail "[Prices] ToFile is not relative"
for f in exchange-agent.updated exchange-agent.log prices.zip job; do
  [ ! -e "/$f" ] || fail "/$f was made by a run started in /"
done
[ -f "$folder/exchange-agent.log" ] || fail "no LogFile in the program folder"

# Second run, by the new program: nothing new, nothing loaded, nothing changed.
for section in Prices Catalogue "Exchange Agent"; do
  expect_line "$run2" "$(message NoUpdates) $section"
done
expect_no_text "$run2" "$(message Downloading)"
expect_no_text "$run2" "$(message StartLoading)"
for db in prices catalogue; do
  [ ! -e "$job/run2-$db-stand-in-1c.received" ] || fail "run 2 started 1C for $db"
done
for section in Prices Catalogue AutoUpdate; do
  expect_value "$after2" "$section" LastDownLoaded "$(ini "$after1" "$section" LastDownLoaded)"
  expect_value "$after2" "$section" NeedLoad 0
done

check_run_report "$folder/runs.jsonl"

if [ "$failures" -gt 0 ]; then
  echo "linux_e2e: $failures check(s) failed; the runs' output is in $job" >&2
  exit 1
fi
echo "linux_e2e: all checks passed"
