# Thin wrapper over the CMake presets: `make run` boots the firmware in the
# board simulator on this terminal; `make test` builds both worlds and runs
# every test.

SIM      := build/host/sim/app/vandrel-sim
IMAGE    := build/target/out/vandrel.elf
SIMFLAGS ?=

.PHONY: all deps firmware host run test bench race-hunt fuzz package install coverage clean

all: firmware host

deps:
	@bash scripts/ensure-deps.sh

firmware: deps
	cmake --preset target >/dev/null
	cmake --build --preset target

host: firmware
	cmake --preset host >/dev/null
	cmake --build --preset host

run: host
	$(SIM) $(SIMFLAGS) $(IMAGE)

test: host
	ctest --preset host

# Figures of the simulator's speed and of the console's cost; nothing is asserted.
bench: host
	bash scripts/bench.sh

# The console under interrupts at every instruction with 1,000 jitter seeds.
race-hunt: host
	/usr/bin/python3 scripts/race_hunt.py --seeds 1000

# Every fuzz target for FUZZ_SECONDS each (default 300) on every core
# (FUZZ_JOBS); prints executions, coverage and findings.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	bash fuzz/run.sh

# The Debian package of the simulator and the firmware kit:
# build/host/vandrel_<version>_amd64.deb.
package: host
	cmake --build build/host --target package

# Both worlds under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: host
	cmake --install build/target --prefix $(PREFIX)
	cmake --install build/host --prefix $(PREFIX)

# The firmware's line coverage over the integration tests' runs of the
# simulator: each run writes its lcov tracefile, lcov merges them, genhtml
# writes build/coverage/html/index.html.
coverage: host
	bash scripts/coverage.sh

clean:
	rm -rf build
