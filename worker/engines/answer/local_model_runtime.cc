/*
 * Provides a runtime with no model behind it: load reports the same error whatever folder it gets,
 * without consulting the cancellation token, and the buffer cache calls do nothing.
 */
#include "worker/engines/answer/local_model_runtime.h"

namespace nuvaro::worker {
namespace {

class MissingRuntime final : public LocalModelRuntime {
 public:
  std::expected<std::unique_ptr<LoadedModel>, RuntimeError> load(const std::string&, const platform::CancellationToken&) override {
    return std::unexpected(RuntimeError{"no local-model runtime is built into this worker"});
  }
  void setBufferCacheLimit(std::size_t) override {}
  void clearBufferCache() override {}
};

}  // namespace

std::shared_ptr<LocalModelRuntime> missingLocalModelRuntime() { return std::make_shared<MissingRuntime>(); }

}  // namespace nuvaro::worker
