// NuvaroWorker's program: it serves WorkerXPC to the host application over
// the local transport, at a socket path (`--listen PATH`, by default
// "nuvaro" in $XDG_RUNTIME_DIR) or on one inherited socket (`--fd N`).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/ipc/connection.h"
#include "platform/ipc/frame.h"
#include "worker/engines/language/system_language_model.h"
#include "worker/engines/speech/loader/engine_loader.h"
#include "worker/engines/speech/preview/speech_transcriber_preview.h"
#include "worker/engines/speech/recognizer/decoder_pool.h"
#include "worker/service/service_tasks.h"

namespace nuvaro::worker {

// What the worker holds at most at once, whatever its peers send; the
// program runs with the defaults.
struct WorkerLimits {
  // Payload bytes of frames still arriving, over all connections together,
  // of which 16 MiB (a sixteenth of a smaller budget) only small payloads,
  // control messages, may use.
  std::size_t payloadBytesInFlight = platform::ipc::kMaxInFlightPayloadBytes;
  // A peer that has begun a frame and sends no byte of it for this long is
  // closed, and the payload room it held goes back; one that sends slowly
  // but keeps sending is not.
  std::chrono::milliseconds frameStallLimit = platform::ipc::kDefaultFrameStallLimit;
  // The longest a frame waits for payload room before its connection is
  // closed.
  std::chrono::milliseconds payloadRoomWait = platform::ipc::kDefaultRoomWaitLimit;
  // Threads running the calls' work; calls beyond them wait in order.
  std::size_t callThreads = ServiceTasks::defaultCallThreads();
  // Recogniser decoders of batch transcriptions and of live previews.
  speech::DecoderPool::Limits batchDecoders{};
  speech::DecoderPool::Limits previewDecoders{};
  // Whisper-family batch transcriptions running at once, each with its own
  // decoding state; later ones wait their turn.
  std::size_t whisperBatches = EngineLoader::kDefaultWhisperBatches;
  // Samples a preview that waits for a recogniser keeps (30 s of 16 kHz
  // audio, 1.9 MB); past them the preview fails.
  std::size_t previewWaitingSamples = SpeechTranscriberPreview::kDefaultWaitingSamples;
};

// Runs the worker with `languageModel` behind enrichment, supersede judging
// and the built-in answer engine, within `limits`. Logs go to standard
// error. Returns 2 for bad arguments and 1 when it cannot serve; otherwise
// it serves until SIGTERM or SIGINT (or, with `--fd`, until its one
// connection ends), removes its socket and ends the process with status 0.
int runWorker(int argc, char** argv, std::shared_ptr<const SystemLanguageModel> languageModel,
              const WorkerLimits& limits = {});

}  // namespace nuvaro::worker
