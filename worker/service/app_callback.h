// The host's callbacks on one connection: answer chunks and preview texts,
// sent one-way and dropped without notice once the connection has gone.
#pragma once

#include <memory>
#include <string>

#include "platform/ipc/connection.h"

namespace nuvaro::worker {

struct AppCallback {
  // Not owned: the connection owns the service that holds this.
  std::weak_ptr<platform::ipc::Connection> proxy;

  // Sends answerChunkWithTurnID:text:.
  void answerChunk(const std::string& turnID, const std::string& text) const;
  // Sends previewTextWithId:text:.
  void previewText(const std::string& previewID, const std::string& text) const;
};

}  // namespace nuvaro::worker
