#!/usr/bin/env bash
# Thousands of helpers at once against the running app: does every one of them tell the truth,
# what does each cost next to a lone helper, how loaded does the machine get, and is every reply
# file gone a minute later?
#
# Forks COUNT (3,000) `noxa on 2h` as fast as it can (posix_spawn from six workers at once, so
# that thousands start within 2 s), each named by its own TERM_PROGRAM (bench-1, bench-2, ...), so the app's log
# ("bench-17 on → 0") says which requests it carried out. An answer is true when the helper
# printed the app's reply and the app carried its request out, or said that the app is not
# answering and the app did not carry it out. Every tenth helper is killed while it waits, so
# that some replies are never collected; then the health checks must clear them (60 to 95 s
# after writing). Reported beside it:
#   - the helpers' CPU time (user + system, from their rusage) per request, against that of 50
#     lone `noxa on 2h` run one after the other while the same session runs;
#   - the highest 1-minute load average and the most runnable tasks seen, sampled every 100 ms
#     until the last helper ended, against the machine's core count;
#   - the same number of /bin/true, started the same way: what starting the processes alone takes.
#
#   cmake --preset release && cmake --build --preset release
#   bench/app/concurrent_helpers.sh build/release [COUNT] [quick]
#
# With "quick", the wait for the uncollected replies to be cleared is left out.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [COUNT] [quick]}
count=${2:-3000}
export BENCH_QUICK=${3:-}
source "$(dirname "$0")/app.sh"

/usr/bin/python3 - "$NOXA" "$count" "$BENCH_ROOT" <<'PY'
import collections, os, re, resource, signal, subprocess, sys, threading, time

