#!/usr/bin/python3
"""Runs one command and reports what the whole process cost.

    timed.py TIMEOUT_S OUT_FILE -- COMMAND [ARG...]

Prints one line: "wall=S user=S sys=S rss_kib=N rc=N". Wall time is taken around the start
and the reaping of the process; CPU time comes from wait4 and covers the process and every
child it waited for; peak RSS is GNU time's %M (the largest process of the command). The command's standard
output and error go to OUT_FILE. A command still running after TIMEOUT_S seconds gets SIGTERM
in its own process group, SIGKILL 5 s later, and rc=124. A signal that stops this helper
ends the command the same way first.
"""
import os
import signal
import subprocess
import sys
import threading
import time


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.stderr.write(__doc__)
        return 2
    timeout = float(sys.argv[1])
    out_path = sys.argv[2]
    command = sys.argv[4:]
    timed_out = threading.Event()

    # Peak RSS through GNU time: a child forked from this interpreter keeps the interpreter's
    # own high-water mark across exec, so wait4 here would report at least that.
    rss_path = out_path + ".rss"
    command = ["/usr/bin/time", "-f", "%M", "-o", rss_path] + command
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        # A session of its own: on a time-out the whole group started here is ended, nothing else.
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, start_new_session=True)

        def end_group():
            for sig, pause in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 0.0)):
                try:
                    os.killpg(child.pid, sig)
                except ProcessLookupError:
                    return
                time.sleep(pause)

        def expire():
            timed_out.set()
            end_group()

        # Stopped from outside (Ctrl-C, SIGTERM): the child is in a session of its own and
        # would not hear of it, so it is ended here before this helper goes.
        def stopped(signum, frame):
            interrupted.append(signum)
            threading.Thread(target=end_group, daemon=True).start()

        interrupted = []
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, stopped)
        timer = threading.Timer(timeout, expire)
        timer.daemon = True
        timer.start()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        timer.cancel()
        # Popen must not reap the pid again: it is gone already.
        child.returncode = os.waitstatus_to_exitcode(status)

    if interrupted:
        return 128 + interrupted[0]
    rc = 124 if timed_out.is_set() else child.returncode
    try:
        with open(rss_path) as f:
            rss = int(f.read().split()[-1])
        os.remove(rss_path)
    except (OSError, ValueError, IndexError):
        rss = -1
    print("wall=%.4f user=%.3f sys=%.3f rss_kib=%d rc=%d"
          % (wall, usage.ru_utime, usage.ru_stime, rss, rc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
