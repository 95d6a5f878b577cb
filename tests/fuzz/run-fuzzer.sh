#!/bin/sh
# Runs one fuzz target for a fixed time: run-fuzzer.sh FUZZER SEEDS WORK SECONDS [DICT]
# New inputs go to WORK/corpus (the checked-in SEEDS are only read), a failing input to
# WORK/artifacts/. A single input that takes over 10 s counts as a hang, and one that makes
# the process grow past 1 GiB as runaway memory; either fails, like a crash.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4 dict=${5:-}

mkdir -p "$work/corpus" "$work/artifacts"
set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/"
if [ -n "$dict" ]; then set -- "$@" -dict="$dict"; fi
exec "$fuzzer" "$@" "$work/corpus" "$seeds"
