# The two commands of the README: `make run` and `make test`. `make bench` and `make fuzz` too.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

RUN_PACKAGES := cmake g++ make pkg-config qt6-base-dev libsqlcipher-dev sqlcipher libsodium-dev \
	libjpeg62-turbo-dev libsane-dev sane-utils fonts-arphic-uming fonts-noto-cjk ccache libpq-dev
TEST_PACKAGES := $(RUN_PACKAGES) libgtest-dev libbenchmark-dev xvfb xauth poppler-utils cups \
	printer-driver-cups-pdf xdotool clang postgresql imagemagick x11-utils

.PHONY: run test bench fuzz build deps-run deps-test clean

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

deps-run:
	$(call install_missing,$(RUN_PACKAGES))

deps-test:
	$(call install_missing,$(TEST_PACKAGES))

build: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target gatedesk gatedesk-init

run: build
	@[ -d demo/gdata ] || $(BUILD)/app/gatedesk-init demo
	cd demo && ../$(BUILD)/app/gatedesk

test: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATE_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGATE_WERROR=ON -DGATE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DGATE_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && { echo "== $$b"; "$$b" || exit 1; }; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
