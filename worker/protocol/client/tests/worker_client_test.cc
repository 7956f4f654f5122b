/*
 * Drives the client against a test server in the same process and checks the decoded outcomes and,
 * where it matters, the raw replies. The fixture's tests run once per transport with the same
 * expectations, so a difference between the two ways of connecting shows up as one failing
 * variant. A test hands a call to await, which blocks the test thread until the completion has
 * delivered its outcome. Callbacks come in on the connection's reader thread and are collected
 * under a mutex. The client has to go before the state its callbacks write to, which is why
 * teardown resets it explicitly.
 */
#include "worker/protocol/client/worker_client.h"

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"
#include "worker/protocol/client/tests/test_worker_server.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

// Selects how SetUp joins client and server: socket goes through a listener at a path, socketpair
// hands each side one end of an already connected pair.
enum class Transport { socket, socketpair };

// Calls `call` with a completion and waits for its outcome.
template <class Value, class Failure, class Call>
Outcome<Value, Failure> await(Call call) {
  // The promise is shared because std::function needs a copyable callable and a promise can only
  // be moved. Sharing also keeps it alive for a completion that runs after the wait below has
  // given up.
  auto promise = std::make_shared<std::promise<Outcome<Value, Failure>>>();
  auto future = promise->get_future();
  // Sent converts to true when the call went out. A call that is not sent never completes, so this
  // expectation fails first and the wait then runs to its limit.
  EXPECT_TRUE(call([promise](Outcome<Value, Failure> outcome) { promise->set_value(std::move(outcome)); }));
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome";
    // Gives the caller a well-formed outcome, with no raw reply and an unnamed failure, so that
    // its own checks fail instead of the test hanging.
    return {std::nullopt, std::unexpected(std::nullopt)};
  }
  return future.get();
}

// Lets tests write samples as a braced list, as in pcm({0.5f, 0.25f}) for two samples.
Data pcm(std::vector<float> samples) { return pcmBytes(samples); }

// Dereferenced during static initialization, so the text has to be one that parses.
const URL kFolder = *URL::parse("file:///models/m/");

// Owns one server and one connected client per test. Members are destroyed in reverse order, so
// without TearDown the mutex and the vectors would go before client_, while its callbacks still
// capture this.
class WorkerClientTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    // Both callbacks run on the reader thread, hence the lock around the vectors. Joining id and
    // text with a colon lets one string comparison check both, as in "t1:Hel".
    WorkerCallbacks callbacks{[this](std::string turn, std::string text) {
                                std::lock_guard lock(mutex_);
                                chunks_.push_back(turn + ":" + text);
                              },
                              [this](std::string preview, std::string text) {
                                std::lock_guard lock(mutex_);
                                previews_.push_back(preview + ":" + text);
                                // Wakes the preview test, which has no reply to wait for. Answer
                                // chunks need no such signal, because the reply of their turn
                                // follows them.
                                previewArrived_.notify_all();
                              }};
    if (GetParam() == Transport::socket) {
      const std::string path = (folder_ / "nuvaro").string();
      // The listener must exist before the client connects to the same path. It is kept in a
      // member so that it lives as long as the test.
      auto listener = platform::ipc::Listener::listen(path, server_.endpoint(), server_.configure());
      ASSERT_TRUE(listener);
      listener_ = std::move(*listener);
      auto client = WorkerClient::connect(path, std::move(callbacks));
      ASSERT_TRUE(client);
      client_ = std::move(*client);
    } else {
      int fds[2];
      // One end goes to the server and the other to the client, both in this process. SOCK_CLOEXEC
      // keeps the descriptors from leaking into a program started by exec.
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      ASSERT_TRUE(platform::ipc::Connection::adopt(fds[0], server_.endpoint(), server_.configure()));
      auto client = WorkerClient::overSocket(fds[1], std::move(callbacks));
      ASSERT_TRUE(client);
      client_ = std::move(*client);
    }
    // The first reply proves the server took the hello.
    const auto first = await<Done, NoFailure>([&](auto done) { return client_->ping(done); });
    ASSERT_TRUE(first.decoded);
  }

  void TearDown() override {
    // Destroying the client ends the connection, and the server notices on its own time. The loop
    // polls for up to 1000 times 10 ms, about ten seconds, and leaves as soon as the count
    // changes. The count must be exactly one, even for a test that has already invalidated the
    // client itself.
    client_.reset();
    for (int i = 0; i < 1000 && server_.invalidations == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server_.invalidations, 1);
    listener_.reset();
  }

  // Returns a copy made under the lock, so the caller can compare it while the reader thread goes
  // on appending.
  std::vector<std::string> chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

  platform::testing::TemporaryFolder folder_;
  testing::TestWorkerServer server_;
  std::unique_ptr<platform::ipc::Listener> listener_;
  std::unique_ptr<WorkerClient> client_;
  std::mutex mutex_;
  std::condition_variable previewArrived_;
  std::vector<std::string> chunks_;
  std::vector<std::string> previews_;
};

