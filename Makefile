# Thin wrapper over CMake for the README's commands.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_DIR ?= $(BUILD)/demo
SANITIZE_BUILD ?= build-asan
INSTALL_BUILD ?= build-install
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
FUZZ_TARGETS ?= pdb parameter library run entry mmcif option_run

.PHONY: all deps configure build demo test test-cluster bench install clean test-sanitize fuzz-build fuzz-smoke fuzz

all: build

# Installs the build tools when they are missing (a fresh Debian machine).
deps:
	@./tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds the program alone: the tests and benchmarks are not needed to run it.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target protmin
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	cp examples/trpcage.pdb examples/trpcage_noh.pdb $(DEMO_DIR)/
	@echo "== The option form on an entry without hydrogens: protmin trpcage_noh.pdb"
	cd $(DEMO_DIR) && $(CURDIR)/$(BUILD)/protmin trpcage_noh.pdb
	@echo; echo "== The five-argument form: protmin trpcage.pdb SD CG 50 100"
	cd $(DEMO_DIR) && $(CURDIR)/$(BUILD)/protmin trpcage.pdb SD CG 50 100
	@echo; echo "Outputs: $(DEMO_DIR)/trpcage_noh_min.pdb ($$(grep -c '^ATOM' $(DEMO_DIR)/trpcage_noh_min.pdb) atoms)," \
	  "$(DEMO_DIR)/Strpcage.pdb ($$(wc -l < $(DEMO_DIR)/Strpcage.pdb) lines), status: $$(cat $(DEMO_DIR)/status)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The workflow through a one-node Slurm cluster started (and stopped) on this
# machine; as root. Installs Slurm, munge and Snakemake when they are missing.
test-cluster: configure
	cmake --build $(BUILD) -j $(JOBS) --target protmin protmin-batch
	./tests/cluster/run_slurm_test.sh $(BUILD)

bench: build
	./bench/run.sh $(BUILD)
	./bench/run_cutoff.sh $(BUILD)

# Builds what is installed and nothing else (no tests, benchmarks or example), in
# a tree of its own configured for PREFIX: the installed library's fallback data
# path names the prefix, and the test tree is left alone. SHARED=ON: a shared
# libprotmin.
install:
	@./tools/install-deps.sh install
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DPROTMIN_BUILD_TESTS=OFF -DPROTMIN_BUILD_BENCH=OFF \
		-DPROTMIN_BUILD_EXAMPLES=OFF $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX))) \
		$(if $(SHARED),-DPROTMIN_SHARED=$(SHARED))
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD)

# The whole suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROTMIN_SANITIZE=ON -DPROTMIN_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang). fuzz-smoke runs each for FUZZ_SECONDS over the seed
# corpus; `make fuzz FUZZ_SECONDS=600` is the long run after a reader changes.
fuzz-build:
	@./tools/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPROTMIN_FUZZ=ON -DPROTMIN_SANITIZE=ON -DPROTMIN_BUILD_TESTS=OFF -DPROTMIN_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(foreach t,$(FUZZ_TARGETS),--target fuzz_$(t))

fuzz-smoke fuzz: fuzz-build
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD)
