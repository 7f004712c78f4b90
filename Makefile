# The two set-up commands: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 10
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test test-asan deps build build-bench build-asan build-fuzz fuzz install deb test-deb format bench soak clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)

run: build
	@if [ -z "$$DBUS_SESSION_BUS_ADDRESS" ]; then \
	  echo "no session bus: starting one with dbus-run-session" >&2; \
	  exec dbus-run-session -- $(BUILD_DIR)/kinroll; \
	else \
	  exec $(BUILD_DIR)/kinroll; \
	fi

# Six at a time on two cores: most of an integration test's time goes to waiting on the daemon
# and the bus, and fewer leave a core idle meanwhile.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j6

# Paths inside the installed service file and unit follow PREFIX; DESTDIR only stages them.
# An existing build is installed as it is, so `sudo make install` leaves the build tree alone.
install:
	@[ -x $(BUILD_DIR)/kinroll ] || $(MAKE) build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKINROLL_SANITIZE=ON -DKINROLL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j2

# The Debian package, kinroll_<version>_<arch>.deb, built from a copy of this tree.
deb: deps
	scripts/build-deb

# Installs the package into this system, checks it and purges it again (as root).
test-deb: deb
	lintian --fail-on error,warning --info kinroll_*.deb
	tests/package/install_test.sh kinroll_*.deb

# libFuzzer targets under fuzz/, built with clang; each runs FUZZ_SECONDS after its regressions.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINROLL_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR)

fuzz: build-fuzz
	scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

# The soak runs apart: it takes SOAK_SECONDS (ten minutes by default).
SOAK_SECONDS ?= 600
# The benchmark programs, which the default build leaves out.
build-bench: build
	cmake --build $(BUILD_DIR) --target benches

bench: build-bench
	@for b in $(BUILD_DIR)/bench_*; do [ "$${b##*/}" = bench_soak ] || { echo "== $$b"; $$b; }; done

soak: build
	cmake --build $(BUILD_DIR) --target bench_soak
	$(BUILD_DIR)/bench_soak --seconds $(SOAK_SECONDS)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) build-deb kinroll_*.deb
