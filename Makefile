# Short commands around CMake. `make run` and `make test` work on a fresh Debian machine: they
# install what is missing first.

BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
PACKAGES   := g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libpng-dev libsixel-dev \
              libsdl2-dev console-setup-linux

# What the real-terminal test of the images needs besides the build.
TERMINAL_PACKAGES := xvfb x11-utils xterm kitty libgl1-mesa-dri xdotool imagemagick

# What the window's test on a virtual X display needs besides the build.
WINDOW_PACKAGES := xvfb x11-utils x11-xkb-utils openbox xdotool imagemagick libgl1-mesa-dri

# What the check of the terrain's files in other tools needs besides the build: Pillow,
# ImageMagick, assimp, and node with npm for the Khronos glTF validator (from the npm registry,
# into tests/terrain/node_modules, at the version package-lock.json holds). Debian's nodejs comes
# without npm, which is its own package there; other builds of nodejs bring npm and refuse
# Debian's.
TERRAIN_PACKAGES := python3-pil imagemagick assimp-utils nodejs

# What building and checking the Debian package needs besides the build: dpkg-shlibdeps finds
# the dependencies, lintian checks the package, mandoc and groff the manual page, man renders it,
# desktop-file-validate checks the menu entry, ImageMagick's identify the icons.
PACKAGE_TOOLS := dpkg-dev lintian mandoc groff-base man-db file desktop-file-utils imagemagick

# What `make pictures` needs besides the build: ImageMagick writes the PNGs.
PICTURE_PACKAGES := imagemagick

# What the cross-build for 64-bit ARM needs (test-cross): the cross compiler, qemu to run its
# programs, and the arm64 libraries they link, from the arm64 architecture added to dpkg.
CROSS_BUILD    ?= build-aarch64
CROSS_PACKAGES := g++-aarch64-linux-gnu qemu-user zlib1g-dev:arm64 libpng-dev:arm64
CROSS_ARCH     := arm64

# The programs built with Debian's clang++ as well (test-clang): with their lane loops, and as the
# plain build, whose plain loops are the ones every processor without AVX2 runs.
CLANG_BUILD       ?= build-clang
CLANG_PLAIN_BUILD ?= build-clang-plain
CLANG_PACKAGES    := clang

# What `make lint` needs besides the build: clang-tidy reads the sources as clang++ compiles them
# (the compile commands of a configured clang build in LINT_BUILD, nothing built), clang-format
# checks their layout.
LINT_BUILD    ?= build-lint
LINT_PACKAGES := clang clang-tidy clang-format

# The plain build, which the speed work is measured against (bench-plain), and the core the
# CPUs the comparison runs on (a taskset list: 3 is one core, 0-3 four).
PLAIN_BUILD ?= build-plain
CPUS        ?= 3
# Where the whole runs of bench-plain save their pictures: a memory file system, so that the
# disk's flushes of the save do not count (RUN_DIR=/tmp: on the disk).
RUN_DIR     ?= /dev/shm

# The page (platform/web/): built with Debian's emscripten into WEB_BUILD, served on 127.0.0.1 at
# WEB_PORT by `make serve-web`, checked in headless Chromium by `make test-web`.
WEB_BUILD         ?= build-web
WEB_PORT          ?= 8000
WEB_PACKAGES      := emscripten
WEB_TEST_PACKAGES := chromium firefox-esr python3-websocket

# The CPUs of the shared-machine benchmark (bench/shared_machine.py): the twenty-key run on them
# with 0 .. all but one of them kept busy, default threads against one.
SHARED_CPUS ?= 0-3

# `make install` puts the programs below PREFIX, inside DESTDIR when that is given.
PREFIX  ?= /usr/local
DESTDIR ?=

PROGRAMS := vexorahi vexoralo vexora_docs

.PHONY: all deps configure build run run-lo test test-release test-unit test-asan test-tsan \
        test-terminals test-window test-terrain test-package test-cross test-clang lint bench \
        bench-plain bench-web install uninstall deb clean quiet-build pictures web serve-web \
        test-web FORCE

all: build

