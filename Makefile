# Two commands on a fresh machine: `make run` and `make test`.
# Both first run scripts/setup, which installs whatever is missing.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
DEB_BUILD  ?= build-release
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: run try try-window test setup build deb test-asan test-tsan test-fuzz lint lint-deb clean

# The builds `make test` does treat the project's warnings as errors.
WERROR := -DVANTEL_WERROR=ON
# The test programs that run code on several threads at once (label
# "threads" in tests/CMakeLists.txt), built alone for ThreadSanitizer.
TSAN_TARGETS := test_lib_state test_ipc_dispatcher test_ipc_page_outbox test_net_monitor \
  test_net_bursts test_commands_gateway test_folder_registry test_files_line_search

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

# The pages against the tests' fake cloud, in a browser (see README); only
# the harness is built.
try: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vantel-devhost
	node scripts/try-test-cloud.mjs $(FOLDER)

# The real window against the tests' fake cloud (see README); only the
# window's test build is built.
try-window: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vantel-smokehost
	node scripts/try-window.mjs $(FOLDER)

# Every suite: C++ (GoogleTest through CTest), node's test runner, ESLint over
# the page scripts, Playwright through the harness, and the window smoke test
# under Xvfb; then the sanitizer builds of the C++ tests (address and
# undefined behaviour for all, threads for the threaded ones), and a short
# run of each fuzz target.
test: build
	JOBS=$(JOBS) bash scripts/run-tests $(BUILD)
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
# benchmarks) with Debian's hardening flags, stripped by CPack, with its
# manual page, changelog, copyright, icons and AppStream metadata; the .deb
# lands in $(DEB_BUILD).
deb: setup
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(DEB_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVANTEL_TESTS=OFF -DVANTEL_BENCH=OFF \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
	cmake --build $(DEB_BUILD) -j $(JOBS) --target vantel package_files
	cd $(DEB_BUILD) && cpack -G DEB

# What a distribution checks of the package: lintian without errors or
# warnings, and AppStream metadata that validates.
lint-deb: deb
	lintian --fail-on error,warning --suppress-tags-from-file packaging/lintian-accepted $(DEB_BUILD)/vantel_*.deb
	appstreamcli validate --no-net --pedantic $(DEB_BUILD)/packaging/*.metainfo.xml

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(DEB_BUILD) build-fuzz
