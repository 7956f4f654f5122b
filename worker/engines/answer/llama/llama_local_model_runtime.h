// The llama.cpp runtime behind the runtime interface of the local-model answer
// engine: the one function a worker calls to run chosen models on llama.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "worker/engines/answer/llama/runtime_types.h"
#include "worker/engines/answer/local_model_runtime.h"

namespace nuvaro::worker::llama {

// How many events a generation may make ahead of its reader: a paused reader
// stops the generation after this many.
inline constexpr std::size_t kGenerationQueueCapacity = 4;

// The llama.cpp parameters of `settings`. Only greedy decoding with an
// unquantised, unlimited key-value cache is supported: a temperature other
// than 0, top-p other than 1, top-k or min-p other than 0, any penalty, a
// quantised cache or a cache size limit is refused. The seed, the penalties'
// context sizes and the cache's group size and quantisation start mean
// nothing then and are ignored. Output limits beyond the `int` range are
// capped.
std::expected<GenerateParameters, RuntimeError> generateParameters(const GenerationSettings& settings);

// The runtime error of a llama.cpp failure: its code and its message.
RuntimeError runtimeError(const LlamaError& error);

}  // namespace nuvaro::worker::llama

namespace nuvaro::worker {

// The local-model runtime on llama.cpp: it loads the one GGUF file of a
// folder, renders the conversation with its tools (ChatML with Hermes tool
// calls, or llama.cpp's built-in templates for plain chat) and streams a
// greedy generation from a thread of its own. It has no buffer cache: each
// step's context is freed after the step, the model when the engine goes.
std::shared_ptr<LocalModelRuntime> llamaLocalModelRuntime();

}  // namespace nuvaro::worker
