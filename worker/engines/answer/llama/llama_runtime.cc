/*
 * Loads the one GGUF model of a folder, turns a conversation into prompt tokens, and decodes a
 * reply greedily on the CPU. A load opens the file, checks its header and only then hands the same
 * open file to llama.cpp. The loaded model and its tokenizer stay in the runtime, while each
 * generation makes and frees its own context and sampler. A generation feeds the prompt in
 * batches, then samples, delivers and feeds back one token at a time through the tool call parser.
 * Cancellation and a deadline can end it both between decodes and inside one.
 */
#include "worker/engines/answer/llama/llama_runtime.h"

#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/logger.h"
#include "worker/engines/answer/llama/chat_template.h"
#include "worker/engines/answer/llama/gguf_file.h"
#include "worker/engines/answer/llama/gguf_model_check.h"
#include "worker/engines/answer/llama/tool_call_parser.h"
#include "worker/engines/model_files/decode_deadline.h"
#include "worker/engines/model_files/model_folder.h"
#include "worker/engines/model_files/process_memory.h"

namespace nuvaro::worker::llama {
namespace {

using Clock = std::chrono::steady_clock;

// The first call, without a buffer, only measures the value. The second writes it with a closing
// NUL, hence the extra byte that the last resize drops. A missing key gives a negative length and
// so an empty text.
std::string metadataText(const llama_model* model, const char* key) {
  const int32_t length = llama_model_meta_val_str(model, key, nullptr, 0);
  if (length < 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  llama_model_meta_val_str(model, key, text.data(), text.size());
  text.resize(static_cast<std::size_t>(length));
  return text;
}

struct ContextDeleter {
  void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// llama.cpp goes on loading while this returns true. The pointer is the caller's token, which must
// stay alive until the load returns.
bool continueUnlessCancelled(float, void* token) {
  return !static_cast<const platform::CancellationToken*>(token)->isCancelled();
}

LlamaError cancelledError() { return {LlamaErrorCode::cancelled, "generation cancelled"}; }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// Runs its body once per process, however many models are loaded and from whichever threads. The
// log callback that drops every message is set first, so the backend's start is silent too.
void initialiseLlama() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
  });
}

void LlamaRuntime::ModelDeleter::operator()(llama_model* model) const {
  llama_model_free(model);
  model_files::returnFreedMemory();
}

// Negative counts add nothing. The reply part grows with the tokens asked for, even where the
// context leaves room for fewer.
std::chrono::steady_clock::duration DecodeBudget::limit(int promptTokens, int replyTokens) const {
  return base + perPromptToken * std::max(promptTokens, 0) + perReplyToken * std::max(replyTokens, 0);
}

int stepContextCap(int trainedContext) { return trainedContext > 0 ? std::min(kContextCap, trainedContext) : kContextCap; }

// The prompt, the reply and one spare token, up to the cap: 100 prompt tokens and 50 of output
// want 151. The sum is made in `long` because the output limit may be the largest `int`, where
// adding to it as an `int` would overflow.
int stepContextSize(int promptTokens, int maxOutputTokens, int trainedContext) {
  const long wanted = static_cast<long>(promptTokens) + std::max(maxOutputTokens, 0) + 1;
  return static_cast<int>(std::min<long>(wanted, stepContextCap(trainedContext)));
}

// Half the processors, from 1 to 8: 6 give 3, 32 give 8, and 1 gives 1. An unknown count is
// reported as 0 and taken as 1.
int stepThreads() {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::clamp(processors / 2, 1u, 8u));
}

std::expected<LlamaRuntime, LlamaError> LlamaRuntime::load(const std::filesystem::path& directory,
                                                         const platform::CancellationToken& cancellation, DecodeBudget budget) {
  auto runtime = loadChecked(directory, cancellation, budget);
  if (!runtime) {
    // llama.cpp frees what a failed load allocated; the memory goes back
    // before the next choice.
    model_files::returnFreedMemory();
    // A cancelled load says nothing about the model, so it is not logged.
    if (runtime.error().code != LlamaErrorCode::cancelled) {
      platform::Logger("LocalModel").notice("answer model not loaded: " + runtime.error().message);
    }
  }
  return runtime;
}

