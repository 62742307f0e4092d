# The two entry points. `make demo`: build, install to ~/.clap and render the
# demo. `make test`: build and run the whole suite, sanitizer runs included.
JOBS ?= $(shell nproc)
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release

.PHONY: demo test deps build install sanitize

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --component plugin >/dev/null
	@echo "Installed $(HOME)/.clap/talvor-iii.clap"

DEMO := $(BUILD)/demo

demo: install
	@mkdir -p $(DEMO)
	$(BUILD)/talvor-render --list
	$(BUILD)/talvor-render $(DEMO)/talvor-clean.wav
	$(BUILD)/talvor-render --set Volume=9 --set "Power amp=On (clipping at 100 W into 8 ohm)" \
	  $(DEMO)/talvor-driven.wav
	@echo "Demo renders: $(abspath $(DEMO))/talvor-clean.wav $(abspath $(DEMO))/talvor-driven.wav"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
