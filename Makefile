# The two commands of a fresh machine: `make test` and `make run`.
# `make run`, `make demo` and `make worker-demo` build only the programs they
# run and what those link; `make test` builds everything it runs (every test).
.PHONY: setup test run demo worker-demo bench build-release release-configure clean

setup:
	@./scripts/setup

test: setup
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

release-configure: setup
	cmake --preset release

build-release: release-configure
	cmake --build --preset release

run: release-configure
	cmake --build --preset release --target nuvaro-mcp
	./build/release/mcp/nuvaro-mcp $(ARGS)

# A short scripted MCP session on a small generated data folder in build/demo-data.
demo: release-configure
	cmake --build --preset release --target nuvaro-mcp nuvaro-generate
	./scripts/demo build/release build/demo-data

# NuvaroWorker serving a demo host over its socket: English speech
# transcribed and previewed, every reply and callback printed.
worker-demo: release-configure
	cmake --build --preset release --target NuvaroWorker nuvaro-worker-demo
	./scripts/worker-demo build/release

# The benchmark program builds the server its MCP benchmarks run.
bench: release-configure
	cmake --build --preset release --target nuvaro_bench
	./build/release/bench/nuvaro_bench

clean:
	rm -rf build
