#!/bin/sh
# The README's entry point, for a machine that may have nothing but Debian's
# base system: installs the Debian packages that are missing (one list, in
# scripts/ensure-deps.sh; as root it runs apt-get, otherwise it prints the
# line to run and exits 2), then hands over to `make TARGET`.
#   ./build.sh run | test | bench | any other make target
set -eu
cd "$(dirname "$0")"
if [ $# -eq 0 ]; then
  echo "usage: ./build.sh run|test|TARGET [MAKE-ARGS...]" >&2
  exit 2
fi
command -v bash >/dev/null 2>&1 || { echo "build.sh: bash is needed: apt-get install -y bash" >&2; exit 2; }
bash scripts/ensure-deps.sh
exec make "$@"
