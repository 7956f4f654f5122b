#include "platform/ipc/frame.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(stalled.feed(framePrefix("{}", 900 * 1024) + "x"));
    EXPECT_EQ(budget->held(), 64u * 1024);
    ASSERT_TRUE(stalled.feed(std::string(200 * 1024, 'y')));
    EXPECT_EQ(budget->held(), 256u * 1024);  // 64, 128, then 256 KiB for 200 KiB and a byte
    EXPECT_FALSE(stalled.awaitingRoom());
    EXPECT_EQ(stalled.payloadBytesToCome(), 900u * 1024 - 200 * 1024 - 1);
  }
  EXPECT_EQ(budget->held(), 0u);

  FrameReader whole(budget);
  const Frame frame{"{}", std::string(300 * 1024, 'w')};
  ASSERT_TRUE(whole.feed(encodeFrame(frame)));
  EXPECT_EQ(budget->held(), 300u * 1024);
  EXPECT_EQ(whole.take(), frame);
  EXPECT_EQ(budget->held(), 0u);

  // Only a payload that could never be held whole is refused: a large one
  // above what large payloads may hold (the cap less its sixteenth kept for
  // small ones), a small one above the cap.
  EXPECT_EQ(budget->largeCap(), 960u * 1024);
  FrameReader tooLarge(budget);
  EXPECT_EQ(tooLarge.feed(framePrefix("{}", 960 * 1024 + 1)), std::unexpected(FrameError::overBudget));
  FrameReader atCap(budget);
  EXPECT_TRUE(atCap.feed(framePrefix("{}", 960 * 1024)));
  FrameReader smallOverACap(std::make_shared<PayloadBudget>(32 * 1024));
  EXPECT_EQ(smallOverACap.feed(framePrefix("{}", 32 * 1024 + 1)), std::unexpected(FrameError::overBudget));
}

// A reader whose next step the budget cannot take keeps the bytes that
// came and waits in line, until another reader's frame has been taken; it
// is told when its step has been given.
TEST(FrameTest, AReaderWaitsForRoomInsteadOfFailing) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
  const Frame first{"{\"n\":1}", std::string(600 * 1024, 'a')};
  const Frame second{"{\"n\":2}", std::string(600 * 1024, 'b')};
  const std::string firstBytes = encodeFrame(first), secondBytes = encodeFrame(second);
  const std::size_t half = firstBytes.size() / 2;

  int told = 0;
  FrameReader a(budget), b(budget, [&] { ++told; });
  ASSERT_TRUE(a.feed(std::string_view(firstBytes).substr(0, half)));
  ASSERT_TRUE(b.feed(std::string_view(secondBytes).substr(0, half)));
  EXPECT_FALSE(a.awaitingRoom());
  // b's room may not grow to 512 KiB: a could then never complete.
  EXPECT_TRUE(b.awaitingRoom());
  EXPECT_TRUE(b.directSpace().empty());
  EXPECT_EQ(b.takeRoom(), false);
  EXPECT_LE(budget->held(), budget->largeCap());

  ASSERT_TRUE(a.feed(std::string_view(firstBytes).substr(half)));
  EXPECT_EQ(told, 0);
  EXPECT_EQ(a.take(), first);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(b.takeRoom(), true);
  EXPECT_FALSE(b.awaitingRoom());
  ASSERT_TRUE(b.feed(std::string_view(secondBytes).substr(half)));
  EXPECT_EQ(b.take(), second);
  EXPECT_EQ(budget->held(), 0u);
}

// A reader that ends gives back all it holds and leaves the line: the next
// one waiting is served.
TEST(FrameTest, AReaderThatEndsGivesItsRoomToTheNextInLine) {
  auto budget = std::make_shared<PayloadBudget>(256 * 1024);
  auto holder = std::make_unique<FrameReader>(budget);
  bool told = false;
  FrameReader waiter(budget, [&] { told = true; });
  ASSERT_TRUE(holder->feed(framePrefix("{}", 200 * 1024) + std::string(100 * 1024, 'h')));
  ASSERT_TRUE(waiter.feed(framePrefix("{}", 200 * 1024) + std::string(100 * 1024, 'w')));
  ASSERT_TRUE(waiter.awaitingRoom());
  EXPECT_EQ(waiter.payloadBytesToCome(), 100u * 1024) << "the bytes past its room are kept, not owed";
  holder.reset();
  EXPECT_TRUE(told);
  EXPECT_EQ(waiter.takeRoom(), true);
  EXPECT_EQ(budget->held(), 128u * 1024);
}

