# The two commands of a fresh machine: `make test` and `make run`.
.PHONY: setup test run bench build-release clean

setup:
	@./scripts/setup

test: setup
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

build-release: setup
	cmake --preset release
	cmake --build --preset release

run: build-release
	./build/release/mcp/nuvaro-mcp $(ARGS)

bench: build-release
	./build/release/bench/nuvaro_bench

clean:
	rm -rf build
