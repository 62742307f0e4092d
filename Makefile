# The two entry points. `make demo`: build, install to ~/.clap and render the
# demo. `make test`: build and run the whole suite, sanitizer runs included.
# `make package`: the Debian package build/talvor-iii_<version>_<arch>.deb.
JOBS ?= $(shell nproc)
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: demo test deps build install package sanitize host-tests

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The component "user" installs into TALVOR_USER_CLAP_DIR (default ~/.clap),
# TALVOR_USER_LV2_DIR (default ~/.lv2), TALVOR_USER_VST3_DIR (default ~/.vst3),
# the standalone program into TALVOR_USER_BIN_DIR (default ~/.local/bin), and
# its menu entry, icon, metadata and manual page into TALVOR_USER_DATA_DIR
# (default ~/.local/share).
install: build
	cmake --install $(BUILD) --component user >/dev/null
	@echo "Installed $$(sed -n 's/^TALVOR_USER_CLAP_DIR:PATH=//p' $(BUILD)/CMakeCache.txt)/talvor-iii.clap"
	@echo "Installed $$(sed -n 's/^TALVOR_USER_LV2_DIR:PATH=//p' $(BUILD)/CMakeCache.txt)/talvor-iii.lv2"
	@echo "Installed $$(sed -n 's/^TALVOR_USER_VST3_DIR:PATH=//p' $(BUILD)/CMakeCache.txt)/talvor-iii.vst3"
	@echo "Installed $$(sed -n 's/^TALVOR_USER_BIN_DIR:PATH=//p' $(BUILD)/CMakeCache.txt)/talvor-iii (the standalone amp; talvor-iii --help)"
	@echo "Installed $$(sed -n 's/^TALVOR_USER_DATA_DIR:PATH=//p' $(BUILD)/CMakeCache.txt)/applications/com.vexmoor.talvor_iii.desktop (its menu entry, with icon and manual page)"

package: build
	cmake --build $(BUILD) --target package

DEMO := $(BUILD)/demo

demo: install
	@mkdir -p $(DEMO)
	$(BUILD)/talvor-render --list
	$(BUILD)/talvor-render $(DEMO)/talvor-clean.wav
	$(BUILD)/talvor-render --set Volume=9 --set "Power amp=On (clipping at 100 W into 8 ohm)" \
	  $(DEMO)/talvor-driven.wav
	@echo "Demo renders: $(abspath $(DEMO))/talvor-clean.wav $(abspath $(DEMO))/talvor-driven.wav"

# The suite, then again under AddressSanitizer with UndefinedBehaviorSanitizer
# (leaks included), then the threaded tests under ThreadSanitizer.
SAN_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOR_BENCH=OFF $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export ASAN_OPTIONS := detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export TSAN_OPTIONS := halt_on_error=1 second_deadlock_stack=1

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE host
	$(MAKE) --no-print-directory sanitize

# The plug-in in real hosts that take minutes to install (Ardour 7, headless).
host-tests:
	bash scripts/install-deps --hosts
	$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -L host

sanitize: deps
	cmake -S . -B build-asan $(SAN_FLAGS) -DTALVOR_SANITIZE=address >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build-tsan $(SAN_FLAGS) -DTALVOR_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS) --target plugin_tests curves_tests lv2_tests
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '^(Worker|Curves|Processing|Lifecycle|Hosts|Lv2Threads|Lv2UiTest)\.'
