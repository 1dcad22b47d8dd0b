"""Figures of the simulator's speed and of the console's cost (make bench).

Prints, never passes or fails: (a) the firmware for 600 simulated seconds,
plain and with each recorder; (b) the CPU-bound images in the simulator and
in bare Unicorn, as a ratio measured in the same run, and the register loop
beside a peripheral access against far from it; (b2) a busy image under a
250 us timer interrupt at each interrupt granularity, with its latency; (c) the console's
instructions per byte, read from the simulator's --profile, and its size;
(d) an exception storm (a fault every few dozen cycles) for 5 simulated seconds;
(e) a snapshot's save and restore (--save-at, --restore) of the firmware;
(f) a debugger on the GDB server: the simulator's CPU per stepi, the register
loop with a watchpoint set and never hit, and the cost of a watchpoint hit;
(g) reverse execution: forward runs with history on and off, the memory it
holds, and the time of one reverse-stepi after 1, 10 and 100 s of history;
(h) the MPU: the memory loop with it off, on with page-aligned regions and on
with a small region splitting a page of the data it works on; an unprivileged
thread under a fast SysTick with it off and on;
(i) where qemu-system-arm is installed, the CPU-bound images and an idle
SysTick image on QEMU's mps2-an386 against the simulator.
"""
import os
import re
import shutil
import socket
import threading
import time
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIM = os.environ.get("BENCH_SIM", os.path.join(ROOT, "build/host/sim/app/vandrel-sim"))
BARE = os.path.join(ROOT, "build/host/bench/bare-unicorn")
IMAGE = os.path.join(ROOT, "build/target/out/vandrel.elf")
BENCH_IMAGES = os.path.join(ROOT, "build/target/out/bench")
IDLE_IMAGE = os.path.join(ROOT, "build/target/out/test/systick-idle.elf")
LONG_WRITE_IMAGE = os.path.join(BENCH_IMAGES, "bench-console-write.elf")
NEAR_ACCESS_IMAGE = os.path.join(BENCH_IMAGES, "bench-loop-near-access.elf")
LATENCY_IMAGE = os.path.join(BENCH_IMAGES, "bench-interrupt-latency.elf")
LONG_WRITE_BYTES = 768  # as the image writes
CONSOLE_LIB = os.path.join(ROOT, "build/target/utils/libvandrel_console.a")
STORM = os.path.join(ROOT, "build/host/tests/sim_cpu/programs/fault_storm.elf")
REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))


def measure(cmd, stdin=subprocess.DEVNULL):
    """Runs cmd; returns (host CPU seconds, peak resident KiB, stdout bytes).

    CPU time (user + system) rather than wall time: the machine is shared, and
    the processes are single-threaded."""
    proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    took = _cpu.pop(proc.pid, 0.0)
    rss = _peak_kib(proc.pid)
    if proc.returncode not in (0,):
        sys.stderr.write(f"bench: {' '.join(cmd)} exited {proc.returncode}: {err.decode(errors='replace')}\n")
    return took, rss, out


_rusage = {}
_cpu = {}


def _peak_kib(pid):
    return _rusage.pop(pid, 0)


_popen_wait = subprocess.Popen._try_wait


def _try_wait(self, wait_flags):
    # wait4 instead of waitpid, to keep each child's peak memory.
    try:
        pid, sts, usage = os.wait4(self.pid, wait_flags)
    except ChildProcessError:
        pid, sts = self.pid, 0
        usage = None
    if pid == self.pid and usage is not None:
        _rusage[pid] = usage.ru_maxrss
        _cpu[pid] = usage.ru_utime + usage.ru_stime
    return pid, sts


subprocess.Popen._try_wait = _try_wait


def median_run(cmd, repeats=REPEATS):
    runs = [measure(cmd) for _ in range(repeats)]
    return statistics.median(r[0] for r in runs), max(r[1] for r in runs), runs[0][2]