std::expected<LlamaRuntime, LlamaError> LlamaRuntime::loadChecked(const std::filesystem::path& directory,
                                                                const platform::CancellationToken& cancellation,
                                                                DecodeBudget budget) {
  auto file = model_files::openModelFile(directory, ".gguf", "GGUF model");
  if (!file) {
    // A folder that cannot be read or has the wrong number of model files counts as no model; any
    // other failure is a refusal of the file found.
    const bool missing = file.error().kind == model_files::ModelFolderErrorKind::folderUnreadable ||
                         file.error().kind == model_files::ModelFolderErrorKind::fileCount;
    return std::unexpected(LlamaError{missing ? LlamaErrorCode::modelNotFound : LlamaErrorCode::modelRefused, file.error().message});
  }
  const std::string path = file->path.string();
  // llama.cpp asserts on much of what a file may hold: it reads none that
  // our own reader has not read and checked first.
  auto header = readGgufFile(file->fd.get(), file->size);
  if (!header) return std::unexpected(LlamaError{LlamaErrorCode::modelRefused, header.error() + " (" + path + ")"});
  if (auto valid = checkAnswerModel(*header, model_files::availableMemoryBytes()); !valid) {
    return std::unexpected(LlamaError{LlamaErrorCode::modelRefused, valid.error() + " (" + path + ")"});
  }
  initialiseLlama();
  if (cancellation.isCancelled()) return std::unexpected(LlamaError{LlamaErrorCode::cancelled, "load cancelled"});

  // The checked descriptor itself, never the path again, which may by now
  // name another file.
  const int duplicate = ::dup(file->fd.get());
  std::unique_ptr<std::FILE, FileCloser> stream(duplicate >= 0 ? ::fdopen(duplicate, "rb") : nullptr);
  if (!stream) {
    // `fdopen` takes over the descriptor only when it succeeds, so after a failure it is closed
    // here. Closing the stream later closes the duplicate and leaves the descriptor in `file`
    // open.
    if (duplicate >= 0) ::close(duplicate);
    return std::unexpected(LlamaError{LlamaErrorCode::modelRefused, "cannot read " + path});
  }
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 0;
  params.load_mode = LLAMA_LOAD_MODE_NONE;  // read, not mapped
  params.lazy_mode = LLAMA_LAZY_MODE_OFF;
  // Reading a large model takes a while: the progress callback ends the load
  // when it is cancelled.
  params.progress_callback = continueUnlessCancelled;
  // The cast only fits the `void*` parameter; the callback reads the token as const again.
  params.progress_callback_user_data = const_cast<platform::CancellationToken*>(&cancellation);
  std::unique_ptr<llama_model, ModelDeleter> model(llama_model_load_from_file_ptr(stream.get(), params));
  // Asked before the null check, because a cancelled load also gives no model and would otherwise
  // be reported as a refused file. A model that finished loading just before the cancellation is
  // freed here.
  if (cancellation.isCancelled()) return std::unexpected(LlamaError{LlamaErrorCode::cancelled, "load cancelled"});
  if (!model) {
    return std::unexpected(LlamaError{LlamaErrorCode::modelRefused, "llama.cpp cannot load " + path});
  }
  // The vocabulary belongs to the model, so the tokenizer is usable only while the model lives.
  // Moving the owning pointer into the runtime leaves the model at its address.
  TokenizerBridge tokenizer(llama_model_get_vocab(model.get()), metadataText(model.get(), "tokenizer.chat_template"));
  return LlamaRuntime(std::move(model), std::move(tokenizer), budget);
}

std::expected<LMInput, LlamaError> LlamaRuntime::prepare(const UserInput& input) const {
  auto text = renderChatPrompt(tokenizer_.chatTemplate(), input);
  if (!text) return std::unexpected(text.error());
  LMInput prepared{.text = std::move(*text), .tokens = {}, .toolCallsRecognised = isHermesChatTemplate(tokenizer_.chatTemplate())};
  prepared.tokens = tokenizer_.encode(prepared.text, /*addSpecialTokens=*/true);
  // A prompt that just fills the context is refused too: with a cap of 2048, 2047 tokens pass and
  // 2048 do not.
  if (prepared.tokens.empty() || static_cast<int>(prepared.tokens.size()) >= stepContextCap(llama_model_n_ctx_train(model_.get()))) {
    return std::unexpected(LlamaError{LlamaErrorCode::promptTooLong,
                                      std::to_string(prepared.tokens.size()) + " prompt tokens leave no room for a reply"});
  }
  return prepared;
}

