#include "worker/service/preview_commands.h"

#include <thread>

namespace nuvaro::worker {

void startPreviewConsumer(PreviewCommandStream commands, std::shared_ptr<PreviewStreams> previews) {
  // Its own thread, not the shared pool: it waits for commands for as long
  // as the connection lives, and the previews themselves use the pool.
  std::thread([commands = std::move(commands), previews = std::move(previews)]() mutable {
    while (auto command = commands.next()) {
      std::visit(
          [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, PreviewCommand::Append>) {
              previews->append(c.id, std::move(c.samples));
            } else if constexpr (std::is_same_v<C, PreviewCommand::End>) {
              previews->end(c.id);
            } else {
              previews->endAll();
            }
          },
          command->value);
    }
  }).detach();
}

}  // namespace nuvaro::worker