def firmware_runs():
    print("(a) The firmware, 600 simulated seconds (--fast), median of %d" % REPEATS)
    print(f"    {'run':<32} {'host s':>8} {'x real time':>12} {'peak MiB':>9} {'x plain':>8}")
    with tempfile.TemporaryDirectory() as scratch:
        cases = [
            ("plain", []),
            ("--vcd", ["--vcd", os.path.join(scratch, "pins.vcd")]),
            ("--pwm-report", ["--pwm-report"]),
            ("--log-uart", ["--log-uart", os.path.join(scratch, "uart.log")]),
            ("--irq-granularity instruction", ["--irq-granularity", "instruction"]),
            ("--gdb --history 0, no debugger", ["--gdb", "0", "--history", "0"]),
            ("--gdb (history on), no debugger", ["--gdb", "0"]),
        ]
        plain = None
        for label, extra in cases:
            took, rss, _ = median_run([SIM, "--fast", "--until", "600s", *extra, IMAGE])
            plain = plain or took
            print(f"    {label:<32} {took:8.3f} {600 / took:12.0f} {rss / 1024:9.1f} {took / plain:7.2f}x")
    # An image that sleeps in wfi between 1 ms SysTick interrupts: 600,000
    # wakes, and the time between them skipped.
    took, rss, _ = median_run([SIM, "--fast", "--until", "600s", IDLE_IMAGE])
    print(f"    {'SysTick 1 ms + wfi idle image':<32} {took:8.3f} {600 / took:12.0f} {rss / 1024:9.1f}"
          f"   ({took / 600_000 * 1e6:.2f} us a tick)")
    # Typed input: 64 KiB at the line's rate (from 3 s, when the console is
    # up, to about 8.7 s), against the same 10 s without it.
    with tempfile.TemporaryDirectory() as scratch:
        typed = os.path.join(scratch, "typed.txt")
        size = 64 * 1024
        with open(typed, "w") as f:
            f.write(("the quick brown fox jumps over the lazy dog 0123456789\r" * (size // 56 + 1))[:size])
        # Interleaved, so that a busy machine weighs on both alike.
        quiets, tooks = [], []
        for _ in range(max(REPEATS, 5)):
            quiets.append(measure([SIM, "--fast", "--until", "10s", IMAGE])[0])
            tooks.append(measure([SIM, "--fast", "--until", "10s", "--input", typed, IMAGE])[0])
        quiet, took = statistics.median(quiets), statistics.median(tooks)
        best = 1e6 * (min(tooks) - min(quiets)) / size
        print(f"    {'--input 64 KiB, 10 s':<32} {took:8.3f}   ({1e6 * (took - quiet) / size:.2f} us a typed byte,"
              f" best of {best:.2f}; the run without input {quiet:.3f} s)")
    print()


def cpu_bound_runs():
    repeats = max(REPEATS, 5)
    print("(b) CPU-bound images: simulator against bare Unicorn (no hooks), median of %d" % repeats)
    print(f"    {'image':<16} {'bare s':>8} {'sim s':>8} {'ratio':>7} {'best of':>8} {'processes':>10}"
          f" {'sim, irq per insn':>18}")
    for name in ("register-loop", "memory-loop", "format-loop"):
        elf = os.path.join(BENCH_IMAGES, f"bench-{name}.elf")
        bare = []
        bare_process = []
        sim = []
        # Interleaved, so that a busy machine weighs on both alike.
        for _ in range(repeats):
            took, _, out = measure([BARE, elf])
            bare.append(float(out.decode().strip() or "nan"))
            bare_process.append(took)
            took, _, _ = measure([SIM, "--fast", "--until", "200s", elf])
            sim.append(took)
        bare_s, sim_s = statistics.median(bare), statistics.median(sim)
        processes = statistics.median(bare_process) / sim_s
        per_insn = ""
        if name != "register-loop":  # a billion code-hook calls would take minutes
            per_insn_s, _, _ = median_run([SIM, "--fast", "--until", "200s", "--irq-granularity", "instruction", elf], 1)
            per_insn = f"{per_insn_s:8.3f} s"
        best = min(bare) / min(sim)
        print(f"    {name:<16} {bare_s:8.3f} {sim_s:8.3f} {bare_s / sim_s:6.2f}x {best:7.2f}x {processes:9.2f}x"
              f" {per_insn:>18}")
    print("    (host CPU seconds, medians; 'best of': the fastest run of each, steadier on a busy machine;")
    print("     bare: Unicorn's run alone; sim: the whole process, start-up included;")
    print("     processes: bare's whole process, its start-up included, against sim's)")
    # The register loop in the function that reads a SysTick register, and
    # the same loop with the read 4 KiB away: what the read's exact PC costs
    # the code beside it.
    runs = {"near": [], "far": []}
    for _ in range(repeats):
        for where in runs:
            took, _, _ = measure([SIM, "--fast", "--until", "200s",
                                  os.path.join(BENCH_IMAGES, f"bench-loop-{where}-access.elf")])
            runs[where].append(took)
    near_s, far_s = statistics.median(runs["near"]), statistics.median(runs["far"])
    print(f"    register loop beside a SysTick read {near_s:.3f} s, far from it {far_s:.3f} s:"
          f" {near_s / far_s:.2f}x")
    print()


def latency_runs():
    repeats = max(REPEATS, 5)
    print("(b2) A busy image under a timer interrupt every 250 us (bench/images/interrupt_latency.cpp),")
    print("     one simulated second, median of %d: host s and the latency the handler measured" % repeats)
    for granularity in ("block", "time", "instruction"):
        took, _, out = median_run([SIM, "--fast", "--until", "1.2s", "--irq-granularity", granularity,
                                   LATENCY_IMAGE], repeats)
        said = out.decode(errors="replace").strip()
        print(f"    --irq-granularity {granularity:<12} {took:8.3f} s   {said}")
    print()


def profile(args, scratch, name):
    return profile_image(args, scratch, name, IMAGE)


def profile_image(args, scratch, name, image):
    path = os.path.join(scratch, name + ".prof")
    _, _, out = measure([SIM, "--fast", "--profile", path, *args, image])
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.split(None, 6)
            rows[parts[6].strip()] = {"self": int(parts[2]), "total": int(parts[4]), "calls": int(parts[5])}
    return rows, out


def total(rows, prefix):
    """Instructions of the functions named `prefix` or `prefix.<clone>` (GCC's partial copies)."""
    return sum(r["total"] for n, r in rows.items() if n == prefix or n.startswith(prefix + "."))


def console_figures():
    print("(c) The console, on the real image and on a long write, from --profile (instructions, callees included)")
    with tempfile.TemporaryDirectory() as scratch:
        # The banner alone: the console comes up at 3 s; the first dot follows at 4 s.
        until = ["--until", "3.9s"]
        base, banner = profile(until, scratch, "banner")
        lone_bytes = "abcdefghij"
        lone = [f"--send-at=3.{20 + 2 * i}s:{c}" for i, c in enumerate(lone_bytes)]
        echo, _ = profile(until + lone, scratch, "lone")
        burst_bytes = "abcdefghijklmnop"
        burst, _ = profile(until + [f"--send-at=3.2s:{burst_bytes}"], scratch, "burst")
        long_write, _ = profile_image(["--until", "200ms"], scratch, "long", LONG_WRITE_IMAGE)
        sent = len(banner)
        calls = sum(r["calls"] for n, r in base.items() if n == "UARTwrite")
        handler = "UARTStdioIntHandler"
        rows = [
            (f"UARTwrite, per byte of one {LONG_WRITE_BYTES}-byte write", total(long_write, "UARTwrite") / LONG_WRITE_BYTES),
            (f"UARTwrite, per byte of the banner ({sent} bytes, {calls} calls)", total(base, "UARTwrite") / sent),
            ("handler, per transmitted byte of the banner", total(base, handler) / sent),
            (f"handler, per lone echoed byte ({len(lone_bytes)} bytes)",
             (total(echo, handler) - total(base, handler)) / len(lone_bytes)),
            (f"handler, per echoed byte of a burst ({len(burst_bytes)} bytes)",
             (total(burst, handler) - total(base, handler)) / len(burst_bytes)),
        ]
        for label, value in rows:
            print(f"    {label + ':':<58}{value:8.1f}")
    text = subprocess.run(["arm-none-eabi-size", "-t", CONSOLE_LIB], capture_output=True, text=True).stdout
    console_text = int(text.strip().splitlines()[-1].split()[0])
    image = subprocess.run(["arm-none-eabi-size", IMAGE], capture_output=True, text=True).stdout
    image_text = int(image.strip().splitlines()[-1].split()[0])
    print(f"    .text: console {console_text} bytes, image {image_text} bytes")
    print("    (handler figures: the receive handler's cost with the echo's UARTwrite and its transmit interrupts)")


def storm_figures():
    print()
    print("(d) An exception storm (tests/sim_cpu/programs/fault_storm.S), 5 simulated seconds, median of %d" % REPEATS)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "storm.prof")
        took, _, _ = median_run([SIM, "--fast", "--until", "5s", "--profile", path, STORM])
        faults = 0
        with open(path) as f:
            for line in f:
                parts = line.split(None, 6)
                if not line.startswith("#") and parts[6].strip() == "hard_fault_handler":
                    faults = int(parts[5])
    print(f"    host s {took:.3f}, faults {faults}, host us per fault {1e6 * took / max(faults, 1):.2f}")


def snapshot_figures():
    print()
    print("(e) Snapshots of the firmware at 3.5 s (past its pause), host CPU ms, median of %d" % max(REPEATS, 5))
    repeats = max(REPEATS, 5)
    with tempfile.TemporaryDirectory() as scratch:
        snap = os.path.join(scratch, "s.snap")
        plain, _, _ = median_run([SIM, "--fast", "--until", "3.5s", IMAGE], repeats)
        saving, _, _ = median_run([SIM, "--fast", "--until", "3.5s", "--save-at", "3.5s:" + snap, IMAGE], repeats)
        start, _, _ = median_run([SIM, "--fast", "--until", "1us", IMAGE], repeats)
        restoring, rss, _ = median_run([SIM, "--fast", "--restore", snap, "--until", "3.5s", IMAGE], repeats)
        size = os.path.getsize(snap)
    print(f"    save {1e3 * (saving - plain):.1f} ms (the run with --save-at less the run without), "
          f"file {size / 1024:.0f} KiB")
    print(f"    restore {1e3 * (restoring - start):.1f} ms (a restored run of no time less a run of 1 us), "
          f"peak {rss / 1024:.1f} MiB")


class RspClient:
    """The debugger's side of GDB's remote protocol, just enough to step and watch.

    Acknowledgements off (QStartNoAckMode) as gdb has them, so that every
    exchange is one packet each way."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buf = b""
        self.sock.sendall(b"+")
        self.ack = True
        self.ask("QStartNoAckMode")
        self.ack = False

    def send(self, payload):
        body = payload.encode()
        self.sock.sendall(b"$%s#%02x" % (body, sum(body) & 0xFF))

    def reply(self):
        while True:
            start = self.buf.find(b"$")
            end = self.buf.find(b"#", start + 1) if start >= 0 else -1
            if start >= 0 and end >= 0 and len(self.buf) >= end + 3:
                payload = self.buf[start + 1:end].decode()
                self.buf = self.buf[end + 3:]
                if self.ack:
                    self.sock.sendall(b"+")
                if payload.startswith("O") and payload != "OK":
                    continue  # console output from a monitor command
                return payload
            chunk = self.sock.recv(65536)
            if not chunk:
                return None  # the simulator ended
            self.buf += chunk

    def ask(self, payload):
        self.send(payload)
        return self.reply()

    def read_word(self, address):
        return int.from_bytes(bytes.fromhex(self.ask(f"m{address:x},4")), "little")

    def write_word(self, address, value):
        self.ask(f"M{address:x},4:{value.to_bytes(4, 'little').hex()}")

    def close(self):
        self.sock.close()


def gdb_session(image, extra, script):
    """Runs the simulator with --gdb-wait on `image`, drives it with
    script(client); returns the simulator's host CPU seconds."""
    cmd = [SIM, "--fast", "--gdb", "0", "--gdb-wait", *extra, image]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    port = None
    for line in proc.stdout:
        found = re.search(rb"GDB server on [^:]+:(\d+)", line)
        if found:
            port = int(found.group(1))
            break
    if port is None:
        proc.wait()
        sys.exit(f"bench: {' '.join(cmd)} printed no GDB port")
    drain = threading.Thread(target=proc.stdout.read, daemon=True)
    drain.start()
    client = RspClient(port)
    script(client)
    client.close()
    proc.wait(timeout=600)
    drain.join(timeout=5)
    return _cpu.pop(proc.pid, 0.0)


def symbol(image, name):
    out = subprocess.run(["arm-none-eabi-nm", "-C", image], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[2].endswith(name):
            return int(parts[0], 16)
    sys.exit(f"bench: no symbol {name} in {image}")


def debugger_figures():
    print()
    print("(f) A debugger on the GDB server (the stub's protocol over a socket), simulator CPU, median of %d" % REPEATS)
    steps = 10000
    hits = 1500
    register_loop = os.path.join(BENCH_IMAGES, "bench-register-loop.elf")
    memory_loop = os.path.join(BENCH_IMAGES, "bench-memory-loop.elf")

    # DWT's CYCCNT counts the core's cycles once DEMCR.TRCENA and
    # CTRL.CYCCNTENA are set: what the steps took of simulated time.
    demcr, dwt_ctrl, cyccnt = 0xE000EDFC, 0xE0001000, 0xE0001004
    stepped_cycles = []

    def stepping(c):
        c.write_word(demcr, c.read_word(demcr) | 1 << 24)
        c.write_word(dwt_ctrl, c.read_word(dwt_ctrl) | 1)
        start = c.read_word(cyccnt)
        for n in range(steps):
            stop = c.ask("s")
            if not stop or not stop.startswith("T"):
                sys.exit(f"bench: stepi {n + 1} of {steps} was answered {stop!r}, not a stop")
        stepped_cycles.append(c.read_word(cyccnt) - start)
        c.send("k")

    def reading(c):
        # The same exchanges without a step: the reference for the packet cost.
        for _ in range(steps):
            c.ask("g")
        c.send("k")

    def median_of(image, extra, script):
        return statistics.median(gdb_session(image, extra, script) for _ in range(REPEATS))

    until = ["--until", "200s"]
    # Each step runs one instruction: the steps from the reset vector take a
    # few milliseconds of simulated time, far inside the run's second.
    step_s = median_of(IMAGE, ["--until", "1s"], stepping)
    read_s = median_of(IMAGE, ["--until", "1s"], reading)
    print(f"    stepi x{steps} {step_s:.3f} s, the same exchanges reading registers {read_s:.3f} s:"
          f" {1e6 * (step_s - read_s) / steps:.1f} us a stepi;"
          f" the steps ran {stepped_cycles[0]} cycles (CYCCNT)")

    # An address in SRAM that the register loop never touches.
    unhit = 0x2000_7F00

    def continue_plain(c):
        c.ask("c")

    def continue_watched(c):
        c.ask(f"Z2,{unhit:x},4")
        c.ask("c")

    plain_s = median_of(register_loop, until, continue_plain)
    watched_s = median_of(register_loop, until, continue_watched)
    print(f"    register loop, continue: {plain_s:.3f} s; with a watchpoint set and never hit {watched_s:.3f} s:"
          f" {watched_s / plain_s:.2f}x")

    # The copy's first word is written once a pass of the memory loop.
    copy = symbol(memory_loop, "g_pui32Copy")

    def hitting(c):
        c.ask(f"Z2,{copy:x},4")
        for _ in range(hits):
            c.ask("c")
        c.ask(f"z2,{copy:x},4")
        c.ask("c")

    def not_hitting(c):
        for _ in range(hits):
            c.ask("g")
        c.ask("c")

    hit_s = median_of(memory_loop, until, hitting)
    ref_s = median_of(memory_loop, until, not_hitting)
    print(f"    memory loop with {hits} watchpoint hits {hit_s:.3f} s, without {ref_s:.3f} s:"
          f" {1e6 * (hit_s - ref_s) / hits:.1f} us a hit (the run between hits under the watch included)")
    # The hits come one a pass: the first `hits` of the loop's passes run
    # under the watch. What a set watch costs the run by itself, apart from
    # the stops, is the unhit run's excess over a plain continue, pro rata.
    unhit_s = median_of(memory_loop, until, continue_watched)
    continued_s = median_of(memory_loop, until, continue_plain)
    with open(os.path.join(ROOT, "bench/images/memory_loop.cpp")) as f:
        passes = int(re.search(r"kPasses = (\d+)", f.read()).group(1))
    stop_us = 1e6 * (hit_s - ref_s - (unhit_s - continued_s) * hits / passes) / hits
    print(f"    memory loop, continue: {continued_s:.3f} s; with a watchpoint set and never hit {unhit_s:.3f} s:"
          f" {unhit_s / continued_s:.2f}x; a hit apart from the run under the watch (the stop, the exchange,"
          f" the resume): {stop_us:.1f} us")

    # A write watch takes the write right from its pages: on the stack's,
    # every exception frame is written onto a watched page.
    switch = os.path.join(BENCH_IMAGES, "bench-switch.elf")
    stack_word = symbol(switch, "__stack") + 0x100

    def continue_stack_watched(c):
        c.ask(f"Z2,{stack_word:x},4")
        c.ask("c")

    second = ["--until", "1s"]
    switch_s = median_of(switch, second, continue_plain)
    stack_s = median_of(switch, second, continue_stack_watched)
    print(f"    an unprivileged thread under a 10 us SysTick, continue: {switch_s:.3f} s; with a watchpoint on its"
          f" stack's page, never hit, {stack_s:.3f} s: {stack_s / switch_s:.2f}x")


def history_held(cmd):
    """The snapshots and MiB that the run's closing line says history held."""
    err = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr
    found = re.search(rb"history at the end: (\d+) snapshot\(s\) from [^,]+, ([0-9.]+) MiB", err)
    return (int(found.group(1)), float(found.group(2))) if found else (0, float("nan"))


def reverse_figures():
    print()
    print("(g) Reverse execution (history), simulator CPU, median of %d" % REPEATS)
    print(f"    {'run':<34} {'history 0 s':>11} {'history s':>10} {'x':>6} {'snapshots':>10} {'MiB held':>9}")
    runs = [("firmware, 600 s", IMAGE, "600s")]
    runs += [(name, os.path.join(BENCH_IMAGES, f"bench-{name}.elf"), "200s") for name in ("register-loop", "memory-loop")]
    for label, elf, until in runs:
        base = [SIM, "--fast", "--gdb", "0", "--until", until]
        off, _, _ = median_run([*base, "--history", "0", elf])
        on, _, _ = median_run([*base, elf])
        count, mib = history_held([*base, elf])
        print(f"    {label:<34} {off:11.3f} {on:10.3f} {on / off:5.2f}x {count:10d} {mib:9.1f}")
    # History from a snapshot at 3.5 s (past the pause): the k-th call of
    # SysCtlDelay ends about k seconds later (one a dot, one a blank). The
    # breakpoint is on its `bx lr`, after the loop: one in the loop would stop
    # at every pass.
    delay = (symbol(IMAGE, "SysCtlDelay") & ~1) + 4
    back = 10
    with tempfile.TemporaryDirectory() as scratch:
        snap = os.path.join(scratch, "s.snap")
        measure([SIM, "--fast", "--until", "3.5s", "--save-at", "3.5s:" + snap, IMAGE])
        for seconds in (1, 10, 100):
            def script(c, steps):
                c.ask(f"Z1,{delay:x},2")
                for _ in range(seconds):
                    c.ask("c")
                c.ask(f"z1,{delay:x},2")
                for _ in range(steps):
                    c.ask("bs")
                c.send("k")

            extra = ["--restore", snap, "--until", "200s"]
            stepping = statistics.median(gdb_session(IMAGE, extra, lambda c: script(c, back)) for _ in range(REPEATS))
            plain = statistics.median(gdb_session(IMAGE, extra, lambda c: script(c, 0)) for _ in range(REPEATS))
            print(f"    reverse-stepi after {seconds:3d} s of history: {1e3 * (stepping - plain) / back:7.2f} ms a step"
                  f" ({back} steps back from the end of the {seconds}th SysCtlDelay call)")
    # CPU-bound: a snapshot every 20 M executed cycles, the point anywhere
    # between two (halted 0.1 s of wall time in); the wall time of each step
    # as the client sees it.
    import time

    def halted_then_back(c, took):
        c.send("c")
        time.sleep(0.1)
        c.sock.sendall(b"\x03")
        c.reply()
        start = time.perf_counter()
        for _ in range(back):
            c.ask("bs")
        took.append((time.perf_counter() - start) / back)
        c.send("k")

    for name in ("register-loop", "memory-loop"):
        took = []
        for _ in range(REPEATS):
            gdb_session(os.path.join(BENCH_IMAGES, f"bench-{name}.elf"), ["--until", "200s"],
                        lambda c: halted_then_back(c, took))
        print(f"    reverse-stepi in the {name} (CPU-bound, halted at a random point): "
              f"{1e3 * statistics.median(took):.1f} ms a step (median), {1e3 * max(took):.1f} ms the slowest")


def mpu_figures():
    print()
    print("(h) The MPU: the memory loop (200 simulated seconds), median of %d" % REPEATS)
    print(f"    {'MPU':<44} {'host s':>8} {'vs off':>7}")
    rows = [
        ("off (no region programmed)", "bench-memory-loop"),
        ("on, flash and SRAM regions (page-aligned)", "bench-mpu-memory-loop"),
        ("on, and a 32-byte region splitting a page", "bench-mpu-split-loop"),
    ]
    off = None
    for label, name in rows:
        took, _, _ = median_run([SIM, "--fast", "--until", "200s", os.path.join(BENCH_IMAGES, name + ".elf")])
        off = off or took
        print(f"    {label:<44} {took:8.3f} {took / off:6.2f}x")
    # An unprivileged thread under a 10 us SysTick: each entry and return
    # changes what the running code may touch while the MPU is on.
    print("    An unprivileged thread, SysTick every 10 us (100,000 interrupts in 1 simulated second):")
    took = {}
    for label, name in (("off", "bench-switch"), ("on, a privileged-only block", "bench-mpu-switch")):
        took[label], _, _ = median_run([SIM, "--fast", "--until", "1s", os.path.join(BENCH_IMAGES, name + ".elf")])
        print(f"    {'  MPU ' + label:<44} {took[label]:8.3f}")
    extra = took["on, a privileged-only block"] - took["off"]
    print(f"    {'  host us per interrupt (entry and return)':<44} {extra / 100_000 * 1e6:8.2f}")


QEMU = shutil.which("qemu-system-arm")
IDLE_TICK_IMAGE = os.path.join(BENCH_IMAGES, "bench-idle-tick.elf")
IDLE_TICKS = 20000  # as the image counts


def qemu_cpu(image, extra):
    """Runs `image` on QEMU's mps2-an386 (a Cortex-M4 board) up to BenchDone;
    returns QEMU's host CPU seconds, start-up included.

    QEMU gives no exit at an address and a breakpoint makes every block of its
    page one instruction long, so its gdb stub is asked where PC is every 10 ms
    (a stop and a `g` each time) until it is in BenchDone."""
    done = symbol(image, "BenchDone") & ~1
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    cmd = [QEMU, "-M", "mps2-an386", "-cpu", "cortex-m4", "-nographic", "-monitor", "none", "-serial", "null",
           "-kernel", image, "-S", "-gdb", f"tcp:127.0.0.1:{port}", *extra]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = None
    for _ in range(200):
        try:
            client = RspClient(port)
            break
        except OSError:
            time.sleep(0.05)
    if client is None:
        proc.kill()
        proc.wait()
        sys.exit(f"bench: {' '.join(cmd)} offered no gdb stub")
    client.send("c")
    while True:
        time.sleep(0.01)
        client.sock.sendall(b"\x03")
        client.reply()
        regs = client.ask("g")
        pc = int.from_bytes(bytes.fromhex(regs[15 * 8:16 * 8]), "little")
        if done <= pc < done + 4:
            break
        client.send("c")
    proc.kill()
    proc.wait()
    client.close()
    return _cpu.pop(proc.pid, 0.0)


def qemu_figures():
    print()
    if QEMU is None:
        print("(i) QEMU comparison: skipped, qemu-system-arm is not installed (apt-get install qemu-system-arm)")
        return
    version = subprocess.run([QEMU, "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    print(f"(i) The same images on QEMU's mps2-an386 ({version}), host CPU s, median of {REPEATS}, start-up included")
    print(f"    {'image':<16} {'qemu s':>8} {'sim s':>8} {'qemu/sim':>9}")
    rows = [(name, os.path.join(BENCH_IMAGES, f"bench-{name}.elf"), [], "200s")
            for name in ("register-loop", "memory-loop", "format-loop")]
    # The idle image's time runs by the instruction count, and QEMU skips its
    # sleeps instead of waiting for them.
    rows.append(("idle-tick", IDLE_TICK_IMAGE, ["-icount", "shift=0,sleep=off"], "30s"))
    for name, image, extra, until in rows:
        qemu = statistics.median(qemu_cpu(image, extra) for _ in range(REPEATS))
        sim, _, _ = median_run([SIM, "--fast", "--until", until, image])
        line = f"    {name:<16} {qemu:8.3f} {sim:8.3f} {qemu / sim:8.2f}x"
        if name == "idle-tick":
            line += f"   (a tick: qemu {1e6 * qemu / IDLE_TICKS:.1f} us, sim {1e6 * sim / IDLE_TICKS:.2f} us)"
        print(line)


def main():
    for tool in (SIM, BARE, IMAGE, IDLE_IMAGE, IDLE_TICK_IMAGE, LONG_WRITE_IMAGE, NEAR_ACCESS_IMAGE, LATENCY_IMAGE,
                 STORM):
        if not os.path.exists(tool):
            sys.exit(f"bench: {tool} is missing: run make host first")
    firmware_runs()
    cpu_bound_runs()
    latency_runs()
    console_figures()
    storm_figures()
    snapshot_figures()
    debugger_figures()
    reverse_figures()
    mpu_figures()
    qemu_figures()


if __name__ == "__main__":
    main()
