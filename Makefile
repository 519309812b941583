# Front door only: meson does the building. Every target needs root
# (packages, and the simulated platform's mount namespaces and FUSE).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds per fuzz target: the smoke run (in `make test`) takes about a
# minute for all targets, `make fuzz` runs longer.
FUZZ_SMOKE_SECONDS ?= 15
FUZZ_SECONDS ?= 600

# What the service, the simulator and the tests build and run with; enough
# for `make demo`. The control tool's live view takes its terminal's
# controls from terminfo (libncurses-dev).
DEMO_PACKAGES = meson ninja-build g++ pkg-config \
                libboost-dev libsystemd-dev libgpiod-dev nlohmann-json3-dev \
                libgtest-dev libgmock-dev libncurses-dev \
                libfuse3-dev fuse3 dbus systemd util-linux
# What the checks of `make test` add: lint, the fuzz build and valgrind.
PACKAGES = $(DEMO_PACKAGES) \
           clang-format clang-tidy-16 clang-16 libclang-rt-16-dev git valgrind

# Installs whichever of the packages named in $(1) are missing.
define install_missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  apt-get update && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endef

.PHONY: help deps deps-demo deps-all build build-asan lint test check \
        check-under-load valgrind demo clean fuzz-build fuzz-smoke fuzz

# A bare `make` installs nothing and builds nothing: it says what there is.
.DEFAULT_GOAL := help

define help_text
Every target needs root. [packages] marks the targets that first install
the Debian packages they need with apt-get (missing ones only).

  make demo              [packages] build the service and the simulator, start
                         the simulated platform, power its host on, live view
  make test              [packages] everything CI runs, stages side by side
                         (README: 14 minutes on 2 CPUs); logs in $(STAGE_LOGS)/
  make check             [packages] build $(BUILD)/, run its unit and platform
                         suites without the ten-minute slow test
  make check-under-load  [packages] build $(BUILD)/, run every suite but slow
                         $(UNDER_LOAD_RUNS) times, each test pinned to one CPU beside a
                         busy loop, to find races
  make build             [packages] build $(BUILD)/: service, simulator, tests,
                         benchmarks
  make build-asan        [packages] the AddressSanitizer + UBSan build
                         in $(ASAN_BUILD)/
  make valgrind          [packages] the platform suite with every service run
                         under valgrind memcheck
  make lint              [packages] clang-format and clang-tidy
  make fuzz-smoke, fuzz  [packages] the libFuzzer targets, $(FUZZ_SMOKE_SECONDS) s or $(FUZZ_SECONDS) s
                         each
  make cross, cross-test [packages] the armhf build for the BMC; its unit and
                         deploy tests under qemu-user
  make bmc               [packages] boot the emulated AST2600 board with the
                         armhf service, its console on this terminal
  make bmc-test          [packages] one boot of the board, every board test
  make bmc-bench         [packages] the live benchmark on the board's bench
                         image (README: 3.5 minutes, the image cached); its
                         table in $(BOARD_BUILD)/bench-logs/
  make bench             [packages] the benchmarks beside the plain C floor
                         (about 5 minutes; figures, never a verdict)
  make deps, deps-demo, deps-all
                         [packages] install only: what the checks, the demo,
                         or `make test` with the board need
  make clean             remove every build directory and the stage logs
  make help              this text (also a bare `make`)
endef
export help_text

help:
	@printf '%s\n' "$$help_text"

deps:
	$(call install_missing,$(PACKAGES))

deps-demo:
	$(call install_missing,$(DEMO_PACKAGES))

# Everything `make test` needs, native, armhf and the board's, in one
# apt-get run.
deps-all: add-armhf
	$(call install_missing,$(PACKAGES) $(CROSS_PACKAGES) $(BOARD_PACKAGES))

$(BUILD)/build.ninja:
	meson setup $(BUILD)

# Unoptimised: a sanitizer build at -O2 takes five times as long to compile,
# and its checks find the same faults. The simulator's own tests and the
# benchmarks are left to the plain build.
$(ASAN_BUILD)/build.ninja:
	meson setup $(ASAN_BUILD) --buildtype=debug -Db_sanitize=address,undefined \
	  -Db_lundef=false -Dsim-tests=disabled -Dbench=disabled