INSTANTIATE_TEST_SUITE_P(Transports, WorkerClientTest, ::testing::Values(Transport::socket, Transport::socketpair));

TEST_P(WorkerClientTest, PingAndAvailability) {
  const auto ping = await<Done, NoFailure>([&](auto done) { return client_->ping(done); });
  // The raw value is present but empty: a reply came, with neither data nor text. For a status
  // call that is success, whereas an absent raw value would mean a lost connection.
  EXPECT_EQ(ping.raw, platform::ipc::Reply{});
  const auto availability = await<LanguageModelAvailability, NoFailure>([&](auto done) { return client_->languageModelAvailability(done); });
  EXPECT_EQ(availability.decoded, LanguageModelAvailability::deviceNotEligible);
  // Here the reply's text carries the answer itself, not a failure.
  EXPECT_EQ(availability.raw->text, "deviceNotEligible");
}

TEST_P(WorkerClientTest, Transcribe) {
  // The server's answer reflects the input: 32000 samples come back as a count in the text and as
  // an end offset of 2.0, which is 16000 samples per unit of offset.
  const auto plain = await<TranscriptionResult, WorkerError>([&](auto done) { return client_->transcribe(pcm(std::vector<float>(32000, 0.25f)), std::nullopt, done); });
  ASSERT_TRUE(plain.decoded);
  EXPECT_EQ(plain.decoded->texts.at(0).text, "32000 samples");
  EXPECT_EQ(plain.decoded->texts.at(0).endOffset, 2.0);

  // Passing a speaker request makes the second argument JSON instead of absent. The memory id
  // "mic" coming back shows that the request reached the server intact.
  const SpeakerRequest speakers{platform::UUID::random(), "mic", true};
  const auto withSpeakers = await<TranscriptionResult, WorkerError>([&](auto done) { return client_->transcribe(pcm({1.0f}), speakers, done); });
  ASSERT_TRUE(withSpeakers.decoded);
  EXPECT_EQ(withSpeakers.decoded->turns.at(0).memoryID, "mic");
  EXPECT_EQ(withSpeakers.decoded->isUserAt(0), true);

  // Six bytes are one and a half 4-byte floats, so they cannot be whole samples. The client sends
  // them unchecked and the refusal comes back as failure text, which ends up as the error's
  // message.
  const Data six(6);
  const auto bad = await<TranscriptionResult, WorkerError>([&](auto done) { return client_->transcribe(six, std::nullopt, done); });
  ASSERT_FALSE(bad.decoded);
  ASSERT_TRUE(bad.decoded.error());
  EXPECT_EQ(*bad.decoded.error()->message(), "WorkerError");
  EXPECT_EQ(bad.raw, (platform::ipc::Reply{std::nullopt, "WorkerError"}));
}

