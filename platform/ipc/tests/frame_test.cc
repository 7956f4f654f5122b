#include "platform/ipc/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>

namespace nuvaro::platform::ipc {
namespace {

std::vector<Frame> readAll(FrameReader& reader) {
  std::vector<Frame> frames;
  while (auto frame = reader.take()) frames.push_back(std::move(*frame));
  return frames;
}

TEST(FrameTest, LengthsAreLittleEndian) {
  const auto bytes = encodeFrame(Frame{"{}", "abc"});
  EXPECT_EQ(bytes, std::string("\x02\x00\x00\x00{}\x03\x00\x00\x00\x00\x00\x00\x00" "abc", 17));
}

TEST(FrameTest, FramesSplitAtEveryByteBoundaryReadTheSame) {
  const std::vector<Frame> frames{{"{\"a\":1}", std::string("\x00\xff\x7f", 3)}, {"{}", ""}, {"", "payload"}};
  std::string stream;
  for (const auto& frame : frames) stream += encodeFrame(frame);
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    FrameReader reader;
    ASSERT_TRUE(reader.feed(std::string_view(stream).substr(0, split)));
    ASSERT_TRUE(reader.feed(std::string_view(stream).substr(split)));
    EXPECT_EQ(readAll(reader), frames) << "split at " << split;
    EXPECT_TRUE(reader.finish());
  }
  FrameReader byteByByte;
  for (const char byte : stream) ASSERT_TRUE(byteByByte.feed(std::string_view(&byte, 1)));
  EXPECT_EQ(readAll(byteByByte), frames);
}

TEST(FrameTest, LargePayloadsAreReadInPlace) {
  const Frame frame{"{}", std::string(300000, 'x')};
  const auto stream = encodeFrame(frame);
  FrameReader reader;
  ASSERT_TRUE(reader.feed(std::string_view(stream).substr(0, 100)));
  std::size_t offset = 100;
  while (true) {
    const auto space = reader.directSpace();
    if (space.empty()) break;
    const std::size_t n = std::min<std::size_t>(space.size(), 70000);
    std::copy_n(stream.data() + offset, n, space.data());
    reader.commitDirect(n);
    offset += n;
  }
  ASSERT_TRUE(reader.feed(std::string_view(stream).substr(offset)));
  EXPECT_EQ(reader.take(), frame);
}

TEST(FrameTest, CapsAreInclusive) {
  FrameReader atHeaderCap;
  EXPECT_TRUE(atHeaderCap.feed(encodeFrame(Frame{std::string(kMaxHeaderBytes, ' '), ""})));
  EXPECT_TRUE(atHeaderCap.take());

  FrameReader overHeaderCap;
  const auto over = framePrefix(std::string(kMaxHeaderBytes + 1, ' '), 0);
  EXPECT_EQ(overHeaderCap.feed(over.substr(0, 4)), std::unexpected(FrameError::headerTooLarge));
  EXPECT_EQ(overHeaderCap.feed("more"), std::unexpected(FrameError::headerTooLarge));  // stays failed

  FrameReader atPayloadCap;
  EXPECT_TRUE(atPayloadCap.feed(framePrefix("{}", kMaxPayloadBytes)));
  EXPECT_FALSE(atPayloadCap.directSpace().empty());

  FrameReader overPayloadCap;
  EXPECT_EQ(overPayloadCap.feed(framePrefix("{}", kMaxPayloadBytes + 1)), std::unexpected(FrameError::payloadTooLarge));
}

// A payload's room follows the bytes that came, never the length announced,
// and is charged to the budget until its frame is taken.
TEST(FrameTest, PayloadRoomGrowsWithTheBytesAndIsChargedToTheBudget) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
  {
    FrameReader stalled(budget);
    ASSERT_TRUE(stalled.feed(framePrefix("{}", 1000 * 1024) + "x"));
    EXPECT_EQ(budget->held(), 64u * 1024);
    ASSERT_TRUE(stalled.feed(std::string(200 * 1024, 'y')));
    EXPECT_EQ(budget->held(), 256u * 1024);  // 64, 128, then 256 KiB for 200 KiB and a byte
    EXPECT_FALSE(stalled.awaitingRoom());
  }
  EXPECT_EQ(budget->held(), 0u);

  FrameReader whole(budget);
  const Frame frame{"{}", std::string(300 * 1024, 'w')};
  ASSERT_TRUE(whole.feed(encodeFrame(frame)));
  EXPECT_EQ(budget->held(), 300u * 1024);
  EXPECT_EQ(whole.take(), frame);
  EXPECT_EQ(budget->held(), 0u);

  // Only a payload that could never be held whole is refused.
  FrameReader tooLarge(budget);
  EXPECT_EQ(tooLarge.feed(framePrefix("{}", 1024 * 1024 + 1)), std::unexpected(FrameError::overBudget));
  FrameReader atCap(budget);
  EXPECT_TRUE(atCap.feed(framePrefix("{}", 1024 * 1024)));
}

