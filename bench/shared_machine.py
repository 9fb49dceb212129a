#!/usr/bin/python3
"""The twenty-key run on a machine that other work shares.

On N CPUs (the first N of those this script may use, or --cpus), with 0, 1, .. N-1 of them kept
busy by a spinning process that the script starts and ends itself, the program runs the key script
with its default threads and with --threads 1 in turns, ROUNDS times each, in a directory of its
own in /dev/shm. Printed for each count of busy CPUs: the medians of the wall-clock time and of
the processor time (user and system, all the program's threads) of both, and their ratios,
default to one thread.

    bench/shared_machine.py BUILD_DIR [--cpus 0-3] [--rounds 15] [--program vexorahi]
                            [--against OTHER_BUILD_DIR]

With --against, the other build's program runs with its default threads in the same rounds, and
its figures are printed in a second line against the same runs on one thread, so that a change
is measured against the build before it under the same load.
"""
import argparse
import ctypes
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

KEYS = " 12346789qqaawwssqqaa"


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.extend(range(int(first), int(last or first) + 1))
    return cpus


LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def spinner(cpu):
    """A process that keeps one CPU busy until it is killed, or until this script ends in any
    way (the kernel sends it SIGKILL then)."""
    def start():
        LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        os.sched_setaffinity(0, {cpu})

    return subprocess.Popen(
        ["/bin/sh", "-c", "while :; do :; done"], preexec_fn=start,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def one_run(program, args, cpus, keys_path, directory):
    """Wall-clock and processor seconds of one whole run."""
    with open(keys_path, "rb") as keys, open(os.devnull, "wb") as null:
        start = time.monotonic()
        child = subprocess.Popen(
            [program] + args, cwd=directory, stdin=keys, stdout=null, stderr=null,
            preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
    child.returncode = 0  # reaped above
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} {' '.join(args)} ended with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--cpus", default=None, help="a CPU list, as taskset takes it")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--program", default="vexorahi")
    parser.add_argument("--busy", default=None,
                        help="the counts of busy CPUs to measure (as 0,1,3); all by default")
    parser.add_argument("--threads", default=None,
                        help="the thread count of the 'default' runs (--threads); none by default")
    parser.add_argument("--against", default=None,
                        help="another build directory whose default runs in the same rounds")
    options = parser.parse_args()

    allowed = sorted(os.sched_getaffinity(0))
    cpus = cpu_list(options.cpus) if options.cpus else allowed[:4]
    program = os.path.abspath(os.path.join(options.build, options.program))
    other = (os.path.abspath(os.path.join(options.against, options.program))
             if options.against else None)
    busy_counts = ([int(b) for b in options.busy.split(",")] if options.busy
                   else list(range(len(cpus))))
    default_args = ["--threads", options.threads] if options.threads else []

    spinners = []

    def end_spinners():
        for s in spinners:
            s.kill()
        for s in spinners:
            s.wait()
        spinners.clear()

    def on_signal(number, _frame):
        end_spinners()
        sys.exit(128 + number)

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)

    print(f"{options.program}, keys {KEYS!r}, CPUs {','.join(map(str, cpus))}, "
          f"{options.rounds} rounds, load {os.getloadavg()[0]:.1f} at the start")
    print(f"{'busy':>4} {'default ms':>11} {'1 thread ms':>12} {'ratio':>6} "
          f"{'default cpu ms':>15} {'1 thread cpu ms':>16} {'cpu ratio':>9} {'slower':>7}")
    with tempfile.TemporaryDirectory(dir="/dev/shm", prefix="vexora-shared-") as directory:
        keys_path = os.path.join(directory, ".keys")
        with open(keys_path, "w") as f:
            f.write(KEYS)
        try:
            for busy in busy_counts:
                spinners.extend(spinner(cpu) for cpu in cpus[:busy])
                time.sleep(0.05)
                runs = {"default": [], "one": []}
                order = [("default", program, default_args), ("one", program, ["--threads", "1"])]
                if other:
                    runs["other"] = []
                    order.append(("other", other, default_args))
                for round_ in range(options.rounds):
                    # Each program first, in the middle and last in turn.
                    turn = order[round_ % len(order):] + order[:round_ % len(order)]
                    if round_ // len(order) % 2:
                        turn.reverse()
                    for name, path, args in turn:
                        runs[name].append(one_run(path, args, set(cpus), keys_path, directory))
                end_spinners()
                walls = {n: statistics.median(w for w, _ in r) for n, r in runs.items()}
                cpu = {n: statistics.median(c for _, c in r) for n, r in runs.items()}
                for name in [n for n in ("default", "other") if n in runs]:
                    slower = sum(d[0] > o[0] for d, o in zip(runs[name], runs["one"]))
                    label = f"{busy:>4}" if name == "default" else f"{'was':>4}"
                    print(f"{label} {walls[name] * 1e3:>11.1f} {walls['one'] * 1e3:>12.1f} "
                          f"{walls[name] / walls['one']:>6.2f} {cpu[name] * 1e3:>15.1f} "
                          f"{cpu['one'] * 1e3:>16.1f} {cpu[name] / cpu['one']:>9.2f} "
                          f"{slower:>4}/{options.rounds}", flush=True)
        finally:
            end_spinners()


if __name__ == "__main__":
    main()
