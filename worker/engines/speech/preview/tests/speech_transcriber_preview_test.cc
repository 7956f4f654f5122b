/*
 * Checks how results are joined into one text, which locales have a preview, and how a real
 * preview behaves on a synthesised sentence. The spoken tests feed the sentence in short pieces
 * while the preview's reading thread collects texts under a mutex, and wait for the expected one.
 * They are skipped when the speech tools are not installed.
 */
#include "worker/engines/speech/preview/speech_transcriber_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "worker/engines/speech/preview/preview_text.h"
#include "worker/engines/speech/testing/test_audio.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

// One accumulator takes the whole list, so each entry depends on the results before it.
std::vector<std::string> reports(const std::vector<speech::SpeechResult>& results) {
  PreviewText text;
  std::vector<std::string> reported;
  for (const auto& result : results) reported.push_back(text.add(result));
  return reported;
}

TEST(PreviewTextTest, FinalisedTextThenTheLatestGuess) {
  const auto provisional = [](std::string text) { return speech::SpeechResult{std::move(text), 0, 0, false}; };
  const auto final = [](std::string text) { return speech::SpeechResult{std::move(text), 0, 0, true}; };
  // The final "abc" replaces the guess "ab", and the later guess "d" is shown behind it as "abcd"
  // without being finalised.
  EXPECT_EQ(reports({provisional("a"), provisional("ab"), final("abc"), provisional("d")}),
            (std::vector<std::string>{"a", "ab", "abc", "abcd"}));
  EXPECT_EQ(reports({final("x"), final("y")}), (std::vector<std::string>{"x", "xy"}));
  // The guess " a " is discarded, not joined, and the spaces around "b" survive.
  EXPECT_EQ(reports({provisional(" a "), final(" b ")}), (std::vector<std::string>{" a ", " b "}));
}

TEST(SpeechTranscriberPreviewTest, OnlyInstalledLocalesHavePreviews) {
  EXPECT_FALSE(SpeechTranscriberPreview::isAvailable("ja-JP"));
  EXPECT_TRUE(SpeechTranscriberPreview::isAvailable("en-US"));

  auto japanese = SpeechTranscriberPreview::make("ja-JP", [](const std::string&) {});
  ASSERT_FALSE(japanese.has_value());
  // The failure can hold more than one error type, so the test first makes sure it is a worker
  // error before reading its message.
  const auto* error = std::get_if<WorkerError>(&japanese.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error->message(), "preview unavailable");
}

class SpokenPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sentence_ = testing::spokenSentence("hello world this is a test");
    // Skipping during set-up also keeps the test body from running, so the tests can use the
    // sentence and the preview unchecked.
    if (!sentence_) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
    auto made = SpeechTranscriberPreview::make("en-US", [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      changed_.notify_all();
    });
    ASSERT_TRUE(made.has_value());
    preview_ = std::move(*made);
  }

  void feed(const std::vector<float>& audio) {
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
      const std::size_t end = std::min(audio.size(), at + 1600);
      ASSERT_TRUE(preview_->append(std::span(audio).subspan(at, end - at)).has_value());
    }
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool waitFor(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return !texts_.empty() && texts_.back() == text; });
  }

  std::optional<std::vector<float>> sentence_;
  std::unique_ptr<SpeechTranscriberPreview> preview_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

TEST_F(SpokenPreviewTest, TextsGrowToTheSentence) {
  // An empty piece is accepted as a success and queues nothing.
  EXPECT_TRUE(preview_->append({}).has_value());
  std::vector<float> audio = *sentence_;
  // Half a second of silence at 16 kHz closes the utterance, so the full sentence is reported.
  audio.resize(audio.size() + 8000, 0.0f);
  feed(audio);
  ASSERT_TRUE(waitFor("hello world this is a test")) << ::testing::PrintToString(texts());
  const std::vector<std::string> seen = texts();
  ASSERT_GE(seen.size(), 2u);
  // Every provisional text is a guess at the sentence's beginning, no longer
  // than it (a partial hypothesis may already hold the whole sentence).
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i].size(), seen.back().size()) << seen[i];
  preview_->end();
}

TEST_F(SpokenPreviewTest, NothingIsReportedAfterTheEnd) {
  feed(*sentence_);  // no trailing silence: the utterance is still open
  preview_->end();
  // The end has joined the reading thread, so no callback can still be adding a text when this is
  // read.
  const std::size_t atEnd = texts().size();
  // Feeding also asserts that every append succeeds, so audio after the end must be accepted
  // quietly rather than fail.
  feed(*sentence_);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(texts().size(), atEnd);
  preview_->end();  // a second end does nothing
}

}  // namespace
}  // namespace nuvaro::worker
