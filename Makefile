# Thin wrapper over CMake: `make run` starts Tarvik, `make test` runs every
# test, `make package` builds the Debian package. All install missing Debian
# build packages first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
PACKAGES   := cmake g++ make pkg-config libncurses-dev libgtest-dev \
              libvterm-dev libargon2-dev libgmp-dev ncal

.PHONY: all deps run test bench install package clean fuzz

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" \
	        || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    if [ "$$(id -u)" = 0 ]; then \
	        echo "Installing:$$missing"; \
	        apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
	            apt-get install -y -qq $$missing >/dev/null; \
	    else \
	        echo "Missing packages. Install them with:"; \
	        echo "  sudo apt-get install$$missing"; exit 1; \
	    fi; \
	fi

# Only the programs it runs, with the build's output in a log that is shown
# when the build fails: tarvik and tv, and tvinstall, which the default
# menus' item C2 runs, found on the PATH as an installed one would be.
run: deps
	@echo "Building tarvik, tv and tvinstall in $(BUILD)/ ..."
	@mkdir -p $(BUILD)
	@if ! { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	          -DCMAKE_INSTALL_PREFIX=$(PREFIX) && \
	        cmake --build $(BUILD) -j $(JOBS) --target tarvik tv tvinstall; } \
	        >$(BUILD)/run-build.log 2>&1; then \
	    tail -n 40 $(BUILD)/run-build.log; \
	    echo "The build failed; its whole output is in $(BUILD)/run-build.log"; \
	    exit 1; \
	fi
	@echo "Starting $(BUILD)/bin/tv"
	@PATH="$(abspath $(BUILD))/bin:$$PATH" $(BUILD)/bin/tv

# The terminal tests run inside tmux and need the terminfo entries of vte
# and kitty, which ncurses-base lacks; the package test runs lintian, the
# style tests clang-format and clang-tidy; the commands' encoding tests build
# a Latin-1 locale from the sources in locales.
test: PACKAGES += tmux ncurses-term kitty-terminfo lintian clang-format \
                  clang-tidy locales

# Every test under AddressSanitizer and UBSan with warnings as errors, then
# the end-to-end tests again on the release build.
test: all
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON \
	      -DTARVIK_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 120
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 120 -L e2e

bench: all
	$(BUILD)/bin/bench_all

# Every fuzz target under AddressSanitizer and UBSan for FUZZ_SECONDS each,
# growing its corpus in fuzz/<target>/ (clang needed).
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTARVIK_FUZZ=ON \
	      -DTARVIK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	for target in key_decoder data_file help_file tape_file menu_report; do \
	    build-fuzz/bin/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) \
	        -max_len=4096 -print_final_stats=1 $(CURDIR)/fuzz/$$target \
	        2>&1 | grep -E 'Done|ERROR|SUMMARY' || exit 1; \
	done

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The .deb, in $(BUILD); dpkg-shlibdeps (dpkg-dev) works out its Depends.
package: PACKAGES += dpkg-dev
package: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
