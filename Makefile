# The two commands of the README: `make run` and `make test`. `make bench`, `make fuzz`, `make package` and `make guide` too.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
# Each benchmark is repeated and its mean compared, so one noisy run does not decide a ratio.
# Only the aggregates are shown, and any repetition that errored (which fails its ratios).
BENCH_ARGS ?= --benchmark_repetitions=3
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
FUZZ_SECONDS ?= 120
FUZZ_TEST_SECONDS ?= 10
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

RUN_PACKAGES := cmake g++ make pkg-config qt6-base-dev libsqlcipher-dev sqlcipher libsodium-dev \
	libjpeg62-turbo-dev libsane-dev sane-utils fonts-arphic-uming fonts-noto-cjk ccache libpq-dev qt6-qpa-plugins \
	libxlsxwriter-dev libcpp-httplib-dev libssl-dev qt6-translations-l10n libqrencode-dev \
	libtesseract-dev tesseract-ocr-chi-sim tesseract-ocr-eng tesseract-ocr-script-hans
# Man pages are written for scdoc, the icon's pictures drawn from its SVG by rsvg-convert.
PACKAGE_PACKAGES := $(RUN_PACKAGES) scdoc librsvg2-bin dpkg-dev
TEST_PACKAGES := $(PACKAGE_PACKAGES) libgtest-dev libbenchmark-dev xvfb xauth poppler-utils cups \
	printer-driver-cups-pdf xdotool clang libclang-rt-14-dev postgresql imagemagick x11-utils \
	lintian desktop-file-utils appstream python3-openpyxl chromium chromium-driver python3-selenium openssl zbar-tools fonts-liberation

# The guide renders its Markdown with cmark-gfm and prints it with the test suite's Chromium.
GUIDE_PACKAGES := $(TEST_PACKAGES) cmark-gfm
# The screenshot runs whose pictures the guide shows (docs/pictures.list).
GUIDE_SHOTS := $(notdir $(basename $(wildcard tests/test_*screenshots.cpp)))

.PHONY: run test bench fuzz package guide build deps-run deps-test deps-package deps-guide clean

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

# Builds the libFuzzer targets with clang and runs each for $(1) seconds from its seeds and kept
# regression inputs; new inputs go to $(FUZZ_BUILD)/corpus, a crashing one to $(FUZZ_BUILD)/crashes.
define run_fuzzers
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DGATE_WERROR=ON -DGATE_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@for src in fuzz/fuzz_*.cpp; do t=$$(basename $$src .cpp); n=$${t#fuzz_}; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$n $(FUZZ_BUILD)/crashes/$$n; \
	  echo "== $$t: $(1) s"; \
	  $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(1) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$$n/ \
	    $(FUZZ_BUILD)/corpus/$$n fuzz/corpus/$$n $$([ -d fuzz/regressions/$$n ] && echo fuzz/regressions/$$n) \
	    >$(FUZZ_BUILD)/$$t.log 2>&1; rc=$$?; \
	  grep -E '^(#[0-9]+.*DONE|stat::(number_of_executed_units|average_exec_per_sec))' $(FUZZ_BUILD)/$$t.log; \
	  if [ $$rc -ne 0 ]; then tail -n 60 $(FUZZ_BUILD)/$$t.log; \
	    echo "$$t failed; keep the input from $(FUZZ_BUILD)/crashes/$$n/ in fuzz/regressions/$$n/ once fixed"; exit 1; fi; \
	done
endef

deps-run:
	$(call install_missing,$(RUN_PACKAGES))

deps-test:
	$(call install_missing,$(TEST_PACKAGES))

deps-package:
	$(call install_missing,$(PACKAGE_PACKAGES))

deps-guide:
	$(call install_missing,$(GUIDE_PACKAGES))

build: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATE_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target gatedesk gatedesk-scan gatedesk-init visit-server

run: build
	@[ -d demo/gdata ] || $(BUILD)/app/gatedesk-init demo
	cd demo && ../$(BUILD)/app/gatedesk

test: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATE_WERROR=ON -DGATE_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGATE_WERROR=ON -DGATE_SANITIZE=ON -DGATE_TESTS=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(call run_fuzzers,$(FUZZ_TEST_SECONDS))

fuzz: deps-test
	$(call run_fuzzers,$(FUZZ_SECONDS))

bench: deps-test
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DGATE_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@# Every program runs; each appends its ratios' verdicts to the tally, and a program that fails
	@# without a verdict to show for it counts as one errored. The last line sums them all.
	@tally=$(abspath $(BENCH_BUILD))/ratios.tally; : >$$tally; \
	for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; \
	  before=$$(wc -l <$$tally); \
	  GATE_BENCH_TALLY=$$tally "$$b" $(BENCH_ARGS); rc=$$?; \
	  if [ $$rc -ne 0 ] && ! tail -n +$$((before + 1)) $$tally | grep -qv '^met '; then \
	    echo "errored $$(basename $$b) exit status $$rc" | tee -a $$tally; fi; \
	done; \
	met=$$(grep -c '^met ' $$tally); missed=$$(grep -c '^missed ' $$tally); errored=$$(grep -c '^errored ' $$tally); \
	echo "RATIOS: $$met met, $$missed missed, $$errored errored"; \
	[ $$missed -eq 0 ] && [ $$errored -eq 0 ]

# The gatedesk and visit-server .deb packages in $(PACKAGE_BUILD)/, built with Debian's hardening flags.
package: deps-package
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATE_TESTS=OFF >/dev/null
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target gatedesk gatedesk-scan gatedesk-init visit-server gate_package_files
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && cpack
	@echo "Install with: sudo apt install ./$(PACKAGE_BUILD)/*.deb"

# The guide (docs/guide.md, docs/guide-console.md) with pictures from the screenshot runs: docs/pictures/,
# docs/guide.html, docs/guide-console.html and docs/guide.pdf, committed and installed by the packages.
guide: deps-guide
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATE_WERROR=ON -DGATE_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target gatedesk gatedesk-init gatedesk-scan visit-server $(GUIDE_SHOTS)
	docs/make-guide.sh $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target visit-server
	cd $(BUILD) && ctest -R '^Guide\.' --output-on-failure

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(PACKAGE_BUILD)