TEST_P(WorkerClientTest, EnrichAndJudgeSupersede) {
  // The title and the counterpart in the answer repeat the line's text and the language, which
  // proves that both fields, non-ASCII text included, survive the trip. A request without lines
  // makes the server reply with a failure.
  const EnrichmentRequest request{{{true, "自分", "来週送ります"}}, {}, "en"};
  const auto enriched = await<GeneratedEnrichment, EnrichmentFailure>([&](auto done) { return client_->enrich(request, done); });
  ASSERT_TRUE(enriched.decoded);
  EXPECT_EQ(enriched.decoded->title, "来週送ります");
  EXPECT_EQ(enriched.decoded->counterpart, "en");
  const auto failed = await<GeneratedEnrichment, EnrichmentFailure>([&](auto done) { return client_->enrich(EnrichmentRequest{{}, {}, "ja"}, done); });
  EXPECT_EQ(failed.decoded, std::unexpected(EnrichmentFailure::contextExceeded));

  const SupersedeRequest supersede{{{"3/1", "a", {"x"}}, {"3/2", "b", {"y"}}}, {{"2/1", "c", {"x"}}}, "ja"};
  const auto judged = await<GeneratedSupersedes, EnrichmentFailure>([&](auto done) { return client_->judgeSupersede(supersede, done); });
  EXPECT_EQ(judged.decoded, (GeneratedSupersedes{{{1, 3}}}));
}

// Status calls decode to success when the reply has no text, and otherwise to the failure case
// that the text names. The mix of accepted and refused choices covers both ways.
TEST_P(WorkerClientTest, ModelChoicesReplyStatus) {
  const auto system = await<Done, ModelLoadFailure>([&](auto done) { return client_->useTranscriptionModel({"s", "system", kFolder}, done); });
  EXPECT_TRUE(system.decoded);
  const auto coreml = await<Done, ModelLoadFailure>([&](auto done) { return client_->useTranscriptionModel({"w", "coreml", kFolder}, done); });
  EXPECT_EQ(coreml.decoded, std::unexpected(ModelLoadFailure::loadFailed));
  const auto french = await<Done, ModelLoadFailure>([&](auto done) { return client_->useTranscriptionLanguage("fr", done); });
  EXPECT_EQ(french.decoded, std::unexpected(ModelLoadFailure::loadFailed));
  EXPECT_TRUE((await<Done, ModelLoadFailure>([&](auto done) { return client_->useTranscriptionLanguage("en", done); }).decoded));
  const auto diarization = await<Done, ModelLoadFailure>([&](auto done) { return client_->useDiarizationModel({"d", kFolder}, done); });
  EXPECT_EQ(diarization.decoded, std::unexpected(ModelLoadFailure::superseded));
  EXPECT_TRUE((await<Done, ModelLoadFailure>([&](auto done) { return client_->useAnswerModel({"a", kFolder}, done); }).decoded));
}

TEST_P(WorkerClientTest, Embed) {
  const auto result = await<EmbedResult, EnrichmentFailure>([&](auto done) { return client_->embed(EmbedRequest{{"ab", "c"}}, done); });
  // The first components, 2 and 1, match the lengths of "ab" and "c", so vectors returned in the
  // wrong order would fail the comparison.
  EXPECT_EQ(result.decoded, (EmbedResult{"embedder", {{2.0f, 0.5f}, {1.0f, 0.5f}}}));
}

