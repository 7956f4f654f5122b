#include "platform/ipc/frame.h"

#include <gtest/gtest.h>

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

// A payload's room follows the bytes that came, never the length announced;
// readers sharing a budget are refused past it, and give back what they held.
TEST(FrameTest, PayloadRoomGrowsWithTheBytesAndIsChargedToTheBudget) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
  {
    FrameReader stalled(budget);
    ASSERT_TRUE(stalled.feed(framePrefix("{}", kMaxPayloadBytes) + "x"));
    EXPECT_EQ(budget->held(), 64u * 1024);
    std::string more(200 * 1024, 'y');
    ASSERT_TRUE(stalled.feed(more));
    EXPECT_EQ(budget->held(), 256u * 1024);  // 64, 128, then 256 KiB for 200 KiB and a byte

    FrameReader other(budget);
    ASSERT_TRUE(other.feed(framePrefix("{}", 900 * 1024)));
    EXPECT_EQ(other.feed(std::string(900 * 1024, 'z')), std::unexpected(FrameError::overBudget));
    EXPECT_TRUE(other.directSpace().empty());
  }
  EXPECT_EQ(budget->held(), 0u);

  FrameReader whole(budget);
  const Frame frame{"{}", std::string(300 * 1024, 'w')};
  ASSERT_TRUE(whole.feed(encodeFrame(frame)));
  EXPECT_EQ(budget->held(), 300u * 1024);
  EXPECT_EQ(whole.take(), frame);
  EXPECT_EQ(budget->held(), 0u);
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
