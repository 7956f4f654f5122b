/*
 * Checks the preview streams in two settings: with scripted transcribers that record what reaches
 * them, and with the real speech recogniser behind a transcription slot. The scripted tests feed
 * audio, then look at the recorded starts, pieces, ends and texts straight away, because an append
 * returns only once its piece has been dealt with. Texts of the real recogniser arrive on another
 * thread, so those tests wait on a condition variable instead. Both read the log back through a
 * pipe to count the lines about failed previews.
 */
#include "worker/engines/speech/preview/preview_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "worker/engines/speech/testing/test_audio.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

// The "Preview" log lines, read back from a pipe.
class LogPipe {
 public:
  LogPipe() {
    // Non-blocking, because the write end stays open in this process: a blocking read of the
    // drained pipe would wait forever instead of letting the count finish.
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~LogPipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  platform::Logger logger() const { return platform::Logger(platform::kCategoryPreview, platform::LogLevel::info, fds_[1]); }

  // How many lines so far end with `message`.
  int count(std::string_view message) {
    char chunk[4096];
    while (true) {
      const ssize_t got = read(fds_[0], chunk, sizeof chunk);
      // An empty pipe gives -1 here, which is the normal way out of the loop.
      if (got <= 0) break;
      // Lines are kept across calls, so each count covers everything logged since the pipe was
      // made, not just what is new.
      text_.append(chunk, static_cast<std::size_t>(got));
    }
    int found = 0;
    // The newline pins the message to the end of its line, so "count=1" does not match "count=12",
    // while whatever the logger puts in front is ignored.
    for (std::size_t at = text_.find(std::string(message) + "\n"); at != std::string::npos;
         at = text_.find(std::string(message) + "\n", at + 1)) {
      ++found;
    }
    return found;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string text_;
};

// Live transcribers that record what they are fed. Ids in `failingStarts`
// do not start; a piece holding NaN cannot be fed.
class ScriptedPreviews {
 public:
  struct Preview {
    std::vector<std::size_t> pieces;  // sample counts, in order
    bool ended = false;
    PreviewStreams::TextCallback report;
  };

  PreviewStreams::Make make() {
    return [this](const std::string& id, PreviewStreams::TextCallback report) -> std::expected<PreviewStreams::Handle, TranscriptionFailure> {
      // Starts run away from the test's thread, which reads the same records, so every access
      // takes the mutex.
      std::lock_guard lock(mutex_);
      // Counted before the failure check, so a failed start counts too and a retry would show up
      // as 2.
      ++starts_[id];
      if (failingStarts.contains(id)) return std::unexpected(WorkerError::transcriptionFailed("preview unavailable"));
      // A second start of the same id would replace its record, losing the earlier pieces; the
      // start count is what reveals it.
      previews_[id] = Preview{{}, false, std::move(report)};
      return PreviewStreams::Handle{
          [this, id](std::span<const float> samples) -> std::expected<void, TranscriptionFailure> {
            std::lock_guard lock(mutex_);
            // Checked before recording, so a refused piece never appears among the pieces.
            if (std::ranges::any_of(samples, [](float s) { return std::isnan(s); })) {
              return std::unexpected(WorkerError::transcriptionFailed("conversion failed"));
            }
            previews_[id].pieces.push_back(samples.size());
            return {};
          },
          [this, id] {
            std::lock_guard lock(mutex_);
            previews_[id].ended = true;
          },
      };
    };
  }

  PreviewStreams::OnText onText() {
    return [this](const std::string& id, const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(id + ":" + text);
    };
  }

  int startsOf(const std::string& id) {
    std::lock_guard lock(mutex_);
    return starts_[id];
  }
  // Returns a copy, so a test can call its `report` with the mutex free; `onText` locks the same
  // mutex and would deadlock otherwise. An id that never started gives an empty record whose
  // `report` must not be called.
  Preview preview(const std::string& id) {
    std::lock_guard lock(mutex_);
    return previews_[id];
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  std::set<std::string> failingStarts;

 private:
  std::mutex mutex_;
  std::map<std::string, int> starts_;
  std::map<std::string, Preview> previews_;
  std::vector<std::string> texts_;
};

// The streams come last among the members and so are destroyed first, while the script and the
// pipe their callbacks and logger point to still exist.
class PreviewStreamsTest : public ::testing::Test {
 protected:
  ScriptedPreviews scripted_;
  LogPipe log_;
  PreviewStreams streams_{scripted_.make(), scripted_.onText(), log_.logger()};

  static std::vector<float> piece(std::size_t count = 160) { return std::vector<float>(count, 0.0f); }
};

TEST_F(PreviewStreamsTest, PiecesStartThenFeedThePreviewInOrder) {
  streams_.append("p", piece(100));
  streams_.append("p", piece(200));
  streams_.append("q", piece(300));
  // The first piece both starts the preview and is fed to it, so two pieces make one start and two
  // records.
  EXPECT_EQ(scripted_.startsOf("p"), 1);
  EXPECT_EQ(scripted_.preview("p").pieces, (std::vector<std::size_t>{100, 200}));
  EXPECT_EQ(scripted_.preview("q").pieces, (std::vector<std::size_t>{300}));

  scripted_.preview("p").report("hello");
  scripted_.preview("q").report("bye");
  EXPECT_EQ(scripted_.received(), (std::vector<std::string>{"p:hello", "q:bye"}));
}

TEST_F(PreviewStreamsTest, BatchTranscriptionsPausePreviews) {
  streams_.beginTranscription();
  streams_.append("p", piece());
  EXPECT_EQ(scripted_.startsOf("p"), 0);  // dropped, nothing started
  streams_.endTranscription();
  streams_.append("p", piece());
  EXPECT_EQ(scripted_.startsOf("p"), 1);

  // Two batches and one end: still paused; a running preview gets nothing.
  streams_.beginTranscription();
  streams_.beginTranscription();
  // Two begins less one end leaves one batch running, so the next piece is dropped and the count
  // stays at the one piece fed before.
  streams_.endTranscription();
  streams_.append("p", piece());
  EXPECT_EQ(scripted_.preview("p").pieces.size(), 1u);
  streams_.endTranscription();
  streams_.append("p", piece());
  EXPECT_EQ(scripted_.preview("p").pieces.size(), 2u);

  // An end without a batch does not count below none: one begin pauses again.
  streams_.endTranscription();
  // The count was already 0, so the extra end leaves it there and this begin makes it 1. Had it
  // sunk to -1, this begin would only reach 0 and the next piece would be fed as a third.
  streams_.beginTranscription();
  streams_.append("p", piece());
  EXPECT_EQ(scripted_.preview("p").pieces.size(), 2u);
}

TEST_F(PreviewStreamsTest, EndingAnIdNeverOpenedDropsItsLaterAudio) {
  // The end has no preview to stop, yet it must still record the id as closed, or the audio after
  // it would start a preview nobody ends.
  streams_.end("never");
  streams_.append("never", piece());
  EXPECT_EQ(scripted_.startsOf("never"), 0);
}

TEST_F(PreviewStreamsTest, NoTextAfterTheEndEvenIfTheRecogniserGoesOn) {
  streams_.append("p", piece());
  streams_.end("p");
  EXPECT_TRUE(scripted_.preview("p").ended);
  // The script keeps the callback after its end, so the text does get as far as the streams, and
  // they have to stop it.
  scripted_.preview("p").report("late");
  EXPECT_TRUE(scripted_.received().empty());
  streams_.append("p", piece());
  EXPECT_EQ(scripted_.startsOf("p"), 1);
}

TEST_F(PreviewStreamsTest, AFailedStartIsLoggedOnceAndNotRetried) {
  scripted_.failingStarts = {"p"};
  streams_.append("p", piece());
  streams_.append("p", piece());
  // Ending an id whose start failed must not log a second line.
  streams_.end("p");
  EXPECT_EQ(scripted_.startsOf("p"), 1);
  EXPECT_EQ(log_.count("app.nuvaro[Preview] info: preview not started count=1"), 1);
}

TEST_F(PreviewStreamsTest, The65thClosingForgetsTheFirst) {
  streams_.end("id0");
  // With id0 this closes 64 ids, id0 to id63, exactly as many as are kept.
  for (int i = 1; i < 64; ++i) streams_.end("id" + std::to_string(i));
  streams_.append("id0", piece());
  EXPECT_EQ(scripted_.startsOf("id0"), 0);  // still among the last 64

  // The 65th closing pushes out the oldest, leaving id1 to id64: id0 can start again, while id1 is
  // still dropped.
  streams_.end("id64");
  streams_.append("id0", piece());
  EXPECT_EQ(scripted_.startsOf("id0"), 1);
  streams_.append("id1", piece());
  EXPECT_EQ(scripted_.startsOf("id1"), 0);
}

TEST_F(PreviewStreamsTest, EndAllEndsEveryStartedPreview) {
  for (const std::string id : {"a", "b", "c"}) streams_.append(id, piece());
  streams_.endAll();
  for (const std::string id : {"a", "b", "c"}) {
    EXPECT_TRUE(scripted_.preview(id).ended) << id;
    streams_.append(id, piece());
    EXPECT_EQ(scripted_.startsOf(id), 1) << id;  // closed, not started again
  }
  streams_.endAll();  // nothing left open
}

TEST_F(PreviewStreamsTest, APieceThatCannotBeFedEndsThatPreviewOnly) {
  streams_.append("bad", piece());
  streams_.append("good", piece());
  // The NaN makes the script refuse the piece, which closes "bad" but must leave "good" running.
  streams_.append("bad", {0.0f, std::nanf("")});
  EXPECT_EQ(log_.count("app.nuvaro[Preview] info: preview failed count=1"), 1);
  EXPECT_TRUE(scripted_.preview("bad").ended);
  streams_.append("bad", piece());
  EXPECT_EQ(scripted_.preview("bad").pieces.size(), 1u);
  streams_.append("good", piece());
  EXPECT_EQ(scripted_.preview("good").pieces.size(), 2u);
  EXPECT_FALSE(scripted_.preview("good").ended);
}

TEST_F(PreviewStreamsTest, AnEndDuringTheStartWaitsForItAndEndsIt) {
  // The start blocks until released, so the end arrives while it runs.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto inner = scripted_.make();
  PreviewStreams slow(
      [&](const std::string& id, PreviewStreams::TextCallback report) {
        // A promise can be set only once, so this start function serves a single start.
        entered.set_value();
        released.wait();
        return inner(id, std::move(report));
      },
      scripted_.onText(), log_.logger());
  // An append returns only after the start is over, so it needs its own thread while this one
  // holds the start back.
  std::thread feeding([&] { slow.append("p", piece()); });
  // Without this wait the end could come first, close the id and have the audio dropped; the start
  // would then never run.
  entered.get_future().wait();
  std::thread ending([&] { slow.end("p"); });
  std::this_thread::sleep_for(50ms);  // lets the end reach the start, though it ends the preview either way
  release.set_value();
  feeding.join();
  ending.join();
  EXPECT_TRUE(scripted_.preview("p").ended);
  EXPECT_EQ(scripted_.startsOf("p"), 1);
}

// Speech previews on the process's transcription slot.
class SpeechPreviewStreamsTest : public ::testing::Test {
 protected:
  // The slot's engines are never used here: only its language is read.
  class SilentEngine final : public TranscriptionEngine {
   public:
    TranscriptionOutcome transcribe(std::span<const float>) override { return std::vector<TranscribedText>{}; }
  };

  // The factory gives a silent engine for any model and language, so a test can switch the
  // language without a model to load.
  std::shared_ptr<TranscriptionEngineSlot> slot_ = std::make_shared<TranscriptionEngineSlot>(
      std::make_shared<SilentEngine>(),
      [](const std::optional<TranscriptionModelChoice>&, const std::string&)
          -> std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> { return std::make_shared<SilentEngine>(); });

  // These are declared before the streams because the text callback uses them, and members are
  // destroyed in reverse order.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  LogPipe log_;
  std::unique_ptr<PreviewStreams> streams_ = PreviewStreams::speechTranscriber(
      slot_,
      [this](const std::string& id, const std::string& text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(id + ":" + text);
        changed_.notify_all();
      },
      log_.logger());

  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool waitFor(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is also checked before waiting, so a text that arrived earlier counts. Only
    // the latest text is compared, which lets the partial ones pass by.
    return changed_.wait_for(lock, limit, [&] { return !texts_.empty() && texts_.back() == text; });
  }
};

TEST_F(SpeechPreviewStreamsTest, JapaneseHasNoPreview) {
  ASSERT_EQ(slot_->language(), "ja");
  streams_->append("p", std::vector<float>(1600, 0.0f));
  streams_->append("p", std::vector<float>(1600, 0.0f));
  // Two pieces but one line: the failed start closed the id, so the second piece was dropped
  // without another try.
  EXPECT_EQ(log_.count("preview not started count=1"), 1);
  EXPECT_TRUE(texts().empty());
}

TEST_F(SpeechPreviewStreamsTest, EnglishPreviewsGrowAndStopAtTheEnd) {
  auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  // The locale is taken from the slot when a preview starts, so the language has to change before
  // the first piece.
  ASSERT_TRUE(slot_->useLanguage("en").has_value());

  // Pieces of 0.1 s, as a recording sends them, then half a second of silence
  // that ends the utterance.
  std::vector<float> audio = *sentence;
  audio.resize(audio.size() + 8000, 0.0f);
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    // The last piece may be shorter: 41000 samples give 25 pieces of 1600 and one of 1000.
    const std::size_t end = std::min(audio.size(), at + 1600);
    streams_->append("p", std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at), audio.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  ASSERT_TRUE(waitFor("p:hello world this is a test", 30s)) << ::testing::PrintToString(texts());

  // Provisional texts came first, each a guess at the start of the sentence.
  const std::vector<std::string> seen = texts();
  EXPECT_GE(seen.size(), 2u);
  EXPECT_EQ(log_.count("preview failed count=1"), 0);

  streams_->end("p");
  // No text is passed on once the end has returned, so this number is final and can be compared
  // after the pause.
  const std::size_t atEnd = texts().size();
  // A whole sentence with closing silence would produce texts if it were fed, so an unchanged
  // count shows that it was dropped.
  streams_->append("p", *sentence);
  streams_->append("p", std::vector<float>(8000, 0.0f));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(texts().size(), atEnd);
}

}  // namespace
}  // namespace nuvaro::worker
