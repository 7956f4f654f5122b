// The protocol every answer engine implements: one answer step of a turn.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "platform/tasks/cancellation.h"
#include "worker/protocol/answer.h"
#include "worker/protocol/answer_failure.h"

namespace nuvaro::worker {

// Takes each piece of answer text, in order; callable from any thread.
using AnswerChunkHandler = std::function<void(std::string_view text)>;

// Blocks while generation has to wait (a batch transcription runs) and
// returns when it may go on; callable from any thread.
using AnswerPause = std::function<void()>;

using AnswerOutcome = std::expected<AssistantReply, AnswerFailure>;

class AnswerEngine {
 public:
  virtual ~AnswerEngine() = default;

  // The reply (tool calls or the answer) to the whole conversation of `turn`.
  // Calls `onChunk` with the answer text as it comes and `pause` between
  // units of work at points of its choosing. Once `cancellation` is
  // cancelled (turn cancelled, step timed out) it ends soon with cancelled.
  // Fails only with an AnswerFailure; engines are shared between threads.
  virtual AnswerOutcome respond(const AssistantTurn& turn, const AnswerChunkHandler& onChunk, const AnswerPause& pause,
                                const platform::CancellationToken& cancellation) = 0;
};

}  // namespace nuvaro::worker
