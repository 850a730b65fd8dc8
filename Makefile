# Thin wrapper over CMake and CTest. The build and test targets install any
# missing Debian package first (scripts/deps.sh).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The one configuration of the build folder: `make demo`, `make test` and
# `make all` all use it. `make demo` and `make all` build everything;
# `make test` builds everything but the benchmark programs, which no test
# runs, so after either of the others it builds nothing again.
CONFIGURE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DTLM_WERROR=ON
# ccache, when installed, is used by the build (CMakeLists.txt finds it).
# Paths under the tree are hashed relative to it, so a clone in any folder
# reuses what an earlier clone compiled; NOHASHDIR does the same for the
# debug-info builds (the sanitizer builds and the clang build of the fuzz
# targets).
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true
SANITIZER_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTLM_WERROR=OFF -DTLM_BUILD_BENCHMARKS=OFF

.PHONY: all deps demo test test-asan test-tsan check-all install clean

all: deps
	cmake -S . -B $(BUILD_DIR) $(CONFIGURE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target all benchmarks

deps:
	bash scripts/deps.sh

demo: deps
	BUILD_DIR=$(abspath $(BUILD_DIR)) JOBS=$(JOBS) CONFIGURE_FLAGS="$(CONFIGURE_FLAGS)" bash scripts/demo.sh

# The clang build of the fuzz targets (what the test `fuzz.build` does) starts
# beside the main build, so that its compiles fill the time the main build's
# links and long single compiles leave a core idle, instead of one core for
# minutes inside the test run; the test then finds it built. Its output goes
# to $(BUILD_DIR)/fuzz-build.log; if it fails, `fuzz.build` builds it again
# and reports the failure.
test: deps
	cmake -S . -B $(BUILD_DIR) $(CONFIGURE_FLAGS)
	cmake -DSOURCE=$(CURDIR) -DBINARY=$(abspath $(BUILD_DIR))/fuzz -P cmake/TlmBuildFuzzers.cmake \
	  > $(BUILD_DIR)/fuzz-build.log 2>&1 & \
	cmake --build $(BUILD_DIR) -j $(JOBS); rc=$$?; wait; exit $$rc
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 300

# The same tests under AddressSanitizer with UndefinedBehaviorSanitizer, and
# the tests labelled `tsan` (every test that starts threads or processes)
# under ThreadSanitizer, each in a build folder of its own. An empty tsan set
# is an error, not a pass. Warnings stay warnings there: GCC 12 reports
# false maybe-uninitialized warnings inside libstdc++'s <regex> when
# instrumented. Each run has a suppression file for what the outside libraries
# do (scripts/lsan-suppressions.txt, scripts/tsan-suppressions.txt).
# ThreadSanitizer passes over the calls into its interceptors (allocations,
# frees, locks, condition variables) that libraries built without it make
# themselves: lavapipe and the Khronos validation layer order their own
# threads with atomics and futexes TSan cannot see, and it reported races
# between their own frames otherwise (lavapipe destroying a condition
# variable its queue thread had just broadcast, the layer freeing a block
# whose lock its worker thread had released). Our code is instrumented, so
# its races are reported wherever they are reached from.
TSAN_RUN_OPTIONS = suppressions=$(CURDIR)/scripts/tsan-suppressions.txt ignore_noninstrumented_modules=1
test-asan: deps
	cmake -S . -B $(BUILD_DIR)-asan $(SANITIZER_FLAGS) -DTLM_SANITIZE=address
	cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	cd $(BUILD_DIR)-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	  ctest -j $(JOBS) --output-on-failure --timeout 600

test-tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan $(SANITIZER_FLAGS) -DTLM_SANITIZE=thread
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS)
	cd $(BUILD_DIR)-tsan && TSAN_OPTIONS="$(TSAN_RUN_OPTIONS)" \
	  ctest -j $(JOBS) --output-on-failure --timeout 600 -L tsan --no-tests=error

# Before a change is called done: the tests, then under each sanitizer, in
# turn; stops at the first that fails. (CI runs `make test` only.)
check-all:
	$(MAKE) test
	$(MAKE) test-asan
	$(MAKE) test-tsan

# Installs the product into PREFIX (and, with STANDINS=1, the platform
# stand-ins, to try the stack on a machine without the platform).
PREFIX ?= /usr/local
install: all
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	if [ "$(STANDINS)" = "1" ]; then cmake --install $(BUILD_DIR) --prefix $(PREFIX) --component standins; fi

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan $(BUILD_DIR)-tsan
