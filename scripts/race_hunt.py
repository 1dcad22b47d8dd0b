"""Hunts for interrupt races: runs an image with interrupts at instruction
granularity and a seeded arrival jitter, one run a seed, over a range of
seeds.

Any image (--image), judged by its own expectations: the simulator options
after the image's path (--expect, --fail-text, --until, --semihosting...)
decide each run, and a seed fails when its run does not exit 0. The run
without jitter must pass first.

    race_hunt.py --image build/mytest.elf --seeds 500 -- --until 5s --expect 'ALL PASS' --fail-text FAIL
    race_hunt.py --image build/selftest.elf --first 1000 --seeds 200 -- --until 10s --semihosting

Without --image, the console's own hunt: the console-race test image, whose
line is compared with a reference run's.

The image's own output (capitals, digits, angle brackets) and the console's
echo (everything else) are compared apart: their interleaving may differ
from seed to seed, their contents must not. Exit 0 when every seed matched,
1 with the seeds that did not (each reproduced by its --irq-jitter value).

    race_hunt.py [--seeds N] [--first S] [--jobs J] [--max-jitter CYCLES]
                 [--granularity instruction|time|block] [--image IMAGE [-- SIM-OPTION...]]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIM = os.environ.get("VANDREL_SIM", os.path.join(ROOT, "build/host/sim/app/vandrel-sim"))
IMAGE = os.environ.get("VANDREL_RACE_IMAGE", os.path.join(ROOT, "build/target/out/test/console-race.elf"))

# Twenty lines of letters, backspaces and CR. Each CR ends a UARTgets, and
# the image then writes its long text (768 bytes: 0.8 to 3 ms at 16 MHz,
# as the console is cheap or not) and waits for it to leave (about 67 ms).
# The next line's first bytes come during that write (the first lands in
# the first 0.8 ms); the rest 2 ms apart after the wait, while UARTgets reads
# the line. The bytes that come while UARTgets waits are far apart, so that
# no jitter decides whether a backspace still finds its byte in the ring:
# the line's contents do not depend on the timing, only the interleaving may.
LINE = ["a", "b", "c", "d", "\\b", "\\b", "e", "f", "g", "h", "\\b", "\\r"]
ROUNDS = 20
DURING_WRITE_US = [350, 1000, 1700]  # after the CR that ends the line before
UNTIL = "2s"


def typed():
    args, t = [], 2000
    for k in range(ROUNDS):
        for i, ch in enumerate(LINE):
            if k > 0 and i < len(DURING_WRITE_US):
                at = cr + DURING_WRITE_US[i]
            else:
                t = max(t, cr + 70000) if k > 0 and i == len(DURING_WRITE_US) else t
                at = t
                t += 2000
            if ch == "\\r":
                cr = at
            args.append(f"--send-at={at}us:{ch}")
    return args


def run(extra):
    cmd = [SIM, "--fast", "--until", UNTIL, *typed(), *extra, IMAGE]
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)
    return p.returncode, p.stdout


def split(line):
    own = bytes(b for b in line if chr(b).isupper() or chr(b).isdigit() or chr(b) in "<>")
    echo = bytes(b for b in line if not (chr(b).isupper() or chr(b).isdigit() or chr(b) in "<>"))
    return own, echo


def hunt_image(a):
    """Each seed's run of the user's image must exit 0 under its options."""
    options = [o for o in a.sim_options if o != "--"]

    def run_seed(jitter):
        cmd = [SIM, "--fast", *options, *jitter, a.image]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)
        # The line that ended the run: the last but the seed's own, which
        # the simulator says after it.
        lines = [l for l in p.stderr.decode(errors="replace").strip().splitlines()
                 if not l.startswith("vandrel-sim: interrupt jitter seed ")]
        return p.returncode, lines[-1] if lines else ""

    code, why = run_seed(["--irq-granularity", a.granularity])
    if code != 0:
        print(f"race_hunt: {a.image} fails without jitter already (exit {code}): {why}", file=sys.stderr)
        sys.exit(2)
    bad = []
    seeds = range(a.first, a.first + a.seeds)
    jitter = lambda seed: ["--irq-granularity", a.granularity, "--irq-jitter", f"{seed}:{a.max_jitter}"]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for seed, (code, why) in zip(seeds, pool.map(lambda s: run_seed(jitter(s)), seeds)):
            if code != 0:
                bad.append(seed)
                print(f"seed {seed} (--irq-jitter {seed}:{a.max_jitter}): exit {code}: {why}")
    print(f"race hunt over {a.image}: {len(seeds)} seeds ({a.first}..{a.first + a.seeds - 1}), "
          f"jitter up to {a.max_jitter} cycles, --irq-granularity {a.granularity}")
    print(f"{len(seeds) - len(bad)} passed, {len(bad)} failed")
    sys.exit(1 if bad else 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, default=1000)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--max-jitter", type=int, default=1000)
    ap.add_argument("--granularity", choices=["instruction", "time", "block"], default="instruction")
    ap.add_argument("--image", help="any firmware image, judged by the simulator options that follow")
    ap.add_argument("sim_options", nargs=argparse.REMAINDER,
                    help="after --: the simulator options that decide each run of --image")
    a = ap.parse_args()
    if a.seeds < 1 or a.first < 0 or a.max_jitter < 1:
        ap.error("--seeds and --max-jitter must be at least 1, --first at least 0")
    if a.image:
        return hunt_image(a)
    if a.sim_options:
        ap.error("simulator options go with --image")

    code, reference = run([])
    ref_own, ref_echo = split(reference)
    if code != 0 or not ref_own.endswith(b"<END>"):
        sys.exit(f"race_hunt: the reference run did not finish (exit {code}): {reference[-80:]!r}")

    def hunt(seed):
        code, line = run(["--irq-granularity", a.granularity, "--irq-jitter", f"{seed}:{a.max_jitter}"])
        own, echo = split(line)
        return seed, code, own == ref_own, echo == ref_echo, line

    bad = []
    seeds = range(a.first, a.first + a.seeds)
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for seed, code, own_ok, echo_ok, line in pool.map(hunt, seeds):
            if code != 0 or not own_ok or not echo_ok:
                what = [] if code == 0 else [f"exit {code}"]
                what += [] if own_ok else ["the image's output differs"]
                what += [] if echo_ok else ["the echo differs"]
                bad.append(seed)
                print(f"seed {seed} (--irq-jitter {seed}:{a.max_jitter}): {', '.join(what)}")
    print(f"race hunt over the console: {len(seeds)} seeds ({a.first}..{a.first + a.seeds - 1}), "
          f"jitter up to {a.max_jitter} cycles, interrupts at {a.granularity} boundaries: "
          f"{len(bad)} differ from the reference")
    print(f"{len(seeds) - len(bad)} passed, {len(bad)} failed")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
