// NuvaroWorkerScripted: the worker for the tests, the same program over a
// scripted language model that is available and answers every English
// answer step with kScriptedAnswer, so the language roads can be driven end
// to end; its own options set the decoder limits, so the tests see them
// bite without waiting for the defaults.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "worker/engines/language/answer_step.h"
#include "worker/engines/language/tests/scripted_language_model.h"
#include "worker/service/tests/scripted/scripted_worker.h"
#include "worker/service/worker_program.h"

int main(int argc, char** argv) {
  using namespace nuvaro::worker;
  WorkerLimits limits;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 < argc && option == testing::kPreviewDecodersOption) {
      limits.previewDecoders.concurrent = std::strtoul(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && option == testing::kIdleDecoderMillisecondsOption) {
      const auto lifetime = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
      limits.previewDecoders.idleLifetime = lifetime;
      limits.batchDecoders.idleLifetime = lifetime;
    } else if (i + 1 < argc && option == testing::kPreviewWaitingSamplesOption) {
      limits.previewWaitingSamples = std::strtoul(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && option == testing::kPayloadBudgetOption) {
      limits.payloadBytesInFlight = std::strtoul(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && option == testing::kCallThreadsOption) {
      limits.callThreads = std::strtoul(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && option == testing::kFrameStallMillisecondsOption) {
      limits.frameStallLimit = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
    } else if (i + 1 < argc && option == testing::kRoomWaitMillisecondsOption) {
      limits.payloadRoomWait = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  auto model = std::make_shared<testing::ScriptedLanguageModel>();
  model->scriptValue(AnswerStepEN{{"answer", std::nullopt, std::nullopt, std::string(testing::kScriptedAnswer)}});
  return runWorker(static_cast<int>(rest.size()) - 1, rest.data(), model, limits);
}
