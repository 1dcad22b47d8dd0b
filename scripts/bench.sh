#!/usr/bin/env bash
# Figures of the simulator's speed and of the console's cost (bench/bench.py).
# Figures only; nothing is asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/bench.py "$@"