// Success also covers a handler that returned false: the generation then stops early, without the
// closing info event.
std::expected<void, LlamaError> LlamaRuntime::generate(const LMInput& input, const GenerateParameters& parameters,
                                                       const platform::CancellationToken& cancellation,
                                                       const EventHandler& onEvent) const {
  const int promptCount = static_cast<int>(input.tokens.size());
  const int contextSize = stepContextSize(promptCount, parameters.maxTokens, llama_model_n_ctx_train(model_.get()));
  // The size includes a spare token, so a prompt reaches it only when the cap has cut it down. An
  // output limit of 0 passes: the prompt is decoded and only the closing events follow.
  if (promptCount == 0 || promptCount >= contextSize) {
    return std::unexpected(LlamaError{LlamaErrorCode::promptTooLong, std::to_string(promptCount) + " prompt tokens"});
  }
  // At least 1, or the prompt loop would never advance. The context gets the same size, since
  // llama.cpp asserts that no decode exceeds its batch.
  const int batchSize = std::max(1, parameters.prefillStepSize);

  llama_context_params contextParams = llama_context_default_params();
  contextParams.n_ctx = static_cast<uint32_t>(contextSize);
  contextParams.n_batch = static_cast<uint32_t>(batchSize);
  contextParams.n_ubatch = static_cast<uint32_t>(batchSize);
  contextParams.n_seq_max = 1;
  contextParams.n_threads = stepThreads();
  contextParams.n_threads_batch = stepThreads();
  contextParams.no_perf = true;
  // Declared before the context, which keeps a pointer to it, and so destroyed after it.
  model_files::DecodeDeadline deadline(budget_.limit(promptCount, parameters.maxTokens), cancellation);
  contextParams.abort_callback = model_files::DecodeDeadline::abortCallback;
  contextParams.abort_callback_data = &deadline;
  std::unique_ptr<llama_context, ContextDeleter> context(llama_init_from_model(model_.get(), contextParams));
  if (!context) return std::unexpected(LlamaError{LlamaErrorCode::decodeFailed, "cannot make a context"});

  llama_sampler_chain_params chainParams = llama_sampler_chain_default_params();
  chainParams.no_perf = true;
  std::unique_ptr<llama_sampler, SamplerDeleter> sampler(llama_sampler_chain_init(chainParams));
  // The chain owns the greedy sampler and frees it with itself.
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

  const auto pastDeadline = [&] {
    return LlamaError{LlamaErrorCode::decodeFailed,
                      "the generation ran past its deadline of " + std::to_string(model_files::wholeSeconds(deadline.limit())) + " s"};
  };
  // The abort callback makes `llama_decode` fail like any other error, so a bad status is first
  // matched against cancellation and the deadline. The batch gives no positions: the context
  // continues from the last one, so tokens must come in order.
  const auto decode = [&](const llama_token* tokens, int count) -> std::expected<void, LlamaError> {
    if (cancellation.isCancelled()) return std::unexpected(cancelledError());
    if (deadline.reached()) return std::unexpected(pastDeadline());
    llama_batch batch = llama_batch_get_one(const_cast<llama_token*>(tokens), count);
    const int32_t status = llama_decode(context.get(), batch);
    if (status == 0) return {};
    if (cancellation.isCancelled()) return std::unexpected(cancelledError());
    if (deadline.timedOut()) return std::unexpected(pastDeadline());
    return std::unexpected(LlamaError{LlamaErrorCode::decodeFailed, "llama_decode returned " + std::to_string(status)});
  };

  const auto promptStart = Clock::now();
  // With 1000 tokens and a batch of 512, this decodes 512 and then 488.
  for (int start = 0; start < promptCount; start += batchSize) {
    if (auto fed = decode(input.tokens.data() + start, std::min(batchSize, promptCount - start)); !fed) return fed;
  }
  GenerationInfo info{.promptTokenCount = promptCount, .promptTime = secondsSince(promptStart)};

  const auto generateStart = Clock::now();
  const llama_vocab* vocab = tokenizer_.upstream();
  // With 100 prompt tokens in a context capped at 120, at most 20 are generated, whatever was
  // asked for.
  const int limit = std::min(parameters.maxTokens, contextSize - promptCount);
  ToolCallParser parser(input.toolCallsRecognised);
  const auto deliver = [&](std::vector<GenerationEvent> events) {
    for (const auto& event : events) {
      if (!onEvent(event)) return false;
    }
    return true;
  };

  while (info.generatedTokenCount < limit) {
    if (cancellation.isCancelled()) return std::unexpected(cancelledError());
    // Index -1 reads the logits of the last token decoded, so a successful decode must come before
    // each sample.
    llama_token token = llama_sampler_sample(sampler.get(), context.get(), -1);
    // The end token is neither counted nor delivered.
    if (llama_vocab_is_eog(vocab, token)) break;
    ++info.generatedTokenCount;
    if (!deliver(parser.feed(tokenizer_.piece(token)))) return {};
    // The last token needs no decode, as nothing is sampled after it: a limit of 3 costs two
    // decodes after the prompt.
    if (info.generatedTokenCount == limit) break;
    if (auto fed = decode(&token, 1); !fed) return fed;
  }
  // The loop may end by its limit or an end token just as the caller cancels; without this, that
  // would pass for a finished reply.
  if (cancellation.isCancelled()) return std::unexpected(cancelledError());
  if (!deliver(parser.finish())) return {};
  // Includes the time spent waiting in the handler, which may block on a slow reader.
  info.generateTime = secondsSince(generateStart);
  onEvent(info);
  return {};
}

}  // namespace nuvaro::worker::llama