TEST_P(WorkerClientTest, RespondSendsChunksBeforeTheReply) {
  const AssistantTurn turn{"t1", {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 64, "ja"};
  const auto answer = await<AssistantReply, AnswerFailure>([&](auto done) { return client_->respond(turn, done); });
  EXPECT_EQ(answer.decoded, AssistantReply::answer("Hello"));
  // No wait is needed: chunks and completion run on the same reader thread in order of arrival, so
  // once await returns the chunks are stored.
  EXPECT_EQ(chunks(), (std::vector<std::string>{"t1:Hel", "t1:lo"}));  // both arrived before the reply

  AssistantTurn withTools = turn;
  // The same turn with one tool offered gets tool calls back in place of text, so both forms of
  // the reply are decoded.
  withTools.tools = {{"search", "Searches.", "{}"}};
  const auto calls = await<AssistantReply, AnswerFailure>([&](auto done) { return client_->respond(withTools, done); });
  EXPECT_EQ(calls.decoded, AssistantReply::toolCalls({{"call-1", "search", "{}"}}));

  // The usage limit's text does not read back: the failure has no value.
  AssistantTurn limited = turn;
  limited.id = "limit";
  const auto usage = await<AssistantReply, AnswerFailure>([&](auto done) { return client_->respond(limited, done); });
  EXPECT_EQ(usage.decoded, std::unexpected(std::nullopt));
  // The raw reply still holds the text that could not be decoded, which is how a caller can tell
  // this failure from a lost connection.
  EXPECT_EQ(usage.raw->text, "cliUsageLimit");
}

TEST_P(WorkerClientTest, OneWayMessagesAndPreviewText) {
  // One-way messages have no completion, so a true result says only that they were sent. What the
  // server received is checked at the end of the test.
  EXPECT_TRUE(client_->cancelTurn("t9"));
  EXPECT_TRUE(client_->transcribePreview("p1", pcm({0.5f, 0.25f})));
  EXPECT_TRUE(client_->endPreview("p1"));
  {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a preview that arrived before this line is not
    // missed.
    ASSERT_TRUE(previewArrived_.wait_for(lock, 10s, [&] { return !previews_.empty(); }));
    EXPECT_EQ(previews_, (std::vector<std::string>{"p1:2 samples"}));
  }
  (void)await<Done, NoFailure>([&](auto done) { return client_->ping(done); });  // the one-way messages came before
  // The lock belongs to the server, whose own thread fills oneWay. The ping's reply shows that the
  // server had got past the three earlier messages, so the list is complete and in sending order.
  std::lock_guard lock(server_.mutex);
  EXPECT_EQ(server_.oneWay, (std::vector<std::string>{"cancelTurnWithId: t9", "transcribePreviewWithId:pcm: p1", "endPreviewWithId: p1"}));
}

TEST_P(WorkerClientTest, Voices) {
  const SpeakerEmbeddingModelChoice model{"spk", kFolder};
  // One recording is refused and three are accepted, so the same request type is seen both failing
  // and succeeding.
  const auto tooShort = await<UserVoice, UserVoiceFailure>([&](auto done) { return client_->makeUserVoice({model, {pcm({1})}}, done); });
  EXPECT_EQ(tooShort.decoded, std::unexpected(UserVoiceFailure::tooShort));
  const auto made = await<UserVoice, UserVoiceFailure>([&](auto done) { return client_->makeUserVoice({model, {pcm({1}), pcm({2}), pcm({3})}}, done); });
  EXPECT_EQ(made.decoded, (UserVoice{"spk", {0.6f, 0.8f}}));
  EXPECT_TRUE((await<Done, UserVoiceFailure>([&](auto done) { return client_->useUserVoice(UserVoiceChoice{model, *made.decoded}, done); }).decoded));
  // An empty choice is still sent, as an absent argument, and gets a normal status reply.
  EXPECT_TRUE((await<Done, UserVoiceFailure>([&](auto done) { return client_->useUserVoice(std::nullopt, done); }).decoded));
  EXPECT_TRUE((await<Done, UserVoiceFailure>([&](auto done) { return client_->useRememberedVoices(std::nullopt, done); }).decoded));
  const auto remembered = await<Done, UserVoiceFailure>(
      [&](auto done) { return client_->useRememberedVoices(RememberedVoicesChoice{model, {{"v", {1.0f}}}}, done); });
  EXPECT_TRUE(remembered.decoded);

  const auto voices = await<ConversationVoices, NoFailure>([&](auto done) { return client_->takeConversationVoices("stream-1", done); });
  EXPECT_EQ(voices.decoded, (ConversationVoices{"stream-1", {{"a", 1, {{0.6f, 0.8f}}}}}));
  // This id makes the server answer with neither data nor text. The same empty reply that means
  // success for a ping is a failure here, because the call needs a value.
  const auto neither = await<ConversationVoices, NoFailure>([&](auto done) { return client_->takeConversationVoices("unencodable", done); });
  EXPECT_EQ(neither.decoded, std::unexpected(std::nullopt));
  EXPECT_EQ(neither.raw, platform::ipc::Reply{});

  // NaN has no JSON form, so encoding fails before anything is sent. The completion must then
  // never run, and the callback passed in reports a failure if it does.
  const UserVoiceChoice unencodable{model, {"spk", {std::numeric_limits<float>::quiet_NaN()}}};
  EXPECT_FALSE(client_->useUserVoice(unencodable, [](auto) { ADD_FAILURE() << "never completes"; }));
}

// Covers a call that is waiting when the connection ends, then calls made after it has ended.
TEST_P(WorkerClientTest, CallsInFlightEndWithTheirTypesDisconnected) {
  const AssistantTurn hold{"hold", {}, {}, 1, "ja"};
  auto promise = std::make_shared<std::promise<Outcome<AssistantReply, AnswerFailure>>>();
  ASSERT_TRUE(client_->respond(hold, [promise](auto outcome) { promise->set_value(std::move(outcome)); }));
  // Waits until the server holds the reply, so that the call is truly in flight. Invalidating
  // earlier could end the connection before the server had seen the turn.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(server_.mutex);
      if (!server_.heldReplies.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  client_->invalidate();
  auto future = promise->get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto lost = future.get();
  EXPECT_EQ(lost.raw, std::nullopt);
  EXPECT_EQ(lost.decoded, std::unexpected(AnswerFailure{AnswerFailure::Case::disconnected, std::nullopt}));

  // These calls still count as sent: their completions run at once on this thread, so await finds
  // the future ready. Each one yields the lost-connection value of its own failure type.
  const auto model = await<Done, ModelLoadFailure>([&](auto done) { return client_->useTranscriptionLanguage("ja", done); });
  EXPECT_EQ(model.decoded, std::unexpected(ModelLoadFailure::disconnected));
  const auto enrich = await<GeneratedEnrichment, EnrichmentFailure>([&](auto done) { return client_->enrich({}, done); });
  EXPECT_EQ(enrich.decoded, std::unexpected(EnrichmentFailure::disconnected));
  const auto transcribe = await<TranscriptionResult, WorkerError>([&](auto done) { return client_->transcribe({}, std::nullopt, done); });
  ASSERT_FALSE(transcribe.decoded);
  // A failed transcription would carry the server's text as its message, so a null message is what
  // marks the disconnected error.
  EXPECT_EQ(transcribe.decoded.error()->message(), nullptr);  // WorkerError::disconnected
  const auto voice = await<Done, UserVoiceFailure>([&](auto done) { return client_->useUserVoice(std::nullopt, done); });
  EXPECT_EQ(voice.decoded, std::unexpected(std::nullopt));  // the type has no disconnected case
  std::lock_guard lock(server_.mutex);
  server_.heldReplies.front()(platform::ipc::Reply{});  // too late: dropped
}

// With no callbacks set the client exports no interface, and calls must still work.
TEST(WorkerClientCallbacksTest, AClientWithoutCallbacksStillGetsReplies) {
  testing::TestWorkerServer server;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::shared_ptr<platform::ipc::Connection> serving;
  // The configure function may run on another thread, so the promise both signals that serving has
  // been assigned and makes the assignment visible to this one.
  std::promise<void> configured;
  auto adopted = platform::ipc::Connection::adopt(fds[0], server.endpoint(), [&](const std::shared_ptr<platform::ipc::Connection>& connection) {
    serving = connection;
    configured.set_value();
    return server.configure()(connection);
  });
  ASSERT_TRUE(adopted);
  auto client = WorkerClient::overSocket(fds[1]);
  ASSERT_TRUE(client);
  const AssistantTurn turn{"t", {}, {}, 1, "ja"};
  const auto answer = await<AssistantReply, AnswerFailure>([&](auto done) { return (*client)->respond(turn, done); });
  EXPECT_EQ(answer.decoded, AssistantReply::answer("Hello"));
  configured.get_future().wait();
  // Read only after a reply has arrived, since the server must have taken the client's hello
  // before it knows what the peer exports.
  EXPECT_FALSE(serving->peerExportsInterface());
  client->reset();
  // Lets the server see the connection end before the locals that the configure function captured
  // by reference are destroyed.
  for (int i = 0; i < 1000 && server.invalidations == 0; ++i) std::this_thread::sleep_for(10ms);
  serving.reset();
}

}  // namespace
}  // namespace nuvaro::worker
