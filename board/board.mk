# The emulated board (board/README.md): the armhf service in an image of
# Debian's packages, booted on QEMU's ast2600-evb with systemd, the system
# bus and the real aspeed-gpio driver. Included by the Makefile; uses its
# install_missing, add-armhf, CROSS_FILE and CROSS_PACKAGES.

BOARD_BUILD ?= build-board
BOARD_ARMHF  = $(BOARD_BUILD)/armhf
BOARD_IMAGE  = $(BOARD_BUILD)/image
BOARD_LOGS   = $(BOARD_BUILD)/logs

# Building the image (mmdebstrap through qemu-user-static, the kernel's
# tree and modules, the initramfs) and booting it.
BOARD_PACKAGES = mmdebstrap qemu-user-static binfmt-support arch-test \
                 device-tree-compiler kmod cpio qemu-system-arm

.PHONY: deps-board bmc-image bmc-test bmc

deps-board: add-armhf
	$(call install_missing,$(BOARD_PACKAGES) $(CROSS_PACKAGES))

# Installed under /usr as on a BMC: the unit's ExecStart is /usr/libexec.
$(BOARD_ARMHF)/build.ninja:
	meson setup $(BOARD_ARMHF) --cross-file $(CROSS_FILE) --prefix=/usr -Dtests=disabled

# The service exactly as meson installs it, then the image, whose layers
# rebuild only when what they are made of changed.
bmc-image: deps-board $(BOARD_ARMHF)/build.ninja
	nice -n 15 meson compile -C $(BOARD_ARMHF)
	rm -rf $(BOARD_BUILD)/service-root
	meson install -C $(BOARD_ARMHF) --quiet --destdir $(abspath $(BOARD_BUILD))/service-root
	nice -n 15 board/image/build-image $(BOARD_BUILD)/service-root $(BOARD_IMAGE)

# One boot, every test of board/tests on it; BOARD_TESTS=gpio_test.GpioTest
# for some of them.
bmc-test: bmc-image
	board/bmc-test $(BOARD_IMAGE) $(BOARD_LOGS) $(BOARD_TESTS)

# The board by hand: its console on this terminal, logged in as root; from
# another terminal board/bmc-pin $(BOARD_BUILD)/bmc PIN [0|1] sets or reads
# a pin. Ctrl-A X ends QEMU.
bmc: bmc-image
	board/bmc-run $(BOARD_IMAGE) $(BOARD_BUILD)/bmc
