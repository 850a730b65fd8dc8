# Thin wrapper over CMake and CTest. Both main targets install any missing
# Debian package first (scripts/deps.sh).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps demo test test-asan test-tsan install clean

all: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

deps:
	bash scripts/deps.sh

demo: deps
	BUILD_DIR=$(abspath $(BUILD_DIR)) bash scripts/demo.sh

test: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DTLM_WERROR=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 300

# The same tests under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer, each in a build folder of its own.
test-asan: deps
	cmake -S . -B $(BUILD_DIR)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTLM_SANITIZE=address -DTLM_BUILD_BENCHMARKS=OFF
	cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	cd $(BUILD_DIR)-asan && ctest -j $(JOBS) --output-on-failure --timeout 600

test-tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTLM_SANITIZE=thread -DTLM_BUILD_BENCHMARKS=OFF
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS)
	cd $(BUILD_DIR)-tsan && ctest -j $(JOBS) --output-on-failure --timeout 600 -L tsan

# Installs the product into PREFIX (and, with STANDINS=1, the platform
# stand-ins, to try the stack on a machine without the platform).
PREFIX ?= /usr/local
install: all
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	if [ "$(STANDINS)" = "1" ]; then cmake --install $(BUILD_DIR) --prefix $(PREFIX) --component standins; fi

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan $(BUILD_DIR)-tsan