# Building and running the suites needs no more than the demo does; the
# checks that need clang, clang-tidy or valgrind install those.
build: deps-demo $(BUILD)/build.ninja
	meson compile -C $(BUILD)

build-asan: deps-demo $(ASAN_BUILD)/build.ninja
	meson compile -C $(ASAN_BUILD)

# Formatting must match .clang-format, and clang-tidy must find nothing:
# every check of .clang-tidy on the service and its layers; on the
# simulator, the benchmarks and the tests the checks that find faults
# (bugprone, performance) and the naming rules, without the modernize
# checks that cost a third of the run there. clang-tidy needs only a
# compilation database with one entry per source, not a build: its own
# setup, without the unity build. clang-tidy 16, because 14 cannot parse
# libstdc++ 12's std::source_location. One clang-tidy takes up to about
# 430 MB here, so its jobs are as many as the memory holds too.
LINT_BUILD      ?= build-lint
SERVICE_SOURCES = '$(CURDIR)/(src|dbus|logging)/'
OTHER_SOURCES   = '$(CURDIR)/(sim|bench|test)/'
OTHER_CHECKS    = -modernize-*,-bugprone-reserved-identifier
# The compilation database is gcc's: clang has no -ffat-lto-objects, which
# the service and its layers are built with.
LINT_TIDY       = run-clang-tidy-16 -quiet -p $(LINT_BUILD) -j $$(tools/jobs 768) \
                  -extra-arg=-Wno-ignored-optimization-argument
define run_lint
	git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format --dry-run --Werror
	$(LINT_TIDY) $(SERVICE_SOURCES)
	$(LINT_TIDY) -checks='$(OTHER_CHECKS)' $(OTHER_SOURCES)
endef
$(LINT_BUILD)/build.ninja:
	meson setup $(LINT_BUILD) -Dunity=off

lint: deps $(LINT_BUILD)/build.ninja
	$(run_lint)

# The platform suite (not the slow test) with every service run under
# valgrind memcheck; a run's log with an error or a definite or indirect
# leak fails it, and so does a test program with no logged run.
define run_valgrind
	rm -rf $(BUILD)/test/valgrind/logs
	meson test -C $(BUILD) --no-rebuild --setup valgrind --suite platform \
	  --no-suite slow --print-errorlogs
	test/valgrind/check-logs $(BUILD)/test/valgrind/logs
endef
valgrind: deps build
	$(run_valgrind)

# The quick loop while developing: the plain build's unit and platform
# suites, without the ten-minute slow test.
check: build
	meson test -C $(BUILD) --no-rebuild --suite unit --suite platform \
	  --no-suite slow --print-errorlogs

# Races between a test and the service that an idle machine hides: every
# suite but the slow one, $(UNDER_LOAD_RUNS) times over, each test (with the
# platform it starts) pinned to one CPU that a busy loop shares.
UNDER_LOAD_RUNS ?= 5
check-under-load: build
	meson test -C $(BUILD) --no-rebuild --setup underload --no-suite slow \
	  --repeat $(UNDER_LOAD_RUNS) --print-errorlogs

# Only what the demo runs: the service, the launcher, the control tool and
# the GPIO preload.
DEMO_TARGETS = velkorn velkorn-sim velkorn-simctl velkorn-sim-gpio
demo: deps-demo $(BUILD)/build.ninja
	meson compile -C $(BUILD) $(DEMO_TARGETS)
	$(BUILD)/sim/velkorn-sim --demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(LINT_BUILD) \
	  $(CROSS_BUILD) $(CROSS_TESTS_BUILD) $(BOARD_BUILD) $(BOARD_BENCH_BUILD) \
	  $(STAGE_LOGS)

# libFuzzer targets (fuzz/): clang 16 for libFuzzer and because 14 cannot
# parse libstdc++ 12's std::source_location; ASan and UBSan throughout.
# Crashing inputs land in $(FUZZ_BUILD)/fuzz-artifacts/.
$(FUZZ_BUILD)/build.ninja:
	CC=clang-16 CXX=clang++-16 meson setup $(FUZZ_BUILD) -Dfuzz=enabled -Dtests=disabled

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	meson compile -C $(FUZZ_BUILD)

