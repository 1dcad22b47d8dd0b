#!/usr/bin/env bash
# The firmware's line coverage over the integration tests: every run of
# vandrel-sim writes its lcov tracefile (VANDREL_SIM_COVERAGE_DIR), lcov
# merges them and keeps the firmware's own sources (start-up, run-time,
# console, driver library, application), genhtml writes the report.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/coverage
rm -rf "$out"
mkdir -p "$out/runs"
VANDREL_SIM_COVERAGE_DIR="$PWD/$out/runs" ctest --test-dir build/host -R 'integration_tests|console_on_target' \
  -j "${COVERAGE_JOBS:-4}" --output-on-failure >"$out/ctest.log" || { tail -20 "$out/ctest.log"; exit 1; }
runs=("$out"/runs/*.info)
echo "coverage: ${#runs[@]} runs of the simulator"
args=()
for f in "${runs[@]}"; do [[ -s "$f" ]] && args+=(-a "$f"); done
lcov -q "${args[@]}" -o "$out/all.info" 2>/dev/null
# The images name their sources from the folder they were compiled in, which
# a shared compiler cache may make another checkout's: this tree's instead.
sed -E -i "s#^SF:.*/(app|utils|driverlib|startup|runtime|rom)/#SF:$PWD/\1/#" "$out/all.info"
lcov -q --extract "$out/all.info" "$PWD/app/*" "$PWD/utils/*" "$PWD/driverlib/*" "$PWD/startup/*" \
  "$PWD/runtime/*" "$PWD/rom/*" -o "$out/firmware.info" 2>/dev/null
genhtml -q --title "vandrel firmware" -o "$out/html" "$out/firmware.info"
lcov --summary "$out/firmware.info" 2>&1 | grep -E "lines|functions"
echo "coverage: $out/html/index.html"