# Installs the Debian packages named in PACKAGES that are missing: as root directly, otherwise
# through sudo. Without either it says what to install and stops. Packages of another
# architecture (name:arch) need that architecture added to dpkg first: FOREIGN_ARCH. A name
# alone is this machine's architecture's package (or an architecture-independent one): with
# zlib1g-dev:arm64 beside it, zlib1g-dev still means the native one.
FOREIGN_ARCH ?=
deps:
	@native=$$(dpkg --print-architecture); missing=""; for p in $(PACKAGES); do \
	  case $$p in *:*) arch=$${p#*:};; *) arch="$$native|all";; esac; \
	  dpkg-query -W -f='$${db:Status-Status} $${Architecture}\n' $$p 2>/dev/null | \
	    grep -qE "^installed ($$arch)$$" || missing="$$missing $$p"; done; \
	add_arch=""; for a in $(FOREIGN_ARCH); do \
	  dpkg --print-foreign-architectures | grep -qx "$$a" || add_arch="$$add_arch $$a"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -eq 0 ]; then SUDO=""; \
	  elif command -v sudo >/dev/null 2>&1; then SUDO=sudo; \
	  else \
	    echo "These Debian packages are missing:$$missing" >&2; \
	    echo "There is no sudo here to install them; as root, run:" >&2; \
	    for a in $$add_arch; do echo "  dpkg --add-architecture $$a" >&2; done; \
	    echo "  apt-get update && apt-get install -y --no-install-recommends$$missing" >&2; \
	    echo "and then this make command again." >&2; \
	    exit 1; \
	  fi; \
	  for a in $$add_arch; do echo "Adding the architecture $$a"; \
	    $$SUDO dpkg --add-architecture $$a || exit 1; done; \
	  echo "Installing:$$missing"; \
	  $$SUDO apt-get update && $$SUDO apt-get install -y --no-install-recommends $$missing; \
	fi

# Each build directory keeps the CMAKE_FLAGS of its last configure in a file beside its cache: a
# change of them configures it again, and a variable they set before (-DNAME=...) and set no more
# leaves the cache (-UNAME), so that it takes its default again. The file is written once cmake
# has succeeded.
flags_file = $(1)/make-cmake-flags.txt
flag_names = $(foreach f,$(filter -D%,$(1)),$(firstword $(subst :, ,$(subst =, ,$(f:-D%=%)))))
# $(call cmake_flags,DIR): what cmake is given for DIR: -U for each dropped variable, then CMAKE_FLAGS.
cmake_flags = $(addprefix -U,$(filter-out $(call flag_names,$(CMAKE_FLAGS)),$(call flag_names,$(file <$(call flags_file,$(1)))))) $(CMAKE_FLAGS)
keep_flags = printf '%s\n' '$(subst ','\'',$(strip $(CMAKE_FLAGS)))' >$(call flags_file,$(1))

ifneq ($(strip $(file <$(call flags_file,$(BUILD)))),$(strip $(CMAKE_FLAGS)))
$(BUILD)/Makefile: FORCE
endif
$(BUILD)/Makefile: CMakeLists.txt cmake/install.cmake
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(call cmake_flags,$(BUILD))
	@$(call keep_flags,$(BUILD))

FORCE:

configure: deps $(BUILD)/Makefile

# The two programs and their manual page; the tests and benchmarks build for `make test` and
# `make bench`.
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# `make run` says in one line what it builds, then shows only what the compiler and CMake have to
# say beyond their progress (warnings, errors), and starts the program. `make build` shows it all.
QUIET_OUT := ^(\[ *[0-9]+%\]|-- |g?make(\[[0-9]+\])?: |Consolidate compiler generated)
run: deps
	@$(MAKE) --no-print-directory quiet-build TARGET=vexorahi
	@$(BUILD)/vexorahi

run-lo: deps
	@$(MAKE) --no-print-directory quiet-build TARGET=vexoralo
	@$(BUILD)/vexoralo

quiet-build:
	@echo "Building $(TARGET) in $(BUILD)/ (make build shows every step)"
	@out=$$(mktemp) && \
	{ $(MAKE) --no-print-directory -s $(BUILD)/Makefile && \
	  cmake --build $(BUILD) -j $(JOBS) --target $(TARGET); } >"$$out" 2>&1; status=$$?; \
	grep -vE '$(QUIET_OUT)' "$$out"; rm -f "$$out"; exit $$status

test: test-release test-asan test-tsan

test-release: configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit tests alone (label `unit`: nothing but the test process, no program started), both
# profiles: builds only their programs and runs them in a few seconds.
test-unit: configure
	cmake --build $(BUILD) -j $(JOBS) --target unit_tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DVEXORA_SANITIZE=ON -DVEXORA_BENCH=OFF \
	  $(call cmake_flags,$(BUILD_ASAN))
	@$(call keep_flags,$(BUILD_ASAN))
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS)

# The stages on several threads, their pool, the preview, the export and the whole programs under
# ThreadSanitizer (the tests labelled `threads`); any race it finds fails the test it shows in
# (the programs' own reports included, which the whole-run tests see on standard error).
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXORA_TSAN=ON -DVEXORA_BENCH=OFF \
	  $(call cmake_flags,$(BUILD_TSAN))
	@$(call keep_flags,$(BUILD_TSAN))
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	cd $(BUILD_TSAN) && TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
	  ctest --output-on-failure -j $(JOBS) -L threads

