#!/usr/bin/env bash
# The example shell, end to end: configured and built as a project of its own
# (SOURCE_DIR, with the CMake arguments given: a vandrel tree to add, or an
# installed package to find), then run in the simulator SIM, which types each
# command once the prompt is back and checks each answer; PF2's duty is
# measured from the pin's edges.
#
#   shell_test.sh SIM SOURCE_DIR BUILD_DIR [CMAKE_ARG...]
set -euo pipefail
sim=$1 source=$2 build=$3
shift 3

fail() { echo "shell_test: $*" >&2; exit 1; }

rm -rf "$build"
mkdir -p "$build"
cmake -S "$source" -B "$build" -G Ninja "$@" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; fail "configure failed"; }
cmake --build "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; fail "build failed"; }

elf=$build/shell.elf
for f in "$elf" "$build/shell.bin" "$build/shell.hex"; do
  [[ -s $f ]] || fail "$f was not written"
done
arm-none-eabi-readelf -S "$elf" | grep -q '\.debug_info' || fail "shell.elf has no debug information"

# Each step: the prompt, then the command; the answer is the next --expect.
out=$build/run.out
"$sim" --fast --until 10s --pwm-report --fail-text 'unknown command' \
  --expect 'vandrel shell: type help' \
  --send-after '> :help\r' --expect 'reset     reset the chip' \
  --send-after '> :clock\r' --expect 'clock: 120000000 Hz' \
  --send-after '> :duty 0\r' --expect 'duty: N is a percentage from 1 to 99' \
  --send-after '> :duty 25\r' --expect 'duty: 25%' \
  --send-after '> :uptime\r' --expect 'uptime: 0.0' \
  "$elf" >"$out" 2>&1 || { cat "$out" >&2; fail "the shell did not answer as expected"; }

# 50 % from the start (533.333 us high in a 1066.667 us period, 937.5 Hz),
# 25 % after "duty 25" (266.667 us); the period of the change itself is
# longer.
grep -q 'periods 1066.667 to [0-9.]* µs; high 266.667 to 533.333 µs' "$out" ||
  { cat "$out" >&2; fail "PF2's duty did not go from 50 % to 25 % at 937.5 Hz"; }

# "reset" brings the banner back: the chip reset and booted again.
"$sim" --fast --until 10s --fail-text 'unknown command' \
  --expect 'vandrel shell: type help' \
  --send-after '> :reset\r' --expect $'resetting\r\n\r\nvandrel shell: type help' \
  "$elf" >"$out" 2>&1 || { cat "$out" >&2; fail "reset did not boot the shell again"; }
echo "shell_test: every command answered; PF2 went from 50 % to 25 %"
