#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS (default 300) on FUZZ_JOBS
# processes (default: every core), starting from its seed corpus, and prints
# executions, coverage and findings per target. New inputs go to
# build/fuzz/work/<target>/, findings (crash-*, timeout-*, oom-*) to
# build/fuzz/findings/<target>/. "open" counts the kinds of open findings
# (fuzz/open_findings.h) met, one input of each in build/fuzz/open/<target>/.
# Exits 1 when a target found anything new.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-300}
jobs=${FUZZ_JOBS:-$(nproc)}
targets=(${FUZZ_TARGETS:-formatter receive loader core command_line})
bin=build/fuzz/fuzz

printf '%-13s %10s %8s %8s %9s %5s\n' target executions coverage features findings open > build/fuzz/summary.txt
status=0
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  found=build/fuzz/findings/$t
  open=build/fuzz/open/$t
  mkdir -p "$work" "$found" "$open"
  echo "fuzzing $t for ${seconds}s on $jobs process(es)..."
  FUZZ_OPEN_DIR="$open" "$bin/fuzz_$t" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" -timeout=20 \
    -artifact_prefix="$found/" "$work" "fuzz/corpus/$t" > "build/fuzz/$t.log" 2>&1 || true
  # The fork mode's last status line: "#N: cov: C ft: F corp: ... exec/s: ...".
  last=$(grep -E '^#[0-9]+: cov: ' "build/fuzz/$t.log" | tail -n 1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  n=$(find "$found" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [[ $n -eq 0 ]] || status=1
  kinds=$(find "$open" -maxdepth 1 -name 'open-*' | sed -E 's/.*open-([0-9]+)-.*/\1/' | sort -u | wc -l)
  printf '%-13s %10s %8s %8s %9s %5s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$n" "$kinds" >> build/fuzz/summary.txt
done
echo
cat build/fuzz/summary.txt
[[ $status -eq 0 ]] || echo "findings are in build/fuzz/findings/; logs in build/fuzz/<target>.log"
exit $status
