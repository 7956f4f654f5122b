// libFuzzer target for what a peer can send: the frame reader and the frame
// headers of the transport, and the decoding of every wire document. A value
// that decodes must encode and decode again to an equal value.
//
// The first input byte picks the target; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"
#include "worker/protocol/answer.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/enrichment.h"
#include "worker/protocol/remembered_voice.h"
#include "worker/protocol/supersede.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/user_voice.h"
#include "worker/protocol/xpc_interfaces.h"

namespace {

using namespace nuvaro;

template <class T>
void roundTrip(std::string_view bytes) {
  const auto value = T::decode(bytes);
  if (!value) return;
  const auto encoded = value->encoded();
  if (!encoded) std::abort();  // a decoded value always has a JSON form
  const auto again = T::decode(*encoded);
  if (!again || !(*again == *value)) std::abort();
}

template <class T>
void roundTripValue(std::string_view bytes) {
  const auto tree = worker::readWireDocument(bytes);
  if (!tree) return;
  for (const auto& [key, member] : tree->items()) {
    const auto value = worker::fromWire<T>(member, key);
    if (!value) continue;
    const auto again = worker::fromWire<T>(worker::toWire(*value), key);
    if (!again || !(*again == *value)) std::abort();
  }
}

void frames(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t piece = static_cast<unsigned char>(bytes.front()) + 1;
  bytes.remove_prefix(1);
  platform::ipc::FrameReader reader;
  const auto interface = worker::workerXPCInterface();
  for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
    if (!reader.feed(bytes.substr(offset, piece))) return;
    while (auto frame = reader.take()) {
      (void)platform::ipc::decodeHello(*frame);
      (void)platform::ipc::decodeFrame(*frame, interface.get());
    }
  }
  (void)reader.finish();
}

}  // namespace

// g++ also reports comparisons of floating-point values, which the fuzzing
// engine does not take: they are left out of its guidance.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 22) {
    case 0: frames(bytes); break;
    case 1: roundTrip<worker::AssistantTurn>(bytes); break;
    case 2: roundTrip<worker::AssistantReply>(bytes); break;
    case 3: roundTrip<worker::AnswerModelChoice>(bytes); break;
    case 4: roundTrip<worker::EnrichmentRequest>(bytes); break;
    case 5: roundTrip<worker::GeneratedEnrichment>(bytes); break;
    case 6: roundTrip<worker::SupersedeRequest>(bytes); break;
    case 7: roundTrip<worker::GeneratedSupersedes>(bytes); break;
    case 8: roundTrip<worker::RememberedVoicesChoice>(bytes); break;
    case 9: roundTrip<worker::ConversationVoices>(bytes); break;
    case 10: roundTrip<worker::TranscriptionResult>(bytes); break;
    case 11: roundTrip<worker::SpeakerRequest>(bytes); break;
    case 12: roundTrip<worker::TranscriptionModelChoice>(bytes); break;
    case 13: roundTrip<worker::DiarizationModelChoice>(bytes); break;
    case 14: roundTrip<worker::EmbedRequest>(bytes); break;
    case 15: roundTrip<worker::EmbedResult>(bytes); break;
    case 16: roundTrip<worker::UserVoice>(bytes); break;
    case 17: roundTrip<worker::UserVoiceRequest>(bytes); break;
    case 18: roundTrip<worker::UserVoiceChoice>(bytes); break;
    case 19: roundTripValue<worker::AnswerFailure>(bytes); break;
    case 20: roundTripValue<worker::AudioSegment>(bytes); break;
    case 21: {
      const auto tree = worker::readWireDocument(bytes);
      if (tree) (void)worker::fromWire<worker::WorkerError>(*tree, {});
      (void)worker::AudioSegment::samplesFromPCM(std::as_bytes(std::span(bytes)));
      break;
    }
  }
  return 0;
}