// Small payloads have a reserve of their own: they are charged at once
// while large ones hold all they may.
TEST(FrameTest, ASmallPayloadGetsRoomWhileLargeOnesHoldAllTheyMay) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
  FrameReader large(budget), next(budget);
  ASSERT_TRUE(large.feed(framePrefix("{}", 960 * 1024) + std::string(512 * 1024 + 1, 'l')));
  EXPECT_EQ(budget->held(), 960u * 1024);
  ASSERT_TRUE(next.feed(framePrefix("{}", 100 * 1024) + "n"));
  EXPECT_TRUE(next.awaitingRoom()) << "no large room is left";

  for (int i = 0; i < 3; ++i) {
    FrameReader small(budget);
    const Frame control{"{}", std::string(10 + i, 'c')};
    ASSERT_TRUE(small.feed(encodeFrame(control)));
    EXPECT_EQ(small.take(), control) << i;
  }
  FrameReader atTheReserve(budget);
  const Frame whole{"{}", std::string(64 * 1024, 'r')};
  ASSERT_TRUE(atTheReserve.feed(encodeFrame(whole)));
  EXPECT_EQ(atTheReserve.take(), whole);
}

// While a share outside the line still holds room, a later step does not
// pass the earliest waiting one by taking the room it needs; so that one is
// served as soon as room comes back, whatever came after it. When every
// share that holds room waits in line, none would come back on its own, and
// then any step that is safe goes.
TEST(FrameTest, TheLineIsServedInTheOrderItCame) {
  {
    auto budget = std::make_shared<PayloadBudget>(1024 * 1024);  // 960 KiB for large payloads
    FrameReader holder(budget), first(budget), later(budget);
    ASSERT_TRUE(holder.feed(framePrefix("{}", 512 * 1024) + std::string(256 * 1024 + 1, 'h')));  // holds 512 KiB
    ASSERT_TRUE(first.feed(framePrefix("{}", 512 * 1024) + std::string(256 * 1024 + 1, 'f')));   // holds 256, wants 512
    ASSERT_TRUE(first.awaitingRoom());
    // 192 KiB are free: enough for a later payload's first step, which
    // would leave too little for the first in line.
    ASSERT_TRUE(later.feed(framePrefix("{}", 512 * 1024) + "l"));
    EXPECT_TRUE(later.awaitingRoom());
    EXPECT_EQ(budget->held(), 768u * 1024);
    ASSERT_TRUE(holder.feed(std::string(256 * 1024 - 1, 'h')));
    EXPECT_EQ(holder.take()->payload.size(), 512u * 1024);
    EXPECT_EQ(first.takeRoom(), true);
    EXPECT_EQ(later.takeRoom(), true);
  }
  {
    auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
    FrameReader first(budget), later(budget);
    ASSERT_TRUE(later.feed(framePrefix("{}", 300 * 1024) + std::string(256 * 1024, 'l')));       // holds 256 KiB
    ASSERT_TRUE(first.feed(framePrefix("{}", 960 * 1024) + std::string(512 * 1024 + 1, 'f')));   // holds 512, wants 960
    ASSERT_TRUE(first.awaitingRoom());
    ASSERT_TRUE(later.feed("l"));  // wants 300: safe, and now every holder waits
    EXPECT_FALSE(later.awaitingRoom());
    EXPECT_TRUE(first.awaitingRoom());
  }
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
        // Now and then a small one, which may use the reserve.
        const std::size_t size = f == 1 && r % 2 == 0 ? random() % (kSmallPayloadBytes + 1) : random() % (budget->largeCap() + 1);
        Frame frame{"{}", std::string(size, static_cast<char>('a' + r))};
        streams[r] += encodeFrame(frame);
        sent[r].push_back(std::move(frame));
      }
    }
    std::vector<std::vector<Frame>> received(kReaders);
    bool moving = true;
    while (moving) {
      moving = false;
      for (int r = 0; r < kReaders; ++r) {
        FrameReader& reader = *readers[r];
        if (reader.awaitingRoom()) {
          const auto taken = reader.takeRoom();
          ASSERT_TRUE(taken);
          if (!*taken) continue;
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
