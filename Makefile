# Front door only: meson does the building. Every target needs root
# (packages, and the simulated platform's mount namespaces and FUSE).

BUILD      ?= build
ASAN_BUILD ?= build-asan

PACKAGES = meson ninja-build g++ pkg-config \
           libboost-dev libsystemd-dev libgpiod-dev \
           libgtest-dev libgmock-dev \
           libfuse3-dev fuse3 dbus systemd util-linux

.PHONY: deps build build-asan test demo clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  apt-get update && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja:
	meson setup $(BUILD)

$(ASAN_BUILD)/build.ninja:
	meson setup $(ASAN_BUILD) -Db_sanitize=address,undefined -Db_lundef=false

build: deps $(BUILD)/build.ninja
	meson compile -C $(BUILD)

build-asan: deps $(ASAN_BUILD)/build.ninja
	meson compile -C $(ASAN_BUILD)

test: build build-asan
	meson test -C $(BUILD) --print-errorlogs
	# The slow suite is a ten-minute timing window; once, unsanitised, is enough.
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  meson test -C $(ASAN_BUILD) --print-errorlogs --no-suite slow

demo: build
	$(BUILD)/sim/velkorn-sim --demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
