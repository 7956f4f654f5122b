# The two commands of a fresh machine: `make test` and `make run`.
.PHONY: setup test run demo worker-demo bench build-release clean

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

# A short scripted MCP session on a small generated data folder in build/demo-data.
demo: build-release
	./scripts/demo build/release build/demo-data

# NuvaroWorker serving a demo host over its socket: English speech
# transcribed and previewed, every reply and callback printed.
worker-demo: build-release
	./scripts/worker-demo build/release

bench: build-release
	./build/release/bench/nuvaro_bench

clean:
	rm -rf build
