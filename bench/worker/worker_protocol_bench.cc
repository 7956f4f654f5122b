// The worker protocol against its limits in one run: a pingWithReply: round
// trip against a raw socketpair ping-pong of the same bytes, 10 s of PCM per
// frame against raw write/read of the same bytes, and the coding of large
// documents against nlohmann's parse of the same bytes alone.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/worker/bench_timing.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/client/worker_client.h"
#include "worker/protocol/embedding.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/xpc_interfaces.h"

namespace nuvaro::worker {
namespace {

using platform::ipc::Argument;
using platform::ipc::Message;
using platform::ipc::Reply;

// Ten seconds at 16000 samples a second and 4 bytes a sample: 640000 bytes.
constexpr std::size_t kTenSecondsOfPCM = 10 * 16000 * 4;
// Both PCM benchmarks send this many frames before they wait, so their timings cover the same 16 *
// 640000 = 10240000 bytes.
constexpr int kFramesPerIteration = 16;

// A worker end that answers pings and counts the PCM bytes it is fed.
struct BenchServer {
  std::shared_ptr<platform::ipc::Connection> serving;
  Signal fed;

  // The handlers capture this, so the object has to stay at its address while the connection can
  // still deliver messages.
  explicit BenchServer(int fd) {
    auto adopted = platform::ipc::Connection::adopt(
        fd, {workerXPCInterface(), workerCallbackXPCInterface()}, [this](const std::shared_ptr<platform::ipc::Connection>&) {
          return platform::ipc::Handlers{[this](Message message, std::optional<platform::ipc::ReplySender> reply) {
                                           // A message that wants a reply gets an empty one at
                                           // once and does not touch fed, so pings never count as
                                           // received frames.
                                           if (reply) return (*reply)(Reply{});
                                           // Relies on a message without a reply having at least
                                           // one argument, the last being the audio. Only the
                                           // pointer is handed on; the samples are not read here.
                                           benchmark::DoNotOptimize(message.arguments.back().bytes.data());
                                           fed.notify();
                                         },
                                         nullptr};
        });
    serving = *adopted;
  }
};

// A stream socket may return fewer bytes than asked for, so this reads until the count is used up:
// 640000 may arrive as 200000 and then 440000. End of stream and an error both give false, which
// is how the reader threads learn to stop.
bool readExactly(int fd, char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::read(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The counterpart for writing: a partial write moves the pointer on and the rest is sent in the
// next round.
bool writeExactly(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Keeps one ping in flight at a time, so each timing is a full round trip with no overlap between
// calls.
void BM_PingRoundTrip(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  BenchServer server(fds[0]);
  auto client = WorkerClient::overSocket(fds[1]);
  if (!client) return state.SkipWithError("no client");
  Signal replied;
  long count = 0;
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    (*client)->ping([&](auto) { replied.notify(); });
    // Signal is waited on with a running total, not with one per round: the third iteration waits
    // for 3.
    replied.waitFor(++count);
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
  // replied is declared after client and would be destroyed first, while the ping callbacks refer
  // to it. Letting go of the client here puts the two in the right order.
  client->reset();
}

// The same bytes as a ping call and its reply, bounced over a socketpair by
// a thread that only reads and writes.
void BM_RawPingPong(benchmark::State& state) {
  // Both frames are encoded once, ahead of the loop, so the timings hold only socket traffic and
  // thread switches. Their sizes stand in for framing: each side knows exactly how many bytes to
  // read.
  const auto call = platform::ipc::encodeFrame(*platform::ipc::encodeCall({{"pingWithReply:", {}}, 1}));
  const auto reply = platform::ipc::encodeFrame(*platform::ipc::encodeReply({1, {}}));
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  // Answers each complete call with one reply until a read or write fails, which the shutdown
  // below brings about.
  std::thread echo([&] {
    std::string buffer(call.size(), '\0');
    while (readExactly(fds[0], buffer.data(), buffer.size()) && writeExactly(fds[0], reply.data(), reply.size())) {
    }
  });
  std::string buffer(reply.size(), '\0');
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    writeExactly(fds[1], call.data(), call.size());
    readExactly(fds[1], buffer.data(), buffer.size());
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
  ::shutdown(fds[1], SHUT_RDWR);
  // The shutdown must come before this join, because the echo thread is blocked in read and would
  // otherwise never finish. The descriptors are closed only after the thread has stopped using
  // them.
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

// Streaming frames of 640 KB through the heap makes glibc hand pages back to
// the system and fault them in again for every frame; a process that streams
// audio keeps them, as these settings do (the raw loop allocates nothing).
void keepLargeBuffers() {
  // Allocations below 32 MiB, a 640000-byte frame among them, now come from the heap instead of a
  // mapping of their own that is unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // Up to 256 MiB of free memory may stay at the top of the heap before it is trimmed. Both
  // settings hold for the whole process, so benchmarks that run later are affected too.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

void BM_PCMFrames(benchmark::State& state) {
  keepLargeBuffers();
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  BenchServer server(fds[0]);
  auto client = WorkerClient::overSocket(fds[1]);
  if (!client) return state.SkipWithError("no client");
  const Data pcm(kTenSecondsOfPCM, std::byte{0x3F});
  long count = 0;
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The frames go out without a wait in between, so sending and receiving can overlap; the clock
    // stops only once the server has counted all 16. In the third iteration the total waited for
    // is 48.
    for (int i = 0; i < kFramesPerIteration; ++i) (*client)->transcribePreview("preview", pcm);
    count += kFramesPerIteration;
    server.fed.waitFor(count);
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
  // Counts the PCM payload alone, not the bytes that framing adds, so the rate compares directly
  // with the raw benchmark.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerIteration * kTenSecondsOfPCM);
  client->reset();
}

void BM_RawPCMWriteRead(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  const std::string pcm(kTenSecondsOfPCM, '\x3F');
  Signal received;
  // Signals once for each full 640000 bytes, however the stream was split, which makes its count
  // match the frames written.
  std::thread reader([&] {
    std::string buffer(kTenSecondsOfPCM, '\0');
    while (readExactly(fds[0], buffer.data(), buffer.size())) received.notify();
  });
  long count = 0;
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    // A write blocks while the socket buffer is full, so the reader has to drain it at the same
    // time as this loop runs.
    for (int i = 0; i < kFramesPerIteration; ++i) writeExactly(fds[1], pcm.data(), pcm.size());
    count += kFramesPerIteration;
    received.waitFor(count);
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerIteration * kTenSecondsOfPCM);
  ::shutdown(fds[1], SHUT_RDWR);
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

TranscriptionResult thousandTexts() {
  TranscriptionResult result;
  for (int i = 0; i < 1000; ++i) {
    // Text 4 runs from 5.0 to 6.1, leaving 0.15 before the next one starts at 6.25.
    result.texts.push_back({"これはテストの文章です。 number " + std::to_string(i), i * 1.25, i * 1.25 + 1.1});
    // Every text gets an entry, and all three states occur: 0 is empty, 1 false, 2 true, 3 empty,
    // 4 true, 5 false.
    result.isUser.push_back(i % 3 == 0 ? std::optional<bool>() : std::optional<bool>(i % 2 == 0));
  }
  // A hundred turns spaced 12.5 apart cover the same 1250 as a thousand texts spaced 1.25 apart.
  for (int i = 0; i < 100; ++i) result.turns.push_back({i * 12.5, i * 12.5 + 12, "memory", i % 4});
  return result;
}

EmbedResult thousandVectors() {
  EmbedResult result{"embedder", {}};
  for (int v = 0; v < 1000; ++v) {
    std::vector<float> vector(256);
    // Gives repeatable values between -0.0625 and 0.0625 that differ along and across the vectors,
    // 256000 numbers in all.
    for (int i = 0; i < 256; ++i) vector[i] = static_cast<float>(std::sin(v * 0.37 + i * 0.11)) / 16.0f;
    result.vectors.push_back(std::move(vector));
  }
  return result;
}

// The encoded result is destroyed at the end of the loop body, after the time has been taken, so
// freeing it is not measured.
template <class T>
void encodeBenchmark(benchmark::State& state, const T& value) {
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto bytes = value.encoded();
    benchmark::DoNotOptimize(bytes);
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
}

// The input is encoded once outside the loop, so only T::decode is timed, on bytes the matching
// encoder produced.
template <class T>
void decodeBenchmark(benchmark::State& state, const T& value) {
  const auto bytes = *value.encoded();
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto decoded = T::decode(bytes);
    benchmark::DoNotOptimize(decoded);
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
}

// Parses the same bytes as decodeBenchmark but stops at the generic tree, without building a T.
// The gap between the two is what decoding costs beyond a plain parse.
template <class T>
void parseBenchmark(benchmark::State& state, const T& value) {
  const auto bytes = *value.encoded();
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto tree = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(tree);
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
}

// The document is built as an argument, before any timing starts, and is the same on each call, so
// the three benchmarks of a type work on equal data.
void BM_EncodeTranscriptionResult(benchmark::State& state) { encodeBenchmark(state, thousandTexts()); }
void BM_DecodeTranscriptionResult(benchmark::State& state) { decodeBenchmark(state, thousandTexts()); }
void BM_ParseTranscriptionResultJSON(benchmark::State& state) { parseBenchmark(state, thousandTexts()); }
void BM_EncodeThousandVectors(benchmark::State& state) { encodeBenchmark(state, thousandVectors()); }
void BM_DecodeThousandVectors(benchmark::State& state) { decodeBenchmark(state, thousandVectors()); }
void BM_ParseThousandVectorsJSON(benchmark::State& state) { parseBenchmark(state, thousandVectors()); }

// With manual time the library uses the durations the body reports instead of its own clock. The
// socket benchmarks also ask for at least one second of it.
BENCHMARK(BM_PingRoundTrip)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_RawPingPong)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_PCMFrames)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_RawPCMWriteRead)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_EncodeTranscriptionResult)->UseManualTime();
BENCHMARK(BM_DecodeTranscriptionResult)->UseManualTime();
BENCHMARK(BM_ParseTranscriptionResultJSON)->UseManualTime();
BENCHMARK(BM_EncodeThousandVectors)->UseManualTime();
BENCHMARK(BM_DecodeThousandVectors)->UseManualTime();
BENCHMARK(BM_ParseThousandVectorsJSON)->UseManualTime();

}  // namespace
}  // namespace nuvaro::worker
