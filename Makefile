# The two set-up commands of the README. Each installs the missing Debian packages, configures and builds.
#   make example   build and run the example program on the embedded store
#   make test      build the test suite under AddressSanitizer/UndefinedBehaviorSanitizer and run it
#   make bench     build the benchmarks (run them from build/bench/bench)

PACKAGES := build-essential cmake ninja-build pkg-config git \
            libsqlite3-dev sqlite3 zlib1g-dev libminizip-dev libtidy-dev \
            libgtest-dev libgmock-dev googletest libbenchmark-dev \
            python3 libxml2-utils icu-devtools locales
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: example test bench deps clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

example: deps
	cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_TESTS=OFF
	cmake --build build/example -j $(JOBS)
	cd build/example && ./examples/zelto_example

test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/test --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
