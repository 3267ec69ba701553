# Two commands on a fresh machine: `make run` and `make test`.
# Both first run scripts/setup, which installs whatever is missing.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
DEB_BUILD  ?= build-release
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: run try test setup build deb test-asan test-tsan test-fuzz lint clean

# The builds `make test` does treat the project's warnings as errors.
WERROR := -DVANTEL_WERROR=ON
# The test programs that run code on several threads at once (label
# "threads" in tests/CMakeLists.txt), built alone for ThreadSanitizer.
TSAN_TARGETS := test_lib_state test_ipc_dispatcher test_ipc_page_outbox test_net_monitor \
  test_net_bursts test_commands_gateway test_folder_registry

setup:
	@bash scripts/setup

$(BUILD)/build.ninja: CMakeLists.txt Makefile
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only the application and what it is made of; the test programs build
# under `make test`.
run: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vantel
	./$(BUILD)/vantel

# The pages against the tests' fake cloud, in a browser (see README).
try: build
	node scripts/try-test-cloud.mjs $(FOLDER)

# Every suite: C++ (GoogleTest through CTest), node's test runner, ESLint over
# the page scripts, Playwright through the harness, and the window smoke test
# under Xvfb; then the sanitizer builds of the C++ tests (address and
# undefined behaviour for all, threads for the threaded ones), and a short
# run of each fuzz target.
test: build
	bash scripts/run-tests $(BUILD)
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-fuzz

lint: setup
	npx eslint --max-warnings 0

test-fuzz: setup
	FUZZ_SECONDS=$${FUZZ_SECONDS:-20} JOBS=$(JOBS) VANTEL_CMAKE_FLAGS=$(WERROR) bash scripts/fuzz-smoke build-fuzz

test-asan: setup
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVANTEL_SANITIZE=ON -DVANTEL_HOSTS=OFF -DVANTEL_BENCH=OFF $(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  VANTEL_SANITIZED=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L native

# Optimised, so that the threaded tests keep their timing under the
# sanitizer's slowdown; only the threaded test programs are built.
test-tsan: setup
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTEL_SANITIZE_THREAD=ON \
	  -DVANTEL_HOSTS=OFF -DVANTEL_BENCH=OFF $(WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp VANTEL_SANITIZED=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L threads

# The Debian package: a release build of the program alone (no tests, no
# benchmarks), stripped by CPack; the .deb lands in $(DEB_BUILD).
deb: setup
	cmake -S . -B $(DEB_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVANTEL_TESTS=OFF -DVANTEL_BENCH=OFF \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
	cmake --build $(DEB_BUILD) -j $(JOBS) --target vantel
	cd $(DEB_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(DEB_BUILD) build-fuzz
