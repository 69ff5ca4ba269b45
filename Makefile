# The two entry points: `make run` builds and starts the app, `make test` builds and
# passes every test. Both install the Debian packages first (fast when present).
JOBS ?= $(shell nproc)
RELEASE_DIR ?= build/release
TEST_DIR ?= build/test
# A cold build of the libraries takes under half the CPU when their files are compiled in
# batches; an edit then recompiles its whole batch, so only CI (CI=true) batches by default.
UNITY ?= $(if $(CI),ON,OFF)
TEST_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BUILD_BENCH=ON -DCMAKE_UNITY_BUILD=$(UNITY)
# CI keeps line tables only (-g1): sanitizer reports still name file and line, and a cold
# build spends a quarter less CPU than with full debug info. Developers keep -g.
TEST_FLAGS += $(if $(CI),-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_TESTS=OFF
# `make run REUSE_TEST_TREE=1` builds and starts the app of the test tree (sanitizers on)
# instead of a release tree: CI proves the run command without a second build.
ifneq ($(REUSE_TEST_TREE),)
RELEASE_DIR := $(TEST_DIR)
RELEASE_FLAGS = $(TEST_FLAGS)
endif
# A clone in any folder reuses the compiler cache: files are hashed by their place in the
# tree, not by where the tree is.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true

.PHONY: deps build run test bench clean

deps:
	bash scripts/install-deps.sh

# Automoc does not notice a header added to a target after the first build (its step
# depends only on the files it already knew), so its timestamps go before every build.
FORGET_AUTOGEN = find $(1) -path '*_autogen/timestamp' -delete 2>/dev/null || true

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja $(RELEASE_FLAGS)
	$(call FORGET_AUTOGEN,$(RELEASE_DIR))
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/app/tarvo $(ARGS)

test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja $(TEST_FLAGS)
	$(call FORGET_AUTOGEN,$(TEST_DIR))
	cmake --build $(TEST_DIR) -j $(JOBS)
	bash scripts/run-tests.sh $(TEST_DIR)

bench: build
	@for b in $(RELEASE_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
