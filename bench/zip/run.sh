#!/bin/sh
# GetArchiveKind on an archive of 100,000 entries against "unzip -Z1" listing the same archive,
# both measured in this run on a warm page cache.
#   bench/zip/run.sh BUILD_DIR [REPEATS]
set -eu
build=$1
repeats=${2:-15}
bench=$build/bench/zip/zip_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/package.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(99999):
        z.writestr('Data/Part%03d/Object%06d.xml' % (i // 1000, i), 'x' * (i % 50))
    z.writestr('Config/1Cv8.MD', 'configuration')
PY
ls -l "$work/package.zip" | awk '{print "archive bytes", $5}'

# Fastest of REPEATS runs of unzip, in milliseconds.
unzip_best=$(python3 - "$work/package.zip" "$repeats" <<'PY'
import subprocess, sys, time
best = None
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    subprocess.run(['unzip', '-Z1', sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None or d < best else best
print('%.3f' % best)
PY
)
ours=$("$bench" "$work/package.zip" "$repeats")
echo "ours: $ours"
echo "unzip -Z1 best_ms $unzip_best"
ours_best=$(echo "$ours" | sed 's/.*best_ms \([0-9.]*\).*/\1/')
# Our figure is one call inside a running process; unzip's includes starting the program, so
# the in-process time of a started bench is given as well.
ours_process=$(python3 - "$bench" "$work/package.zip" "$repeats" <<'PY'
import subprocess, sys, time
best = None
for _ in range(int(sys.argv[3])):
    t = time.perf_counter()
    subprocess.run([sys.argv[1], sys.argv[2], '1'], stdout=subprocess.DEVNULL, check=True)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None or d < best else best
print('%.3f' % best)
PY
)
echo "ours as a started process (reads the directory twice) best_ms $ours_process"
python3 -c "import sys; u,o,p=map(float,sys.argv[1:]); print('ratio unzip/ours (call) %.1f, unzip/ours (process) %.1f' % (u/o, u/p))" \
  "$unzip_best" "$ours_best" "$ours_process"
