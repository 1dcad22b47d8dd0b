#!/usr/bin/env bash
# The Debian package, without a container: CPack builds it from both worlds,
# dpkg -x unpacks it into a scratch root, and from there the installed
# vandrel-sim tells its version, runs the installed firmware image with the
# ROM it finds beside its own location, and runs the example shell built from
# the installed copy through find_package(vandrel). Given PYTHON (the build
# has the Python module), the installed module boots the installed image
# with the installed ROM, through that interpreter.
#
#   package_test.sh CPACK_CONFIG SCRATCH_DIR SHELL_TEST [PYTHON]
set -euo pipefail
config=$1 scratch=$2 shell_test=$3 python=${4:-}

fail() { echo "package_test: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$config" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/vandrel_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single vandrel_*.deb in $scratch/out"
deb=${debs[0]}

# What apt-get needs to install it on a fresh Debian 12.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libunicorn2 libfmt9 libelf1 gcc-arm-none-eabi libnewlib-arm-none-eabi cmake; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
sim=$root/usr/bin/vandrel-sim
[[ -x $sim ]] || fail "no usr/bin/vandrel-sim in the package"
version=$("$sim" --version)
[[ $version == "vandrel-sim "[0-9]* ]] || fail "--version said: $version"
for f in share/vandrel/vandrel-rom.elf share/vandrel/vandrel.ld lib/cmake/vandrel/vandrelConfig.cmake \
         lib/vandrel/libvandrel_driverlib.a lib/vandrel/libvandrel_console.a include/vandrel/driverlib/uart.h \
         include/vandrel/startup/handlers.h share/vandrel/examples/shell/shell.cpp; do
  [[ -f $root/usr/$f ]] || fail "usr/$f is not in the package"
done

# The ROM by default from ../share/vandrel/, relative to the installed simulator.
"$sim" --fast --until 4s --expect 'Generating PWM' "$root/usr/share/vandrel/vandrel.elf" >"$scratch/banner.out" 2>&1 ||
  { cat "$scratch/banner.out" >&2; fail "the installed simulator did not run the installed image"; }

if [[ -n $python ]]; then
  PYTHONPATH=$root/usr/lib/python3/dist-packages "$python" -c '
import sys, vandrel
board = vandrel.Board(sys.argv[1])
board.run_until("Generating PWM", timeout="5s")
assert vandrel.default_rom() == sys.argv[2], vandrel.default_rom()
' "$root/usr/share/vandrel/vandrel.elf" "$root/usr/share/vandrel/vandrel-rom.elf" >"$scratch/python.out" 2>&1 ||
    { cat "$scratch/python.out" >&2; fail "the installed Python module did not run the installed image"; }
fi

"$shell_test" "$sim" "$root/usr/share/vandrel/examples/shell" "$scratch/shell" \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_TOOLCHAIN_FILE="$root/usr/lib/cmake/vandrel/arm-none-eabi.cmake"
echo "package_test: $(basename "$deb") unpacked; $version; the example built from it runs"
