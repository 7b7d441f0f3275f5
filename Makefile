# Thin wrapper over CMake: `make run` starts Tarvik, `make test` runs every
# test, `make package` builds the Debian package. All install missing Debian
# build packages first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
# dpkg-dev gives dpkg-buildflags, whose hardening flags the release build
# takes, as Debian builds its own programs.
PACKAGES   := cmake g++ make pkg-config dpkg-dev libncurses-dev libgtest-dev \
              libvterm-dev libargon2-dev libgmp-dev ncal

# The release build: programs, tests and benchmarks, hardened.
RELEASE_CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                    -DTARVIK_HARDENING=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)

.PHONY: all deps run test bench install package clean fuzz fuzz-ci fuzz-build

all: deps
	$(RELEASE_CONFIGURE) >/dev/null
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
	@if ! { $(RELEASE_CONFIGURE) && \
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
# on the release build the end-to-end tests again, the benchmarks' short run
# (its figures mean something only there) and the fuzz corpora.
test: all
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON \
	      -DTARVIK_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 120
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 120 \
	    -L 'e2e|bench|fuzz'

bench: all
	$(BUILD)/bin/bench_all

# The fuzz targets: each fuzz/NAME_fuzz.cpp, with its corpus in fuzz/NAME/.
# A new target joins by its file and its corpus alone.
FUZZ_TARGETS := $(sort $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp)))
FUZZ_SECONDS ?= 60
FUZZ_CI_SECONDS ?= 48

# The libFuzzer programs, under AddressSanitizer and UBSan, built by clang.
# libFuzzer's runtime is in clang's compiler-rt package, which clang only
# recommends: it is installed when a fuzzer does not link without it.
fuzz-build: PACKAGES += clang
fuzz-build: deps
	@if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, long) { return 0; }' \
	        | clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then \
	    $(MAKE) --no-print-directory deps \
	        PACKAGES="libclang-rt-$$(clang -dumpversion | cut -d. -f1)-dev"; \
	fi
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTARVIK_FUZZ=ON \
	      -DTARVIK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# make fuzz runs each target for FUZZ_SECONDS and keeps what it finds in
# its corpus; make fuzz-ci shares FUZZ_CI_SECONDS among them and keeps the
# new inputs in $(FUZZ_BUILD)/found/. A crash, a leak or undefined
# behaviour shows the fuzzer's whole report, keeps the input in
# $(FUZZ_BUILD)/ and fails.
fuzz fuzz-ci: fuzz-build
	@found=$(abspath $(FUZZ_BUILD))/found; mkdir -p $(FUZZ_BUILD)/logs; \
	for target in $(FUZZ_TARGETS); do \
	    if [ $@ = fuzz-ci ]; then \
	        seconds=$$(( $(FUZZ_CI_SECONDS) / $(words $(FUZZ_TARGETS)) )); \
	        mkdir -p $$found/$$target; \
	        corpora="$$found/$$target $(CURDIR)/fuzz/$$target"; \
	    else \
	        seconds=$(FUZZ_SECONDS); corpora=$(CURDIR)/fuzz/$$target; \
	    fi; \
	    log=$(FUZZ_BUILD)/logs/$$target.log; \
	    if ! $(FUZZ_BUILD)/bin/$${target}_fuzz -max_total_time=$$seconds \
	            -max_len=4096 -print_final_stats=1 \
	            -artifact_prefix=$(abspath $(FUZZ_BUILD))/$$target- $$corpora \
	            >$$log 2>&1; then \
	        tail -n 100 $$log; \
	        echo "$$target: the fuzzer failed; its log is $$log"; exit 1; \
	    fi; \
	    echo "$$target: $$(grep -E '^Done' $$log)"; \
	done

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The .deb, in $(BUILD); dpkg-shlibdeps (dpkg-dev) works out its Depends.
package: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
