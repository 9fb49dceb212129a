# Short commands around CMake. `make run` and `make test` work on a fresh Debian machine: they
# install what is missing first.

BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
PACKAGES   := g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libsixel-dev

# What the real-terminal test of the images needs besides the build.
TERMINAL_PACKAGES := xvfb x11-utils xterm kitty libgl1-mesa-dri xdotool imagemagick

.PHONY: all deps build run run-lo test test-release test-asan test-terminals bench clean

all: build

# Installs the Debian packages the build needs, only when one is missing.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update && $$SUDO apt-get install -y --no-install-recommends $$missing; \
	fi

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vexorahi

run-lo: build
	$(BUILD)/vexoralo

test: test-release test-asan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DVEXORA_SANITIZE=ON -DVEXORA_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS)

# The graphics screen as an image in xterm (sixels) and kitty under a virtual X display.
test-terminals: build
	@$(MAKE) --no-print-directory deps PACKAGES="$(TERMINAL_PACKAGES)"
	tests/terminal/real_terminals.sh $(BUILD)/image_driver

bench: build
	$(BUILD)/bench_hi
	$(BUILD)/bench_lo

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