fuzz-smoke: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Cross-build for the BMC (ASPEED AST2600: 32-bit ARMv7, hard float, Debian's
# armhf). The armhf -dev packages are Multi-Arch: same and install beside the
# native ones; qemu-user runs the armhf unit tests against the native
# dbus-daemon. The unit directory comes from the native systemd's systemd.pc
# (Debian's /lib/systemd/system); -Dsystemd_unit_dir overrides it.
CROSS_FILE        ?= cross/armhf.ini
CROSS_BUILD       ?= build-armhf
CROSS_TESTS_BUILD ?= build-armhf-tests

CROSS_PACKAGES = meson ninja-build file qemu-user dbus systemd \
                 crossbuild-essential-armhf pkgconf:armhf \
                 libboost-dev:armhf libsystemd-dev:armhf libgpiod-dev:armhf \
                 libgtest-dev:armhf libgmock-dev:armhf libfuse3-dev:armhf \
                 nlohmann-json3-dev libncurses-dev:armhf

.PHONY: add-armhf deps-cross cross cross-test

add-armhf:
	@dpkg --print-foreign-architectures | grep -qx armhf || \
	  { echo "adding architecture armhf"; dpkg --add-architecture armhf; }

deps-cross: add-armhf
	$(call install_missing,$(CROSS_PACKAGES))

# Installed under /usr as on a BMC (the unit's ExecStart is /usr/libexec),
# with the emulated board's host side and control tool, which its image
# takes from this build (board/board.mk). Only those are built: the
# simulator's GPIO preload is 64-bit only.
CROSS_TARGETS = velkorn velkorn-board-host velkorn-simctl
$(CROSS_BUILD)/build.ninja:
	meson setup $(CROSS_BUILD) --cross-file $(CROSS_FILE) --prefix=/usr \
	  -Dtests=disabled -Dboard-host=enabled

# The binary must be what the BMC runs: test/deploy/armhf-elf.sh checks its
# ELF class, machine, EABI and float ABI.
define run_cross
	meson compile -C $(CROSS_BUILD) $(CROSS_TARGETS)
	test/deploy/armhf-elf.sh $(CROSS_BUILD)/velkorn
endef
cross: deps-cross $(CROSS_BUILD)/build.ninja
	$(run_cross)

# Unit and deploy tests: the simulated platform needs FUSE and mount
# namespaces on the machine that runs it and is not cross-built.
$(CROSS_TESTS_BUILD)/build.ninja:
	meson setup $(CROSS_TESTS_BUILD) --cross-file $(CROSS_FILE) -Dplatform-tests=disabled

cross-test: deps-cross $(CROSS_TESTS_BUILD)/build.ninja
	meson compile -C $(CROSS_TESTS_BUILD)
	meson test -C $(CROSS_TESTS_BUILD) --no-rebuild --print-errorlogs

# `make test`: every check, as stages that run side by side once what each
# needs is there. The compilers' stages run one after another at a lower
# priority, in the order their tests are wanted; the test stages, which
# mostly wait on one-second polls, run beside them. The slow test starts as
# soon as the service, the simulator and the test itself are built. Each
# stage logs to $(STAGE_LOGS)/NAME.log and prints its start and its time.
STAGE_LOGS ?= stage-logs
STAGE      = tools/stage $(STAGE_LOGS)
LOW        = nice -n 10
SLOW_TARGETS = $(DEMO_TARGETS) platform-state-slow-test

.PHONY: test-stages stage-core stage-slow stage-build stage-suites \
        stage-valgrind stage-asan-build stage-asan-suites stage-fuzz-build \
        stage-fuzz-smoke stage-cross stage-cross-test-build stage-cross-test \
        stage-lint stage-board-base stage-board-test

test: deps-all
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory -j test-stages; status=$$?; \
	took=$$(($$(date +%s) - start)); \
	echo "$$(date +%T) make test: $$([ $$status -eq 0 ] && echo passed || echo FAILED) in $$((took / 60))m$$((took % 60))s"; \
	exit $$status

test-stages: stage-slow stage-suites stage-valgrind stage-asan-suites \
             stage-fuzz-smoke stage-cross stage-cross-test stage-lint \
             stage-board-test

stage-core:
	@$(STAGE) setup sh -c '[ -f $(BUILD)/build.ninja ] || meson setup $(BUILD)'
	@$(STAGE) core-build $(LOW) meson compile -C $(BUILD) $(SLOW_TARGETS)

stage-slow: stage-core
	@$(STAGE) slow-suite meson test -C $(BUILD) --no-rebuild --suite slow \
	  --print-errorlogs

stage-build: stage-core
	@$(STAGE) build $(LOW) meson compile -C $(BUILD)

stage-suites: stage-build
	@$(STAGE) suites meson test -C $(BUILD) --no-rebuild --no-suite slow \
	  --print-errorlogs

stage-valgrind: stage-build
	@$(STAGE) valgrind $(MAKE) --no-print-directory -j1 run-valgrind

stage-asan-build: stage-build
	@$(STAGE) asan-build $(LOW) $(MAKE) --no-print-directory -j1 \
	  $(ASAN_BUILD)/build.ninja compile-asan

stage-asan-suites: stage-asan-build
	@$(STAGE) asan-suites env UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  meson test -C $(ASAN_BUILD) --no-rebuild --no-suite slow --print-errorlogs

stage-fuzz-build: stage-asan-build
	@$(STAGE) fuzz-build $(LOW) $(MAKE) --no-print-directory -j1 \
	  $(FUZZ_BUILD)/build.ninja compile-fuzz

stage-fuzz-smoke: stage-fuzz-build
	@$(STAGE) fuzz-smoke fuzz/run $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

stage-cross: stage-fuzz-build
	@$(STAGE) cross $(LOW) $(MAKE) --no-print-directory -j1 \
	  $(CROSS_BUILD)/build.ninja run-cross

stage-cross-test-build: stage-cross
	@$(STAGE) cross-test-build $(LOW) $(MAKE) --no-print-directory -j1 \
	  $(CROSS_TESTS_BUILD)/build.ninja compile-cross-tests

stage-cross-test: stage-cross-test-build
	@$(STAGE) cross-test meson test -C $(CROSS_TESTS_BUILD) --no-rebuild \
	  --print-errorlogs

# The board's root file system and kernel take no build of ours: from the
# start, beside everything. Its boot and tests need the armhf build.
stage-board-base:
	@$(STAGE) board-base $(MAKE) --no-print-directory -j1 BOARD_NICE=0 bmc-base

stage-board-test: stage-cross stage-board-base
	@$(STAGE) board-test $(MAKE) --no-print-directory -j1 BOARD_NICE=0 \
	  run-bmc-test

stage-lint: stage-cross-test-build
	@$(STAGE) lint $(LOW) $(MAKE) --no-print-directory -j1 \
	  $(LINT_BUILD)/build.ninja run-lint

# The stages' steps without the packages and builds that the stages order
# themselves.
.PHONY: run-valgrind compile-asan compile-fuzz run-cross compile-cross-tests \
        run-lint
run-valgrind:
	$(run_valgrind)
compile-asan:
	meson compile -C $(ASAN_BUILD)
compile-fuzz:
	meson compile -C $(FUZZ_BUILD)
run-cross:
	$(run_cross)
compile-cross-tests:
	meson compile -C $(CROSS_TESTS_BUILD)
run-lint:
	$(run_lint)

# Benchmarks: the service beside a plain C sd-bus floor server on the
# simulated platform; one table on stdout (also $(BENCH_OUT)/table.md) and
# the memory plot. BENCH_QUICK=1 for a short run (about a minute),
# BENCH_REPEAT=N for N runs per figure. Not part of `make test`: it measures,
# it does not check.
BENCH_OUT      ?= $(BUILD)/bench
BENCH_PACKAGES = gnuplot-nox binutils

.PHONY: deps-bench bench

deps-bench:
	$(call install_missing,$(BENCH_PACKAGES))

bench: build deps-bench
	$(BUILD)/bench/velkorn-bench --out $(BENCH_OUT) --armhf $(CROSS_BUILD)/velkorn \
	  $(if $(BENCH_QUICK),--quick) $(if $(BENCH_REPEAT),--repeat $(BENCH_REPEAT))
	gnuplot -e "data='$(BENCH_OUT)/memory.dat'; out='$(BENCH_OUT)/memory.png'" bench/memory.gp
	@echo "memory plot: $(BENCH_OUT)/memory.png"

include board/board.mk
