# The two set-up commands of the README. Each installs the missing Debian packages, configures and builds.
#   make example   build and run the example program on the embedded store
#   make test      build the test suite under AddressSanitizer/UndefinedBehaviorSanitizer and run it
#   make bench     build the benchmarks (no tests) and print one table: work | ours CPU | peer or floor CPU |
#                  ratio | CPU growth, wall times beside
#   make install   build the shared libraries and install them with their headers, a CMake package config and a
#                  pkg-config file (PREFIX=/usr/local)
#   make fuzz      build the fuzz targets with libFuzzer (clang) and run each for FUZZ_SECONDS
#                  (FUZZ_TARGETS=chunk_walk ... picks some)

# A clean environment (env -i) has no PATH: the system's usual one then, for the commands below and the recipes.
ifeq ($(origin PATH),undefined)
export PATH := /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
endif

PACKAGES := build-essential cmake ninja-build pkg-config git \
            libsqlite3-dev sqlite3 zlib1g-dev libminizip-dev libtidy-dev \
            libgtest-dev libgmock-dev googletest libbenchmark-dev \
            python3 libxml2-utils icu-devtools locales clang tzdata zip unzip minizip \
            libgif-dev libpng-dev libjpeg-dev imagemagick giflib-tools
# pixels of images and icon drawing (libgd), and the caption fonts of attachment icons
PACKAGES += libgd-dev fonts-dejavu-core fonts-noto-cjk fonts-tlwg-garuda-ttf
# the Unicode collation (ICU) by which views sort and look up texts
PACKAGES += libicu-dev
# the deflate of whole archive entries (loaded when an archive is written; zlib deflates without it)
PACKAGES += libdeflate-dev
# the linker of the build (CMakeLists.txt ZELTO_LLD): the test and fuzz programs link in a fraction of the time
PACKAGES += lld
JOBS ?= $(shell PATH='$(PATH)' nproc)
SUDO := $(shell PATH='$(PATH)'; [ "$$(id -u)" = 0 ] || echo sudo)
# document validators of the renderer tests (xmllint comes with libxml2-utils)
PACKAGES += w3c-sgml-lib opensp
# the XML parser in process: the renderer's fuzz target reads every document it renders
PACKAGES += libxml2-dev
# the EPUB maker the EPUB export benchmark compares with
PACKAGES += pandoc
# the Markdown renderers the XHTML render benchmark compares with
PACKAGES += libmd4c-dev libmd4c-html0-dev libcmark-dev
PACKAGES += libcmark-gfm-dev libcmark-gfm-extensions-dev
# the EPUB validator of the book tests (it brings a Java runtime)
PACKAGES += epubcheck
# HTML pages the HTML import's tests and benchmark parse in place (read from /usr/share/doc)
PACKAGES += sqlite3-doc git-doc cmake-doc
# more pages the HTML import reads back from its own rendering (giflib-tools, above, brings its own)
PACKAGES += libxslt1-dev
# pages of more packages the HTML import reads back from its own rendering (libffi-dev brings libffi8's manual)
PACKAGES += libffi-dev valgrind libexpat1-dev shared-mime-info python3-dev
# a page whose program listings are drawn in bordered boxes (xtrans-dev: its manual)
PACKAGES += xtrans-dev
# fontconfig brings its user manual, a page of that set
PACKAGES += fontconfig
# bzip2's manual, a page of that set whose lists are spaced below
PACKAGES += bzip2-doc
# ccache's manual, a page of that set with preformatted text in the page's own font
PACKAGES += ccache
# nettle-dev's manual, a page of that set with a long index table and thousands of paragraphs
PACKAGES += nettle-dev
# the peer of the HTML import benchmarks (`tidy -q -asxml`; the page benchmark's pages are libffi8's manual, which
# every system has)
PACKAGES += tidy
# the iCalendar reader that checks the calendar exports in the tests (Debian's, run by /usr/bin/python3)
PACKAGES += python3-icalendar
# the RSS reader that checks the row exports' feeds (Debian's, run by /usr/bin/python3)
PACKAGES += python3-feedparser
# the HTML parser that follows the parsing rules of browsers, which reads the words of the pages the HTML import's
# tests import (Debian's, run by /usr/bin/python3)
PACKAGES += python3-html5lib
# the file-type reader that tells what a written archive entry is (collection tests)
PACKAGES += file

comma := ,
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(patsubst fuzz/%.cpp,%,$(filter-out fuzz/standalone_driver.cpp,$(wildcard fuzz/*.cpp)))

.PHONY: example test bench install fuzz deps clean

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

# BENCH=record_road,... runs only those programs. The test suite is not built here.
bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON -DZELTO_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	python3 bench/bench_table.py build/bench $(subst $(comma), ,$(BENCH))

install: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	$(SUDO) cmake --install build/release --prefix '$(PREFIX)' --component zelto
	@# The loader's cache is rebuilt only when the libraries went to a folder the loader searches (/usr/local/lib in
	@# its configuration, say): an install into any other folder touches nothing outside PREFIX.
	@libdir=$$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' build/release/CMakeCache.txt); \
	case "$$libdir" in /*) ;; *) libdir='$(PREFIX)'/$${libdir:-lib};; esac; \
	libdir=$$(realpath -m -- "$$libdir"); \
	for dir in $$(PATH="$$PATH:/usr/sbin:/sbin" ldconfig -v -N -X 2>/dev/null | sed -n 's|^\(/[^:]*\):.*|\1|p'); do \
	  if [ "$$(realpath -m -- "$$dir")" = "$$libdir" ]; then \
	    echo "$$libdir is a folder the loader searches: ldconfig"; \
	    $(SUDO) env PATH="$$PATH:/usr/sbin:/sbin" ldconfig || true; break; \
	  fi; \
	done

# Each target runs on a corpus folder of its own under build/fuzz (new inputs land there), seeded from fuzz/corpus.
fuzz: deps
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DZELTO_SANITIZE=ON -DZELTO_FUZZ_LIBFUZZER=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzz_all
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  ./build/fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build/fuzz/corpus/$$t fuzz/corpus/$$t > build/fuzz/fuzz_$$t.log 2>&1; rc=$$?; \
	  grep -E "^#[0-9]+.*(INITED|DONE)|stat::(number_of_executed_units|new_units_added)" build/fuzz/fuzz_$$t.log; \
	  if [ $$rc -ne 0 ]; then tail -n 60 build/fuzz/fuzz_$$t.log; exit 1; fi; \
	done

clean:
	rm -rf build