noxa, count, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
box = os.environ["NOCTURO_MAILBOX"]
outputs = os.path.join(root, "outputs")
os.mkdir(outputs)
cores = os.cpu_count()


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class LoadWatch(threading.Thread):
    """Samples the load average and the runnable tasks every 100 ms until stopped."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stopped = threading.Event()
        self.load = 0.0
        self.running = 0

    def run(self):
        while not self.stopped.is_set():
            with open("/proc/loadavg") as file:
                fields = file.read().split()
            self.load = max(self.load, float(fields[0]))
            self.running = max(self.running, int(fields[3].split("/")[0]))
            self.stopped.wait(0.1)


FORKERS = 6


def run_all(command, kill_every=0):
    """Starts `count` copies of `command` at once from FORKERS forked workers (one process alone
    cannot fork thousands within 2 s), killing every `kill_every`th once a worker has started
    its share; gives their exit codes, outputs, the seconds the forks took, the seconds until the
    last one ended and their CPU seconds."""
    envs = [[f"{k}={v}".encode() for k, v in os.environ.items() if k != "TERM_PROGRAM"]
            + [f"TERM_PROGRAM=bench-{i}".encode()] for i in range(count)]
    paths = [os.path.join(outputs, str(i)) for i in range(count)]
    go_read, go_write = os.pipe()
    workers = []
    for worker in range(FORKERS):
        result = os.path.join(root, f"worker-{worker}")
        pid = os.fork()
        if pid == 0:
            os.close(go_write)
            os.read(go_read, 1)
            started = time.monotonic()
            mine = range(worker, count, FORKERS)
            pids = {i: os.posix_spawn(command[0], command, dict(
                        e.decode().split("=", 1) for e in envs[i]), file_actions=[
                        (os.POSIX_SPAWN_OPEN, 1, paths[i], os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                         0o644), (os.POSIX_SPAWN_DUP2, 1, 2)]) for i in mine}
            forked = time.monotonic()
            if kill_every:
                for i, child in pids.items():
                    if i % kill_every == 0:
                        os.kill(child, signal.SIGKILL)
            spawned = {child: time.monotonic() for child in pids.values()}
            index = {child: i for i, child in pids.items()}
            codes, took = {}, {}
            while len(codes) < len(pids):
                child, status = os.waitpid(-1, 0)
                if child in index:
                    codes[index[child]] = os.waitstatus_to_exitcode(status)
                    took[index[child]] = time.monotonic() - spawned[child]
            with open(result, "w") as file:
                file.write(repr((started, forked, time.monotonic(), children_cpu(), codes, took)))
            os._exit(0)
        workers.append((pid, result))
    os.close(go_read)
    start = time.monotonic()
    os.write(go_write, b"x" * FORKERS)
    os.close(go_write)
    codes, took, cpu, forked, ended = {}, {}, 0.0, start, start
    for pid, result in workers:
        os.waitpid(pid, 0)
        with open(result) as file:
            _, worker_forked, worker_ended, worker_cpu, worker_codes, worker_took = eval(
                file.read())
        codes.update(worker_codes)
        took.update(worker_took)
        cpu += worker_cpu
        forked, ended = max(forked, worker_forked), max(ended, worker_ended)
    texts = []
    for i in range(count):
        with open(paths[i], encoding="utf-8") as file:
            texts.append(file.read().strip())
    global durations
    durations = took
    return [codes[i] for i in range(count)], texts, forked - start, ended - start, cpu


subprocess.run([noxa, "on", "2h"], capture_output=True, check=True)
cpu = children_cpu()
for _ in range(50):
    subprocess.run([noxa, "on", "2h"], capture_output=True, check=True,
                   env=dict(os.environ, TERM_PROGRAM="lone"))
lone = (children_cpu() - cpu) / 50

_, _, reference_fork, reference, reference_cpu = run_all(["/bin/true"])
time.sleep(2)
watch = LoadWatch()
watch.start()
codes, texts, forked, seconds, cpu = run_all([noxa, "on", "2h"], kill_every=10)
watch.stopped.set()
watch.join()

with open(os.path.join(root, "app.log"), encoding="utf-8") as file:
    carried = set(int(n) for n in re.findall(r"bench-(\d+) on → \d+\n", file.read()))

kinds = collections.Counter()
false = []
for i, (code, text) in enumerate(zip(codes, texts)):
    if code < 0:
        kinds["killed while waiting"] += 1
        continue
    if text.startswith(("Nocturo is on.", "You're all set.")) and code == 0:
        kind, true = "answered", i in carried
    elif text.startswith("Nocturo isn't answering"):
        kind, true = "not answering", i not in carried
    elif text.startswith("Nocturo took the request"):
        kind, true = "took it, no answer yet", True
    else:
        kind, true = f"other ({code}: {text[:60]})", False
    kinds[kind] += 1
    if not true:
        false.append((i, code, text))

replies = os.path.join(box, "replies")
left = len(os.listdir(replies))
waited = 0.0
while os.listdir(replies) and waited < 100 and not os.environ.get("BENCH_QUICK"):
    time.sleep(1)
    waited += 1
print(f"{count} concurrent `noxa on 2h`: forked in {forked:.2f} s, all done in {seconds:.2f} s "
      f"({count} /bin/true started the same way: forked in {reference_fork:.2f} s, "
      f"done in {reference:.2f} s)")
for kind, number in sorted(kinds.items()):
    print(f"  {kind}: {number}")
print(f"  carried out by the app: {len(carried)}")
print(f"  false answers: {len(false)}")
for i, code, text in false[:10]:
    print(f"    bench-{i}: {code} {text} (after {durations[i] * 1000:.0f} ms)")
if false:
    with open(os.path.join(root, "app.log"), encoding="utf-8") as file:
        other = [line.rstrip() for line in file if " on → " not in line]
    print("  the app's log, besides the requests:", *other[:20], sep="\n    ")
print(f"  helper CPU: {cpu:.2f} s in all, {cpu / count * 1000:.2f} ms per request; a lone "
      f"helper {lone * 1000:.2f} ms ({cpu / count / lone:.1f}x); /bin/true "
      f"{reference_cpu / count * 1000:.2f} ms")
print(f"  peak load average {watch.load:.1f} ({watch.load / cores:.1f}x the {cores} cores), "
      f"at most {watch.running} tasks runnable at once")
print(f"  reply files left when the last helper ended: {left}; "
      f"{len(os.listdir(replies))} after {waited:.0f} s more")
PY
