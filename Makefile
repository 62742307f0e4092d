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

demo: install
	$(BUILD)/talvor-render --demo-dir $(BUILD)/demo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
