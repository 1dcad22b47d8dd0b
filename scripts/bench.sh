#!/usr/bin/env bash
# Prints how long the simulator takes for stretches of simulated time, with
# and without the pin recorders. Figures only; nothing is asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
sim=build/host/sim/app/vandrel-sim
image=build/target/out/vandrel.elf
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run() {
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  "$sim" --fast "$@" "$image" >/dev/null </dev/null
  end=$(date +%s.%N)
  printf '%-44s %8.3f s host\n' "$label" "$(echo "$end - $start" | bc)"
}

run "10 simulated minutes" --until 600s
run "10 simulated minutes, --pwm-report" --until 600s --pwm-report
run "10 simulated minutes, GDB server, no debugger" --until 600s --gdb 0 2>/dev/null
run "60 simulated seconds, --vcd" --until 60s --vcd "$scratch/pins.vcd"
printf '%-44s %8s\n' "VCD size for 60 s" "$(du -h "$scratch/pins.vcd" | cut -f1)"
