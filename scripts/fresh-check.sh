#!/bin/sh
# Checks that the README's two commands work on a fresh Debian 12 minimal
# root: builds one with debootstrap (--variant=minbase bookworm), copies this
# working tree in, checks that a user other than root is given the apt-get
# line, runs `./build.sh test` and then `./build.sh run` for five
# simulated seconds in a chroot, and checks that the banner comes about 3 s
# after start; then builds the Debian package (`./build.sh package`),
# installs it with `apt-get install ./vandrel_*.deb` and runs the installed
# simulator on the installed image. Prints each step's duration. Needs root and the package
# registry; a developer's tool, not part of `make test`.
#   sudo scripts/fresh-check.sh        MIRROR=URL to choose the mirror,
#                                      KEEP=1 to keep the root afterwards
set -eu
cd "$(dirname "$0")/.."
tree=$(pwd)

fail() { echo "fresh-check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-check: needs root (debootstrap, mount, chroot)" >&2; exit 2; }

# The Debian mirror this machine's apt uses, else deb.debian.org.
mirror=${MIRROR:-$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
  $1 == "deb" || $1 == "URIs:" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\/.*\/debian\/?$/) { print $i; exit } }')}
mirror=${mirror:-http://deb.debian.org/debian}

root=$(mktemp -d /var/tmp/vandrel-fresh.XXXXXX)
chmod 755 "$root"
logs=$root.logs
mkdir "$logs"

cleanup() {
  status=$?
  for m in dev/shm dev/pts dev sys proc; do
    if mountpoint -q "$root/$m" 2>/dev/null; then
      umount "$root/$m" 2>/dev/null || umount -l "$root/$m" || echo "fresh-check: cannot unmount $root/$m" >&2
    fi
  done
  if grep -q " $root/" /proc/mounts; then
    echo "fresh-check: mounts left under $root; not removing it" >&2
  elif [ "${KEEP:-}" = 1 ]; then
    echo "fresh-check: root kept in $root"
  else
    rm -rf "$root"
  fi
  echo "fresh-check: logs in $logs"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# step NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log and
# prints how long it took; on failure, the end of the log.
step() {
  name=$1
  shift
  start=$(date +%s)
  set +e
  (set -e; "$@") >"$logs/$name.log" 2>&1 </dev/null
  rc=$?
  set -e
  printf '%-12s %4d s  %s\n' "$name" $(($(date +%s) - start)) "$([ $rc -eq 0 ] && echo ok || echo "FAILED (exit $rc)")"
  if [ $rc -ne 0 ]; then
    tail -n 40 "$logs/$name.log" >&2
    fail "step $name failed; its log is $logs/$name.log"
  fi
}

# Runs a command in the root's copy of the tree as a fresh login would:
# root (or the user given), HOME, PATH, nothing else.
in_root() {
  chroot --userspec="${2:-0:0}" "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin sh -c "cd /opt/vandrel && $1"
}

# A /dev of its own (a tmpfs with the usual nodes) and a new devpts instance,
# so that nothing done in the root reaches this machine's /dev.
mount_all() {
  mount -t proc proc "$root/proc"
  mount -t sysfs sys "$root/sys"
  mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
  set -- null 1 3 zero 1 5 full 1 7 random 1 8 urandom 1 9 tty 5 0
  while [ $# -gt 0 ]; do
    mknod -m 666 "$root/dev/$1" c "$2" "$3"
    shift 3
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
}

# The working tree without build/ and git's own files.
copy_tree() {
  mkdir "$root/opt/vandrel"
  tar -C "$tree" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/opt/vandrel" -xf -
}

# Without root, nothing is installed: the one apt-get line (no sudo in a
# minimal root) and exit 2.
check_non_root() {
  rc=0
  out=$(in_root './build.sh test' 65534:65534 2>&1) || rc=$?
  echo "$out"
  [ "$rc" -eq 2 ] || fail "as nobody, ./build.sh test gave exit $rc, not 2"
  echo "$out" | grep -q '^  apt-get install -y .*make' || fail "as nobody, no apt-get install line naming make"
}

# The banner on the console, and its first byte about 3 s after start.
check_run() {
  grep -q 'Generating PWM on PWM0' "$logs/run.log" || fail "no banner in the run's output ($logs/run.log)"
  first=$(awk '$2 == "tx" { print $1; exit }' "$root/tmp/uart.log")
  awk -v t="${first:-0}" 'BEGIN { exit !(t >= 2.9 && t <= 3.2) }' ||
    fail "the banner's first byte came at ${first:-never} s, not about 3 s"
  echo "banner at ${first} s simulated"
}

command -v debootstrap >/dev/null 2>&1 ||
  step install-debootstrap sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap'
echo "root $root, mirror $mirror"
total=$(date +%s)
step debootstrap debootstrap --variant=minbase bookworm "$root" "$mirror"
step mount mount_all
step copy copy_tree
step non-root check_non_root
step test in_root './build.sh test'
step run in_root "SIMFLAGS='--until 5s --log-uart /tmp/uart.log' timeout 120 ./build.sh run"
check_run
step package in_root './build.sh package && apt-get install -y ./build/host/vandrel_*.deb &&
  vandrel-sim --version && vandrel-sim --fast --until 4s --expect "Generating PWM" /usr/share/vandrel/vandrel.elf'
printf '%-12s %4d s\n' total $(($(date +%s) - total))
