# The emulated board (board/README.md): the armhf service in an image of
# Debian's packages, booted on QEMU's ast2600-evb with systemd, the system
# bus and the real aspeed-gpio driver. Included by the Makefile; uses its
# install_missing, add-armhf, CROSS_BUILD and CROSS_PACKAGES.

BOARD_BUILD ?= build-board
BOARD_IMAGE  = $(BOARD_BUILD)/image
BOARD_LOGS   = $(BOARD_BUILD)/logs
BOARD_ROOT   = $(BOARD_BUILD)/service-root
# The niceness of the image's build and of QEMU: low, for a board built
# and tested beside other work; `make test` runs them at the priority of
# its test stages, or the compilers beside them would starve them.
BOARD_NICE  ?= 15

# Building the image (mmdebstrap through qemu-user-static, the kernel's
# tree and modules, the initramfs) and booting it.
BOARD_PACKAGES = mmdebstrap qemu-user-static binfmt-support arch-test \
                 device-tree-compiler kmod cpio qemu-system-arm

# The bench image (board/image/bench/): the test image with strace, perf,
# the bench build (cross-built with board-bench, installed with its tag
# only) and the floor server's unit, in a directory of its own.
BOARD_BENCH_BUILD ?= build-armhf-bench
BOARD_BENCH_IMAGE  = $(BOARD_BUILD)/bench-image
BOARD_BENCH_ROOT   = $(BOARD_BUILD)/bench-root
BOARD_BENCH_LOGS   = $(BOARD_BUILD)/bench-logs
BOARD_BENCH_TARGETS = floor-server exec-stamp velkorn-bench
# What make bmc-bench runs in the guest, and the live benchmark's
# arguments (BOARD_BENCH_ARGS='--live --quick --out /run/velkorn-bench'
# for a quick run).
BOARD_BENCH_ARGS    ?= --live --out /run/velkorn-bench
BOARD_BENCH_COMMAND ?= /usr/libexec/velkorn-bench/velkorn-bench $(BOARD_BENCH_ARGS)
# Passed to the runner through its environment, as one word whatever its
# quotes and semicolons.
export BOARD_BENCH_COMMAND
BOARD_BENCH_STAGE = tools/stage $(BOARD_BENCH_LOGS)
# Another armhf build of the service to measure in place of this one's
# (its stripped velkorn binary), with this tree's unit and files.
BOARD_BENCH_SERVICE ?=

.PHONY: deps-board bmc-base bmc-image bmc-test bmc bmc-bench run-bmc-image \
        run-bmc-test run-bmc-bench-image

deps-board: add-armhf
	$(call install_missing,$(BOARD_PACKAGES) $(CROSS_PACKAGES))

# The layers that do not hold the service: Debian's root file system and
# the kernel. Rebuilt only when what they are made of changed.
bmc-base: deps-board
	nice -n $(BOARD_NICE) board/image/build-image $(BOARD_IMAGE)

# The armhf build of `make cross` (installed under /usr, as on a BMC, with
# the board's host side) installed exactly as meson lays it out, then the
# image, whose layers rebuild only when what they are made of changed.
bmc-image: deps-board $(CROSS_BUILD)/build.ninja
	nice -n 15 meson compile -C $(CROSS_BUILD) $(CROSS_TARGETS)
	$(MAKE) --no-print-directory run-bmc-image

# One boot, every test of board/tests on it; BOARD_TESTS=gpio_test.GpioTest
# for some of them.
bmc-test: bmc-image
	$(MAKE) --no-print-directory run-bmc-test

# The live benchmark on the board: the builds and the bench image as
# stages (their times, logs in $(BOARD_BENCH_LOGS)), one boot of the bench
# image, the POST wire high, BOARD_BENCH_COMMAND in the guest; its table
# here and in $(BOARD_BENCH_LOGS)/table.md. Not part of `make test`.
bmc-bench: deps-board $(CROSS_BUILD)/build.ninja $(BOARD_BENCH_BUILD)/build.ninja
	@$(BOARD_BENCH_STAGE) cross nice -n 15 meson compile -C $(CROSS_BUILD) $(CROSS_TARGETS)
	@$(BOARD_BENCH_STAGE) bench-build nice -n 15 meson compile -C $(BOARD_BENCH_BUILD) \
	  $(BOARD_BENCH_TARGETS)
	@$(BOARD_BENCH_STAGE) bench-image $(MAKE) --no-print-directory run-bmc-bench-image
	BOARD_NICE=$(BOARD_NICE) board/bmc-bench $(BOARD_BENCH_IMAGE) $(BOARD_BENCH_LOGS) \
	  "$$BOARD_BENCH_COMMAND"

$(BOARD_BENCH_BUILD)/build.ninja:
	meson setup $(BOARD_BENCH_BUILD) --cross-file $(CROSS_FILE) --prefix=/usr \
	  -Dtests=disabled -Dboard-bench=enabled

# The board by hand: its console on this terminal, logged in as root, with
# velkorn-simctl for the host's side; from another terminal board/bmc-pin
# $(BOARD_BUILD)/bmc PIN [0|1] sets or reads a pin. Ctrl-A X ends QEMU.
bmc: bmc-image
	board/bmc-run $(BOARD_IMAGE) $(BOARD_BUILD)/bmc

# The steps without the packages and the build, for `make test`'s stages.
define install_board_service
	rm -rf $(BOARD_ROOT)
	meson install -C $(CROSS_BUILD) --quiet --no-rebuild \
	  --destdir $(abspath $(BOARD_ROOT))
endef
run-bmc-image:
	$(install_board_service)
	nice -n $(BOARD_NICE) board/image/build-image $(BOARD_IMAGE) $(BOARD_ROOT)

# The test image's layers, which the bench image shares, and the bench's.
run-bmc-bench-image:
	$(install_board_service)
	rm -rf $(BOARD_BENCH_ROOT)
	meson install -C $(BOARD_BENCH_BUILD) --quiet --no-rebuild --tags bench \
	  --destdir $(abspath $(BOARD_BENCH_ROOT))
	$(if $(BOARD_BENCH_SERVICE),install -D -m 755 $(BOARD_BENCH_SERVICE) \
	  $(BOARD_BENCH_ROOT)/usr/libexec/velkorn)
	nice -n $(BOARD_NICE) board/image/build-image $(BOARD_IMAGE) $(BOARD_ROOT) \
	  $(BOARD_BENCH_IMAGE) $(BOARD_BENCH_ROOT)

run-bmc-test: run-bmc-image
	BOARD_NICE=$(BOARD_NICE) board/bmc-test $(BOARD_IMAGE) $(BOARD_LOGS) $(BOARD_TESTS)
