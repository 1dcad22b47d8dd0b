#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS (default 300) on FUZZ_JOBS
# processes (default: every core), starting from its seed corpus, and prints
# executions, coverage and findings per target. New inputs go to
# build/fuzz/work/<target>/, findings (crash-*, timeout-*, oom-*) to
# build/fuzz/findings/<target>/.
# Exits 1 when a target found anything new.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-300}
jobs=${FUZZ_JOBS:-$(nproc)}
targets=(${FUZZ_TARGETS:-formatter receive loader core gdb command_line})
bin=build/fuzz/fuzz

printf '%-13s %10s %8s %8s %9s\n' target executions coverage features findings > build/fuzz/summary.txt
status=0
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  found=build/fuzz/findings/$t
  mkdir -p "$work" "$found"
  echo "fuzzing $t for ${seconds}s on $jobs process(es)..."
  "$bin/fuzz_$t" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" -timeout=20 \
    -artifact_prefix="$found/" "$work" "fuzz/corpus/$t" > "build/fuzz/$t.log" 2>&1 || true
  # The fork mode's last status line: "#N: cov: C ft: F corp: ... exec/s: ...".
  last=$(grep -E '^#[0-9]+: cov: ' "build/fuzz/$t.log" | tail -n 1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  n=$(find "$found" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [[ $n -eq 0 ]] || status=1
  printf '%-13s %10s %8s %8s %9s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$n" >> build/fuzz/summary.txt
done
echo
cat build/fuzz/summary.txt
[[ $status -eq 0 ]] || echo "findings are in build/fuzz/findings/; logs in build/fuzz/<target>.log"
exit $status
