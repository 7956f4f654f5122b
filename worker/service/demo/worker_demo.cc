// nuvaro-worker-demo: a host's session with NuvaroWorker, printed line by
// line: it connects (starting the worker when nothing listens yet), chooses
// English and the diarization and speaker models of the given folders,
// transcribes the espeak-ng sentence "hello world this is a test" with a
// speaker request, streams it as a live preview, takes the voices heard, and
// prints every reply and callback.
//
//   nuvaro-worker-demo WORKER_PROGRAM SOCKET_PATH DIARIZATION_MODELS SPEAKER_MODELS
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <span>
#include <string>

#include "worker/engines/speech/testing/test_audio.h"
#include "worker/protocol/client/worker_client.h"

namespace {

using namespace nuvaro;
using namespace nuvaro::worker;
using namespace std::chrono_literals;

std::mutex printing;

void print(const std::string& line) {
  std::lock_guard lock(printing);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Data longer than this is shown by its start and its size (voice vectors).
constexpr std::size_t kShownData = 300;

std::string describe(const std::optional<platform::ipc::Reply>& reply) {
  if (!reply) return "no reply (connection lost)";
  std::string text;
  if (reply->data) {
    const auto& data = *reply->data;
    text += "data " + (data.size() <= kShownData ? data
                                                 : data.substr(0, kShownData) + "… (" + std::to_string(data.size()) +
                                                       " bytes)");
  }
  if (reply->text) text += std::string(text.empty() ? "" : ", ") + "text \"" + *reply->text + "\"";
  return text.empty() ? "no data, no text" : text;
}

// Sends one call and prints its raw reply once it comes.
template <class Value, class Failure, class Start>
void call(const std::string& name, Start start) {
  std::promise<void> done;
  auto finished = done.get_future();
  if (!start([&](Outcome<Value, Failure> outcome) {
        print("reply    " + name + ": " + describe(outcome.raw));
        done.set_value();
      })) {
    print("refused  " + name);
    return;
  }
  finished.wait();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: nuvaro-worker-demo WORKER_PROGRAM SOCKET_PATH DIARIZATION_MODELS SPEAKER_MODELS\n", stderr);
    return 2;
  }
  const auto diarizationModels = URL::fileURL(argv[3], true);
  const auto speakerModels = URL::fileURL(argv[4], true);
  if (!diarizationModels || !speakerModels) {
    std::fputs("nuvaro-worker-demo: the model folders must be absolute paths\n", stderr);
    return 2;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool previewHeard = false;
  auto lastText = std::chrono::steady_clock::now();
  WorkerCallbacks callbacks{
      [](std::string turnID, std::string text) { print("callback answerChunkWithTurnID:text: " + turnID + " \"" + text + "\""); },
      [&](std::string id, std::string text) {
        print("callback previewTextWithId:text: " + id + " \"" + text + "\"");
        std::lock_guard lock(mutex);
        previewHeard = true;
        lastText = std::chrono::steady_clock::now();
        changed.notify_all();
      }};
  auto client = WorkerClient::launch(argv[1], argv[2], callbacks);
  if (!client) {
    std::fputs("nuvaro-worker-demo: cannot reach the worker\n", stderr);
    return 1;
  }
  auto& worker = **client;

  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) {
    std::fputs("nuvaro-worker-demo: espeak-ng and sox are needed (scripts/setup installs them)\n", stderr);
    return 1;
  }
  const auto pcm = pcmBytes(*sentence);

  call<Done, NoFailure>("pingWithReply:", [&](auto done) { return worker.ping(done); });
  call<LanguageModelAvailability, NoFailure>("languageModelAvailabilityWithReply:",
                                             [&](auto done) { return worker.languageModelAvailability(done); });
  call<Done, ModelLoadFailure>("useTranscriptionLanguageWithCode:reply: en",
                               [&](auto done) { return worker.useTranscriptionLanguage("en", done); });
  call<Done, ModelLoadFailure>("useDiarizationModelWithChoice:reply: classical", [&](auto done) {
    return worker.useDiarizationModel(DiarizationModelChoice{"classical", *diarizationModels}, done);
  });
  // No voices to match yet: the worker only collects the voices it hears.
  call<Done, UserVoiceFailure>("useRememberedVoicesWithChoice:reply: spectral, no voices", [&](auto done) {
    return worker.useRememberedVoices(RememberedVoicesChoice{{"spectral", *speakerModels}, {}}, done);
  });
  const SpeakerRequest speakers{platform::UUID::random(), "demo", true};
  call<TranscriptionResult, WorkerError>("transcribeWithPcm:speakers:reply:",
                                         [&](auto done) { return worker.transcribe(pcm, speakers, done); });

  // The preview, in pieces of 0.1 s as a recording sends them, then half a
  // second of silence that ends the utterance.
  std::vector<float> audio = *sentence;
  audio.resize(audio.size() + 8000, 0.0f);
  print("send     transcribePreviewWithId:pcm: preview-1, " + std::to_string(audio.size() / 1600 + 1) + " pieces");
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    const auto piece = std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at));
    worker.transcribePreview("preview-1", pcmBytes(piece));
  }
  {
    // Until the preview has been quiet for two seconds, at most 30 s.
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      const auto quietSince = previewHeard ? lastText : std::chrono::steady_clock::now();
      if (previewHeard && std::chrono::steady_clock::now() - quietSince >= 2s) break;
      changed.wait_for(lock, 100ms);
    }
  }
  print("send     endPreviewWithId: preview-1");
  worker.endPreview("preview-1");

  call<EmbedResult, EnrichmentFailure>("embedWithRequest:reply:",
                                       [&](auto done) { return worker.embed(EmbedRequest{{"会議の議事録"}}, done); });
  call<ConversationVoices, NoFailure>("takeConversationVoicesWithStream:reply: demo",
                                      [&](auto done) { return worker.takeConversationVoices("demo", done); });
  worker.invalidate();
  return previewHeard ? 0 : 1;
}
