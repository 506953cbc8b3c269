# Thin wrapper over CMake for the README's commands.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_DIR ?= $(BUILD)/demo

.PHONY: all deps configure build demo test bench install clean

all: build

# Installs the build tools when they are missing (a fresh Debian machine).
deps:
	@./tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	cp examples/trpcage.pdb $(DEMO_DIR)/
	cd $(DEMO_DIR) && $(CURDIR)/$(BUILD)/protmin trpcage.pdb SD CG 50 100
	@echo; echo "Output: $(DEMO_DIR)/Strpcage.pdb ($$(wc -l < $(DEMO_DIR)/Strpcage.pdb) lines), status: $$(cat $(DEMO_DIR)/status)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf $(BUILD)
