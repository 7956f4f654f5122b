// The live-preview commands of one connection and the consumer that applies
// them, in order, to the connection's preview streams.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/tasks/async_stream.h"
#include "worker/engines/speech/preview/preview_streams.h"

namespace nuvaro::worker {

struct PreviewCommand {
  struct Append {
    std::string id;
    std::vector<float> samples;
  };
  struct End {
    std::string id;
  };
  struct EndAll {};
  std::variant<Append, End, EndAll> value;
};

using PreviewCommandStream = platform::AsyncStream<PreviewCommand>;

// Starts the consumer on a thread of its own, which owns `commands` and
// shares `previews`: it applies each command before taking the next, and
// ends once the stream is finished and drained.
void startPreviewConsumer(PreviewCommandStream commands, std::shared_ptr<PreviewStreams> previews);

}  // namespace nuvaro::worker
