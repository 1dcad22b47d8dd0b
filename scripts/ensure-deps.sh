#!/usr/bin/env bash
# Installs the Debian packages that building and testing vandrel need, when
# any is missing. As root it runs apt-get itself; otherwise it prints the one
# command to run and exits 2. Needs only what Debian's base system has.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  dpkg-dev file
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libgtest-dev libgmock-dev
  libunicorn-dev libelf-dev libcli11-dev libfmt-dev libyaml-cpp-dev libdw-dev lcov
  sigrok-cli gdb-multiarch
  python3 python3-serial python3-dev pybind11-dev python3-pytest python3-pytest-xdist
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  sudo=""
  command -v sudo >/dev/null 2>&1 && sudo="sudo "
  echo "Missing Debian packages. Install them with:" >&2
  echo "  ${sudo}apt-get install -y ${missing[*]}" >&2
  exit 2
fi