# The page for both programs, with WebAssembly's vector instructions and without; the console font
# inside it comes from the native build's web_font.
web: configure
	@$(MAKE) --no-print-directory deps PACKAGES="$(WEB_PACKAGES)"
	cmake --build $(BUILD) -j $(JOBS) --target web_font
	platform/web/build.sh $(WEB_BUILD) $(BUILD)/web_font $(BUILD)/web_sources.txt $(JOBS)

serve-web: web
	@echo "The page is at http://127.0.0.1:$(WEB_PORT)/index.html (Ctrl+C ends the server)"
	/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory $(WEB_BUILD) $(WEB_PORT)

# Every reference run through the page's ?script= in headless Chromium, its screens and its keys;
# one run and the canvas in headless Firefox ESR.
test-web: web
	@$(MAKE) --no-print-directory deps PACKAGES="$(WEB_TEST_PACKAGES)"
	tests/web/names_check.sh $(WEB_BUILD)
	tests/web/node_run.sh $(WEB_BUILD) $(BUILD)/web_sources.txt tests/web/lanes_check.cpp simd
	tests/web/node_run.sh $(WEB_BUILD) $(BUILD)/web_sources.txt tests/web/lanes_check.cpp plain
	tests/web/web_checks.py $(WEB_BUILD)
	tests/web/firefox_check.py $(WEB_BUILD)

# The graphics screen as an image in xterm (sixels) and kitty under a virtual X display.
test-terminals: configure
	@$(MAKE) --no-print-directory deps PACKAGES="$(TERMINAL_PACKAGES)"
	cmake --build $(BUILD) -j $(JOBS) --target image_driver
	tests/terminal/real_terminals.sh $(BUILD)/image_driver

# The window under Xvfb: screenshots against the screens, keys typed with xdotool, F11, closing.
test-window: configure
	@$(MAKE) --no-print-directory deps PACKAGES="$(WINDOW_PACKAGES)"
	cmake --build $(BUILD) -j $(JOBS) --target vexorahi window_check
	tests/window/window_checks.sh $(BUILD)/vexorahi $(BUILD)/window_check

# The terrain's files of both programs read by Pillow, ImageMagick, the glTF validator and assimp.
test-terrain: configure
	@$(MAKE) --no-print-directory deps PACKAGES="$(TERRAIN_PACKAGES)"
	@command -v npm >/dev/null || $(MAKE) --no-print-directory deps PACKAGES=npm
	cd tests/terrain && npm ci --no-audit --no-fund --silent
	cmake --build $(BUILD) -j $(JOBS) --target vexorahi vexoralo
	tests/terrain/check_terrain.sh $(BUILD)

