// The llama.cpp runtime layer, directly and through the runtime interface's
// stream, against a minimal loop written directly on the same library, in one
// run, on the tiny test model: prompt processing and generation in tokens per
// second, plus load time and first-token latency.
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include "worker/engines/answer/llama/llama_local_model_runtime.h"
#include "worker/engines/answer/llama/llama_runtime.h"
#include "worker/engines/answer/llama/testing/tiny_model.h"
#include "worker/engines/answer/mlx_answer_engine.h"

namespace nuvaro::worker::llama {
namespace {

constexpr int kPromptWords = 400;  // 1,518 prompt tokens: three prefill batches
constexpr int kGeneratedTokens = 64;

// The tiny model, written once per run into a folder removed at exit.
struct Fixture {
  std::filesystem::path folder;
  std::unique_ptr<LlamaRuntime> runtime;
  std::unique_ptr<LoadedModel> loaded;  // the same file, through the runtime interface
  LMInput prompt;     // the long prompt
  LMInput question;   // a short one, for generation

  Fixture() {
    char pattern[] = "/tmp/nuvaro-llama-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    testing::writeTinyModel(folder / "tiny.gguf",
                            std::filesystem::path(NUVARO_LLAMA_VOCAB_DIR) / "ggml-vocab-llama-spm.gguf");
    runtime = std::make_unique<LlamaRuntime>(std::move(LlamaRuntime::load(folder).value()));
    loaded = std::move(llamaLocalModelRuntime()->load(folder.string(), {}).value());
    std::string words;
    for (int i = 0; i < kPromptWords; ++i) words += "word" + std::to_string(i) + " ";
    prompt = prepareQuestion(words);
    question = prepareQuestion("Tell me about the meeting.");
  }
  ~Fixture() { std::filesystem::remove_all(folder); }

  LMInput prepareQuestion(std::string text) const {
    UserInput input;
    ChatMessage message;
    message.content = std::move(text);
    input.chat.push_back(std::move(message));
    return runtime->prepare(input).value();
  }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

// The direct loop: the same context settings and greedy sampler, the prompt
// in batches of 512, then sample and decode one token at a time.
int directGenerate(const llama_model* model, const std::vector<llama_token>& prompt, int maxTokens) {
  const int contextSize = stepContextSize(static_cast<int>(prompt.size()), maxTokens, llama_model_n_ctx_train(model));
  llama_context_params params = llama_context_default_params();
  params.n_ctx = static_cast<uint32_t>(contextSize);
  params.n_batch = 512;
  params.n_ubatch = 512;
  params.n_seq_max = 1;
  params.n_threads = stepThreads();
  params.n_threads_batch = stepThreads();
  params.no_perf = true;
  llama_context* context = llama_init_from_model(const_cast<llama_model*>(model), params);
  llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
  std::vector<llama_token> tokens = prompt;
  for (std::size_t start = 0; start < tokens.size(); start += 512) {
    const auto count = static_cast<int32_t>(std::min<std::size_t>(512, tokens.size() - start));
    llama_decode(context, llama_batch_get_one(tokens.data() + start, count));
  }
  const llama_vocab* vocab = llama_model_get_vocab(model);
  int generated = 0;
  char piece[256];
  while (generated < maxTokens) {
    llama_token token = llama_sampler_sample(sampler, context, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    ++generated;
    benchmark::DoNotOptimize(llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false));
    if (generated == maxTokens) break;
    llama_decode(context, llama_batch_get_one(&token, 1));
  }
  llama_sampler_free(sampler);
  llama_free(context);
  return generated;
}

int runtimeGenerate(const LMInput& input, int maxTokens) {
  int generated = 0;
  (void)fixture().runtime->generate(input, {.maxTokens = maxTokens}, {}, [&](const GenerationEvent& event) {
    if (const auto* info = std::get_if<GenerationInfo>(&event)) generated = info->generatedTokenCount;
    return true;
  });
  return generated;
}

// The same generation read from the interface's stream: the model on its own
// thread, each event through a queue of four.
int streamGenerate(const LMInput& input, int maxTokens) {
  auto stream = fixture().loaded->generate(PreparedInput{input.tokens}, answerGenerationSettings(maxTokens), {}).value();
  int generated = 0;
  while (auto event = stream->next()) {
    if (const auto* info = std::get_if<GenerationInfo>(&*event)) generated = static_cast<int>(info->generatedTokenCount);
  }
  return generated;
}

double seconds(const auto& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Ours and the direct loop in pairs, in alternating order, so that the
// shared machine's load falls on both alike; the counters are the medians'
// token rates and their ratio.
void runPaired(benchmark::State& state, const LMInput& input, int maxTokens, double tokensPerRun,
               const std::function<int(const LMInput&, int)>& generate = runtimeGenerate) {
  std::vector<double> ours;
  std::vector<double> direct;
  const auto runOurs = [&] { ours.push_back(seconds([&] { benchmark::DoNotOptimize(generate(input, maxTokens)); })); };
  const auto runDirect = [&] {
    direct.push_back(seconds([&] { benchmark::DoNotOptimize(directGenerate(fixture().runtime->model(), input.tokens, maxTokens)); }));
  };
  for (auto _ : state) {
    if (ours.size() % 2 == 0) {
      runOurs();
      runDirect();
    } else {
      runDirect();
      runOurs();
    }
  }
  const double oursRate = tokensPerRun / median(ours);
  const double directRate = tokensPerRun / median(direct);
  state.counters["ours_tokens_per_s"] = oursRate;
  state.counters["direct_tokens_per_s"] = directRate;
  state.counters["ratio"] = oursRate / directRate;
  state.counters["prompt_tokens"] = static_cast<double>(input.tokens.size());
}

// Prompt processing: the long prompt (three batches) and one generated token.
void BM_LlamaPromptPaired(benchmark::State& state) {
  const LMInput& input = fixture().prompt;
  runPaired(state, input, 1, static_cast<double>(input.tokens.size()));
}

// Generation: a short prompt and 64 tokens (the tiny model never stops early).
void BM_LlamaGeneratePaired(benchmark::State& state) {
  runPaired(state, fixture().question, kGeneratedTokens, kGeneratedTokens);
}

// The same generation through the runtime interface's stream.
void BM_LlamaStreamGeneratePaired(benchmark::State& state) {
  runPaired(state, fixture().question, kGeneratedTokens, kGeneratedTokens, streamGenerate);
}

// From the call to the first text chunk, for the short prompt.
void BM_LlamaRuntimeFirstToken(benchmark::State& state) {
  const LMInput& input = fixture().question;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool seen = false;
    (void)fixture().runtime->generate(input, {.maxTokens = kGeneratedTokens}, {}, [&](const GenerationEvent& event) {
      if (!seen && std::holds_alternative<TextChunk>(event)) {
        seen = true;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return false;
      }
      return true;
    });
  }
}

void BM_LlamaRuntimeLoad(benchmark::State& state) {
  const std::filesystem::path folder = fixture().folder;
  for (auto _ : state) benchmark::DoNotOptimize(LlamaRuntime::load(folder).has_value());
}

BENCHMARK(BM_LlamaPromptPaired)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_LlamaGeneratePaired)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_LlamaStreamGeneratePaired)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_LlamaRuntimeFirstToken)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(12)->ReportAggregatesOnly();
BENCHMARK(BM_LlamaRuntimeLoad)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(12)->ReportAggregatesOnly();

}  // namespace
}  // namespace nuvaro::worker::llama
