# Front door only: meson does the building. Every target needs root
# (packages, and the simulated platform's mount namespaces and FUSE).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds per fuzz target: the smoke run (in `make test`) takes about a
# minute for all targets, `make fuzz` runs longer.
FUZZ_SMOKE_SECONDS ?= 15
FUZZ_SECONDS ?= 600

PACKAGES = meson ninja-build g++ pkg-config \
           libboost-dev libsystemd-dev libgpiod-dev \
           libgtest-dev libgmock-dev \
           libfuse3-dev fuse3 dbus systemd util-linux \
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

.PHONY: deps build build-asan lint test valgrind demo clean \
        fuzz-build fuzz-smoke fuzz

deps:
	$(call install_missing,$(PACKAGES))

$(BUILD)/build.ninja:
	meson setup $(BUILD)

$(ASAN_BUILD)/build.ninja:
	meson setup $(ASAN_BUILD) -Db_sanitize=address,undefined -Db_lundef=false

build: deps $(BUILD)/build.ninja
	meson compile -C $(BUILD)

build-asan: deps $(ASAN_BUILD)/build.ninja
	meson compile -C $(ASAN_BUILD)

# Formatting must match .clang-format, and clang-tidy must find nothing.
# clang-tidy 16, because 14 cannot parse libstdc++ 12's std::source_location.
lint: build
	git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format --dry-run --Werror
	run-clang-tidy-16 -quiet -p $(BUILD) -j $$(nproc)

test: build lint build-asan cross cross-test fuzz-smoke valgrind
	meson test -C $(BUILD) --print-errorlogs
	# The slow suite is a ten-minute timing window; once, unsanitised, is enough.
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  meson test -C $(ASAN_BUILD) --print-errorlogs --no-suite slow

# The platform suite (not the slow test) with every service run under
# valgrind memcheck; a run's log with an error or a definite or indirect
# leak fails it, and so does a test program with no logged run.
valgrind: build
	rm -rf $(BUILD)/test/valgrind/logs
	meson test -C $(BUILD) --setup valgrind --suite platform --no-suite slow \
	  --print-errorlogs
	test/valgrind/check-logs $(BUILD)/test/valgrind/logs

demo: build
	$(BUILD)/sim/velkorn-sim --demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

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
                 libgtest-dev:armhf libgmock-dev:armhf

.PHONY: deps-cross cross cross-test

deps-cross:
	@dpkg --print-foreign-architectures | grep -qx armhf || \
	  { echo "adding architecture armhf"; dpkg --add-architecture armhf; }
	$(call install_missing,$(CROSS_PACKAGES))

$(CROSS_BUILD)/build.ninja:
	meson setup $(CROSS_BUILD) --cross-file $(CROSS_FILE) -Dtests=disabled

# The binary must be what the BMC runs. file names the class, machine, EABI
# version and the armhf loader; the float ABI is only in the ELF header flags,
# which readelf spells out.
cross: deps-cross $(CROSS_BUILD)/build.ninja
	meson compile -C $(CROSS_BUILD)
	@out=$$(file $(CROSS_BUILD)/velkorn); \
	flags=$$(arm-linux-gnueabihf-readelf -h $(CROSS_BUILD)/velkorn | grep 'Flags:'); \
	echo "$$out"; echo "$$flags"; \
	for want in 'ELF 32-bit LSB' 'ARM, EABI5' 'interpreter /lib/ld-linux-armhf.so.3' 'hard-float ABI'; do \
	  case "$$out $$flags" in *"$$want"*) ;; \
	    *) echo "$(CROSS_BUILD)/velkorn is not armhf: no '$$want'" >&2; exit 1;; \
	  esac; \
	done

# Unit and deploy tests: the simulated platform needs FUSE and mount
# namespaces on the machine that runs it and is not cross-built.
$(CROSS_TESTS_BUILD)/build.ninja:
	meson setup $(CROSS_TESTS_BUILD) --cross-file $(CROSS_FILE) -Dplatform-tests=disabled

cross-test: deps-cross $(CROSS_TESTS_BUILD)/build.ninja
	meson compile -C $(CROSS_TESTS_BUILD)
	meson test -C $(CROSS_TESTS_BUILD) --print-errorlogs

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