// A reader whose next step the budget cannot take keeps the bytes that
// came and waits, until another reader's frame has been taken.
TEST(FrameTest, AReaderWaitsForRoomInsteadOfFailing) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
  const Frame first{"{\"n\":1}", std::string(600 * 1024, 'a')};
  const Frame second{"{\"n\":2}", std::string(600 * 1024, 'b')};
  const std::string firstBytes = encodeFrame(first), secondBytes = encodeFrame(second);
  const std::size_t half = firstBytes.size() / 2;

  FrameReader a(budget), b(budget);
  ASSERT_TRUE(a.feed(std::string_view(firstBytes).substr(0, half)));
  ASSERT_TRUE(b.feed(std::string_view(secondBytes).substr(0, half)));
  EXPECT_FALSE(a.awaitingRoom());
  // b's room may not grow to 512 KiB: a could then never complete.
  EXPECT_TRUE(b.awaitingRoom());
  EXPECT_TRUE(b.directSpace().empty());
  EXPECT_LE(budget->held(), 1024u * 1024);

  ASSERT_TRUE(a.feed(std::string_view(firstBytes).substr(half)));
  EXPECT_EQ(a.take(), first);
  const std::atomic<bool> stop = false;
  EXPECT_EQ(b.waitForRoom(stop), true);
  EXPECT_FALSE(b.awaitingRoom());
  ASSERT_TRUE(b.feed(std::string_view(secondBytes).substr(half)));
  EXPECT_EQ(b.take(), second);
  EXPECT_EQ(budget->held(), 0u);
}

TEST(FrameTest, AWaitForRoomEndsWhenItsStopIsSet) {
  auto budget = std::make_shared<PayloadBudget>(256 * 1024);
  FrameReader holder(budget), waiter(budget);
  ASSERT_TRUE(holder.feed(framePrefix("{}", 200 * 1024) + std::string(100 * 1024, 'h')));
  ASSERT_TRUE(waiter.feed(framePrefix("{}", 200 * 1024) + std::string(100 * 1024, 'w')));
  ASSERT_TRUE(waiter.awaitingRoom());
  std::atomic<bool> stop = false;
  auto waited = std::async(std::launch::async, [&] { return waiter.waitForRoom(stop); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop = true;
  budget->wake();
  EXPECT_EQ(waited.get(), false);
  EXPECT_TRUE(waiter.awaitingRoom());
}

// Readers whose peers keep sending never hold each other up for good,
// whatever sizes and pieces their frames come in: until all is read some
// reader can always go on, and every frame arrives whole.
TEST(FrameTest, ReadersSharingABudgetAlwaysComplete) {
  std::mt19937 random(46);
  for (int round = 0; round < 40; ++round) {
    const std::size_t cap = (256 + random() % 1024) * 1024;
    auto budget = std::make_shared<PayloadBudget>(cap);
    constexpr int kReaders = 5;
    std::vector<std::unique_ptr<FrameReader>> readers;
    std::vector<std::vector<Frame>> sent(kReaders);
    std::vector<std::string> streams(kReaders);
    std::vector<std::size_t> at(kReaders, 0);
    for (int r = 0; r < kReaders; ++r) {
      readers.push_back(std::make_unique<FrameReader>(budget));
      for (int f = 0; f < 3; ++f) {
        Frame frame{"{}", std::string(random() % (cap + 1), static_cast<char>('a' + r))};
        streams[r] += encodeFrame(frame);
        sent[r].push_back(std::move(frame));
      }
    }
    std::vector<std::vector<Frame>> received(kReaders);
    const std::atomic<bool> justLook = true;  // a wait for room that never blocks
    bool moving = true;
    while (moving) {
      moving = false;
      for (int r = 0; r < kReaders; ++r) {
        FrameReader& reader = *readers[r];
        if (reader.awaitingRoom()) {
          const auto waited = reader.waitForRoom(justLook);
          ASSERT_TRUE(waited);
          if (!*waited) continue;
        } else {
          if (at[r] == streams[r].size()) continue;
          const std::size_t piece = std::min<std::size_t>(1 + random() % (96 * 1024), streams[r].size() - at[r]);
          ASSERT_TRUE(reader.feed(std::string_view(streams[r]).substr(at[r], piece)));
          at[r] += piece;
        }
        moving = true;
        while (auto frame = reader.take()) received[r].push_back(std::move(*frame));
      }
    }
    for (int r = 0; r < kReaders; ++r) ASSERT_FALSE(readers[r]->awaitingRoom()) << "round " << round << ": stuck for good";
    for (int r = 0; r < kReaders; ++r) EXPECT_EQ(received[r], sent[r]) << "round " << round << " reader " << r;
    EXPECT_EQ(budget->held(), 0u);
  }
}

TEST(FrameTest, AStreamEndingInsideAFrameIsTruncated) {
  const auto stream = encodeFrame(Frame{"{}", "abc"});
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    FrameReader reader;
    ASSERT_TRUE(reader.feed(std::string_view(stream).substr(0, cut)));
    EXPECT_EQ(reader.finish(), std::unexpected(FrameError::truncated)) << cut;
  }
  FrameReader empty;
  EXPECT_TRUE(empty.finish());
}

}  // namespace
}  // namespace nuvaro::platform::ipc
