# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc)
# Let ccache reuse objects built from another checkout of the same sources.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: deps run build test test-release test-asan test-tsan bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	./build/tarvo-desktop

test-release: build
	cd build && $(CTEST)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	cd build-asan && $(CTEST)

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" $(CTEST) -L concurrency

test: test-release test-asan test-tsan

bench: build
	./build/bench/ingest_bench build/tests/fixtures/line-flood
	./build/bench/detectors_bench
	./build/bench/delivery_bench build/tests/fixtures/stamp-lines
	bash bench/idle.sh build/tarvo-desktop
	bash bench/run-load.sh build/tarvo-desktop

clean:
	rm -rf build build-debug build-asan build-tsan
