#!/bin/sh
# DeleteLockFiles on a tree of 100,000 files of which 1,000 are lock files, against
# "find DIR -name '*.lck' -delete" on an identical tree, both started as programs and measured
# in this run, alternating, on a warm page cache.
#   bench/locksweep/run.sh BUILD_DIR [ROUNDS]
set -eu
build=$1
rounds=${2:-5}
bench=$build/bench/locksweep/locksweep_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/template" <<'PY'
import os, sys
root = sys.argv[1]
n = 0
for a in range(10):
    for b in range(10):
        d = os.path.join(root, 'Base%d' % a, 'Sub%d' % b)
        os.makedirs(d)
        for i in range(1000):
            name = ('lock%04d.lck' % n) if n % 100 == 0 else ('file%06d.dat' % n)
            open(os.path.join(d, name), 'w').close()
            n += 1
print('files', n, 'lock files', n // 100)
PY

python3 - "$bench" "$work" "$rounds" <<'PY'
import shutil, subprocess, sys, time
bench, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - t) * 1000
ours, find = [], []
for r in range(rounds):
    for who in ('ours', 'find'):
        tree = '%s/%s%d' % (work, who, r)
        shutil.copytree(work + '/template', tree)
        subprocess.run(['sync'])
        if who == 'ours':
            ours.append(timed([bench, tree]))
        else:
            find.append(timed(['find', tree, '-name', '*.lck', '-delete']))
        left = subprocess.run(['find', tree, '-name', '*.lck'], capture_output=True, text=True).stdout.split()
        assert not left, (who, len(left))
        shutil.rmtree(tree)
ours.sort(); find.sort()
print('ours ms best %.1f median %.1f' % (ours[0], ours[len(ours)//2]))
print('find ms best %.1f median %.1f' % (find[0], find[len(find)//2]))
print('ratio find/ours (median) %.2f' % (find[len(find)//2] / ours[len(ours)//2]))
PY
