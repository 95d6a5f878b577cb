#!/bin/sh
# Runs one fuzz target for a fixed time: run-fuzzer.sh FUZZER SEEDS WORK SECONDS [DICT]
# New inputs go to WORK/corpus (the checked-in SEEDS are only read), a failing input to
# WORK/artifacts/. A single input that takes over 10 s counts as a hang, and one that makes
# the process grow past 1 GiB as runaway memory; either fails, like a crash.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4 dict=${5:-}

mkdir -p "$work/corpus" "$work/artifacts"
# The target's files go to a folder of this run, removed here: a target that libFuzzer ends
# for a hang or a crash runs no clean-up of its own, and its files (in memory, on /dev/shm)
# would outlive it.
base=/tmp
if [ -w /dev/shm ]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/ea-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/"
if [ -n "$dict" ]; then set -- "$@" -dict="$dict"; fi
EA_FUZZ_SCRATCH=$scratch "$fuzzer" "$@" "$work/corpus" "$seeds"