# The two programs cross-built for 64-bit ARM (without the window, the tests and the
# benchmarks) and the reference runs of both, satellite and isometric, under qemu-user, on the
# threads of the default and on one: the same bytes on a processor without x86's lane loops;
# then the terrain's files of both against those of the native build. The
# programs load the arm64 libraries of dpkg's arm64 architecture (-L /): the cross toolchain's own
# C library is of another release, and a loader of one release with a libc.so of the other hangs
# in the first pthread_create.
test-cross:
	@$(MAKE) --no-print-directory deps PACKAGES="$(CROSS_PACKAGES)" FOREIGN_ARCH=$(CROSS_ARCH)
	cmake -S . -B $(CROSS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVEXORA_TESTS=OFF -DVEXORA_BENCH=OFF -DVEXORA_WINDOW=OFF \
	  $(call cmake_flags,$(CROSS_BUILD))
	@$(call keep_flags,$(CROSS_BUILD))
	cmake --build $(CROSS_BUILD) -j $(JOBS) --target vexorahi vexoralo
	tests/golden_runs.sh $(CROSS_BUILD) qemu-aarch64 -L /
	VEXORA_THREADS=1 tests/golden_runs.sh $(CROSS_BUILD) qemu-aarch64 -L /
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target vexorahi vexoralo
	tests/terrain/same_bytes.sh $(BUILD) $(CROSS_BUILD) qemu-aarch64 -L /

# Both programs built with clang++ (without the tests and the benchmarks, which stay g++'s), with
# their lane loops and as the plain build, warning-free under CMAKE_FLAGS="-DVEXORA_WERROR=ON";
# every reference run of both on the default threads and on one, the grids' block in its order, and
# the terrain's files the same bytes as g++'s.
CLANG_CMAKE := -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DVEXORA_TESTS=OFF \
               -DVEXORA_BENCH=OFF
test-clang:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(CLANG_PACKAGES)"
	cmake -S . -B $(CLANG_BUILD) $(CLANG_CMAKE) $(call cmake_flags,$(CLANG_BUILD))
	@$(call keep_flags,$(CLANG_BUILD))
	cmake --build $(CLANG_BUILD) -j $(JOBS) --target vexorahi vexoralo
	tests/grid_order.sh $(CLANG_BUILD)/vexorahi $(CLANG_BUILD)/vexoralo
	tests/golden_runs.sh $(CLANG_BUILD)
	VEXORA_THREADS=1 tests/golden_runs.sh $(CLANG_BUILD)
	cmake -S . -B $(CLANG_PLAIN_BUILD) $(CLANG_CMAKE) -DVEXORA_PLAIN=ON \
	  $(call cmake_flags,$(CLANG_PLAIN_BUILD))
	@$(call keep_flags,$(CLANG_PLAIN_BUILD))
	cmake --build $(CLANG_PLAIN_BUILD) -j $(JOBS) --target vexorahi vexoralo
	tests/golden_runs.sh $(CLANG_PLAIN_BUILD)
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target vexorahi vexoralo
	tests/terrain/same_bytes.sh $(BUILD) $(CLANG_BUILD)

# clang-tidy's bug-prone and performance checks (.clang-tidy) over every source of the programs,
# the tests and the benchmarks, then the layout (.clang-format) of every C++ source; any finding
# fails.
lint:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(LINT_PACKAGES)"
	cmake -S . -B $(LINT_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(call cmake_flags,$(LINT_BUILD)) > /dev/null
	@$(call keep_flags,$(LINT_BUILD))
	tests/lint.sh $(LINT_BUILD) $(JOBS)

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_hi bench_lo $(PROGRAMS)
	$(BUILD)/bench_hi
	$(BUILD)/bench_lo
	/usr/bin/python3 bench/shared_machine.py $(BUILD) --cpus $(SHARED_CPUS) --program vexorahi
	/usr/bin/python3 bench/shared_machine.py $(BUILD) --cpus $(SHARED_CPUS) --program vexoralo

# Whole runs of both programs, this build against the plain build (VEXORA_PLAIN: the plain
# loops only, one thread, the shared C++ runtime, ordinary pages, SDL2 linked), on the CPUs CPUS.
# The page's stages in node, in both builds, beside the native stages on one thread.
bench-web: web
	cmake --build $(BUILD) -j $(JOBS) --target bench_hi
	$(BUILD)/bench_hi --benchmark_filter='BM_(LandGen|Colour|Shadow)/lanes:1/threads:1/|BM_Pipeline/level:[13]/view:1/threads:1/'
	tests/web/node_run.sh $(WEB_BUILD) $(BUILD)/web_sources.txt bench/web_stages.cpp simd
	tests/web/node_run.sh $(WEB_BUILD) $(BUILD)/web_sources.txt bench/web_stages.cpp plain

bench-plain: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_hi bench_lo
	cmake -S . -B $(PLAIN_BUILD) -DCMAKE_BUILD_TYPE=Release -DVEXORA_PLAIN=ON -DVEXORA_TESTS=OFF \
	  -DVEXORA_WINDOW=OFF $(call cmake_flags,$(PLAIN_BUILD))
	@$(call keep_flags,$(PLAIN_BUILD))
	cmake --build $(PLAIN_BUILD) -j $(JOBS) --target bench_hi bench_lo
	TMPDIR=$(RUN_DIR) taskset -c $(CPUS) bench/compare_plain.sh $(BUILD) $(PLAIN_BUILD)

# The list of what `make install` put in place is kept in a file of its own, make_install.txt:
# cmake writes install_manifest.txt on every install, the package's staging below /usr (`make
# deb`) too, so that file names whatever was installed last. `make uninstall` removes what the
# list names (the uninstall target of install.cmake); it takes the same DESTDIR.
INSTALLED := $(BUILD)/make_install.txt
install: build
	rm -f $(BUILD)/install_manifest.txt
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	mv $(BUILD)/install_manifest.txt $(INSTALLED)

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# $(BUILD)/vexora_<version>_<arch>.deb
deb: build
	@$(MAKE) --no-print-directory deps PACKAGES="dpkg-dev"
	cd $(BUILD) && cpack -G DEB

# Builds the package, lints it and the manual page, checks an install into a DESTDIR and the
# package's files and fields, and as root installs, runs and removes it with dpkg.
test-package: deb
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGE_TOOLS)"
	tests/package/check_package.sh $(BUILD)

# The README's pictures in doc/pictures/ and the icon in share/icons/ made again from their fixed
# keys by the program's own code (doc/pictures/make_pictures.sh); the same bytes every time.
pictures: configure
	@$(MAKE) --no-print-directory deps PACKAGES="$(PICTURE_PACKAGES)"
	cmake --build $(BUILD) -j $(JOBS) --target pictures
	doc/pictures/make_pictures.sh $(BUILD)/pictures

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(CROSS_BUILD) $(PLAIN_BUILD) $(WEB_BUILD) \
	  $(CLANG_BUILD) $(CLANG_PLAIN_BUILD) $(LINT_BUILD)
