#!/usr/bin/python3
"""Turns the records of bench/program/run.sh into the report.

    summary.py RESULTS_TSV

Each record: group, n, client, round, wall, user, sys, rss_kib, rc (tab-separated).
Groups: "replace" and "fresh" (downloads; n is the size in bytes), "sections" and "lines"
(n is the number of sections or lines). Times are seconds of the whole process.
"""
import statistics
import sys
from collections import defaultdict


def spread(values):
    if not values:
        return "-"
    return "%.3f / %.3f / %.3f" % (min(values), statistics.median(values), max(values))


def main():
    runs = defaultdict(list)  # (group, n, client) -> [record]
    by_round = defaultdict(dict)  # (group, n, round) -> {client: wall}
    failed = []
    for line in open(sys.argv[1]):
        group, n, client, rnd, wall, user, sys_s, rss, rc = line.rstrip("\n").split("\t")
        rec = dict(wall=float(wall), cpu=float(user) + float(sys_s), rss=int(rss), rc=int(rc))
        if rec["rc"] != 0:
            failed.append("%s n=%s %s round %s: rc=%d after %.1f s" % (group, n, client, rnd,
                                                                       rec["rc"], rec["wall"]))
            continue
        runs[(group, int(n), client)].append(rec)
        by_round[(group, int(n), int(rnd))][client] = rec["wall"]

    def walls(group, n, client):
        return [r["wall"] for r in runs.get((group, n, client), [])]

    def median_wall(group, n, client):
        w = walls(group, n, client)
        return statistics.median(w) if w else float("nan")

    def median_cpu(group, n, client):
        c = [r["cpu"] for r in runs.get((group, n, client), [])]
        return statistics.median(c) if c else float("nan")

    def row(label, group, n, client):
        rs = runs.get((group, n, client), [])
        if not rs:
            print("  %-26s no successful run" % label)
            return
        print("  %-26s wall %s s   CPU %s s   peak RSS %d KiB   (%d runs)"
              % (label, spread([r["wall"] for r in rs]), spread([r["cpu"] for r in rs]),
                 max(r["rss"] for r in rs), len(rs)))

    def paired(group, n, f):
        """f(walls of one round) -> ratio, over the rounds that have every figure it needs."""
        out = []
        for (g, m, _), w in sorted(by_round.items()):
            if g == group and m == n:
                try:
                    out.append(f(w))
                except (KeyError, ZeroDivisionError):
                    pass
        return out

    print("All times: min / median / max over the rounds; CPU is user+system of the whole")
    print("process and its children; ratios are taken within each round, then min/median/max.")

    for group, title in (("replace", "Download, replacing an existing package"),
                         ("fresh", "Download to a fresh target")):
        sizes = sorted({n for (g, n, _) in runs if g == group})
        for n in sizes:
            print("\n%s (%.0f MiB)" % (title, n / 1048576))
            for client, label in (("ours", "exchange-agent (whole run)"),
                                  ("floor", "exchange-agent, package unchanged"),
                                  ("bare", "exchange-agent, no section"),
                                  ("curl", "curl -P - (active)"),
                                  ("curlsync", "curl + sync -d (durable)"),
                                  ("lftp", "lftp (active)"),
                                  ("dd", "dd conv=fdatasync")):
                row(label, group, n, client)
            print("  ours/curl            %s" % spread(paired(group, n,
                                                              lambda w: w["ours"] / w["curl"])))
            print("  ours/lftp            %s" % spread(paired(group, n,
                                                              lambda w: w["ours"] / w["lftp"])))
            print("  (ours-floor)/curl    %s" % spread(paired(
                group, n, lambda w: (w["ours"] - w["floor"]) / w["curl"])))
            print("  (ours-floor)/lftp    %s" % spread(paired(
                group, n, lambda w: (w["ours"] - w["floor"]) / w["lftp"])))
            print("  (ours-floor)/dd      %s" % spread(paired(
                group, n, lambda w: (w["ours"] - w["floor"]) / w["dd"])))
            print("  (ours-bare)/dd       %s" % spread(paired(
                group, n, lambda w: (w["ours"] - w["bare"]) / w["dd"])))
            print("  ours/(curl+sync)     %s" % spread(paired(
                group, n, lambda w: w["ours"] / w["curlsync"])))

    counts = sorted({n for (g, n, _) in runs if g == "sections"})
    if counts:
        print("\nSections curve (every section up to date: login, MDTM, \"NoUpdates\")")
        for n in counts:
            row("exchange-agent, %d" % n, "sections", n, "ours")
            if n:
                row("curl loop, %d logins" % n, "sections", n, "curl")
        base = median_wall("sections", 0, "ours")
        per = {n: (median_wall("sections", n, "ours") - base) / n for n in counts if n}
        for n in sorted(per):
            print("  per section at %-5d     ours %.2f ms   curl %.2f ms per login"
                  % (n, per[n] * 1000, median_wall("sections", n, "curl") / n * 1000))
        if 10 in per and 1000 in per:
            print("  per-section cost 1000 vs 10: %.2f" % (per[1000] / per[10]))
            print("  ours/curl at 1000, per section: %.2f   whole run: %.2f"
                  % (per[1000] / (median_wall("sections", 1000, "curl") / 1000),
                     median_wall("sections", 1000, "ours")
                     / median_wall("sections", 1000, "curl")))

    counts = sorted({n for (g, n, _) in runs if g == "lines"})
    if counts:
        print("\nLines curve (the exchange log's lines echoed by the real program)")
        for n in counts:
            row("exchange-agent, %d lines" % n, "lines", n, "ours")
        base = median_wall("lines", 0, "ours")
        cpu_base = median_cpu("lines", 0, "ours")
        for n in counts:
            if n:
                print("  per line at %-7d  %.2f us wall, %.2f us CPU" % (
                    n, (median_wall("lines", n, "ours") - base) / n * 1e6,
                    (median_cpu("lines", n, "ours") - cpu_base) / n * 1e6))
        if 10000 in counts and 100000 in counts:
            print("  cost 100k/10k over the 0-line run: %.2f (linear: 10)   whole run: %.2f" % (
                (median_wall("lines", 100000, "ours") - base)
                / (median_wall("lines", 10000, "ours") - base),
                median_wall("lines", 100000, "ours") / median_wall("lines", 10000, "ours")))
            print("  CPU cost 100k/10k over the 0-line run: %.2f" % (
                (median_cpu("lines", 100000, "ours") - cpu_base)
                / (median_cpu("lines", 10000, "ours") - cpu_base)))

    if failed:
        print("\nRuns that failed or timed out (left out above):")
        for f in failed:
            print("  " + f)


if __name__ == "__main__":
    main()
