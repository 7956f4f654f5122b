/*
 * Checks the text of a log line and how a Logger delivers it. The format tests call formatLogLine
 * with fixed times; the others point a logger, or descriptors 1 and 2, at a Pipe, then drain it
 * and split the text into lines. Each test drains only after its logging is done, so its output
 * has to fit in the pipe's buffer.
 */
#include "platform/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nuvaro::platform {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Non-blocking, so that drain ends with a failed read once the pipe is empty; with the write
    // end still open, a blocking read would wait there for more.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    ::close(read);
    if (write >= 0) ::close(write);
  }
  // Everything written so far (the write end stays open).
  std::string drain() const {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(read, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    return text;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

TEST(LoggerTest, LineFormat) {
  EXPECT_EQ(formatLogLine(kCategoryRetrieval, LogLevel::notice, "3 results", 1767323045678),
            "2026-01-02T03:04:05.678Z app.nuvaro[Retrieval] notice: 3 results\n");
  // One millisecond before 1970: -1 splits into 0 seconds and -1 ms, which the floor step turns
  // into -1 second and 999 ms.
  EXPECT_EQ(formatLogLine(kCategoryMCP, LogLevel::fault, "x", -1),
            "1969-12-31T23:59:59.999Z app.nuvaro[nuvaro-mcp] fault: x\n");
  EXPECT_EQ(formatLogLine("Preview", LogLevel::debug, "", 5), "1970-01-01T00:00:00.005Z app.nuvaro[Preview] debug: \n");
}

TEST(LoggerTest, OneMessageIsOneLine) {
  std::string line = formatLogLine("Preview", LogLevel::error, "a\nb\r\nc\x01\x7f\td", 0);
  EXPECT_EQ(line, "1970-01-01T00:00:00.000Z app.nuvaro[Preview] error: a\\nb\\r\\nc\\x01\\x7F\td\n");
  // The explicit length 3 carries the zero byte into the message; a plain literal would end at
  // "a".
  std::string withZero = formatLogLine("Preview", LogLevel::error, std::string_view("a\0b", 3), 0);
  EXPECT_THAT(withZero, testing::EndsWith("a\\x00b\n"));
}

TEST(LoggerTest, WritesToSinkAndDropsBelowMinimum) {
  Pipe pipe;
  Logger logger(kCategoryBrainInbox, LogLevel::notice, pipe.write);
  EXPECT_EQ(logger.category(), "BrainInbox");
  logger.debug("d");
  logger.info("i");
  logger.notice("n");
  logger.error("first\nsecond");
  logger.fault("f");
  auto written = lines(pipe.drain());
  ASSERT_EQ(written.size(), 3u);
  std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z app\.nuvaro\[BrainInbox\] (notice|error|fault): .*)");
  for (const auto& line : written) EXPECT_TRUE(std::regex_match(line, form)) << line;
  EXPECT_THAT(written[0], testing::EndsWith(" notice: n"));
  EXPECT_THAT(written[1], testing::EndsWith(" error: first\\nsecond"));
  EXPECT_THAT(written[2], testing::EndsWith(" fault: f"));
}

TEST(LoggerTest, DefaultsToStandardErrorNeverStandardOutput) {
  Pipe out;
  Pipe err;
  // Copies of the real descriptors, put back before the first expectation so that test output
  // doesn't land in the pipes.
  int savedOut = ::dup(1);
  int savedErr = ::dup(2);
  ::dup2(out.write, 1);
  ::dup2(err.write, 2);
  Logger(kCategoryDiarization).info("hello");
  Logger(kCategoryDiarization).debug("dropped at the default minimum");
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  EXPECT_EQ(out.drain(), "");
  auto written = lines(err.drain());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_THAT(written[0], testing::EndsWith(" app.nuvaro[Diarization] info: hello"));
}

TEST(LoggerTest, ConcurrentMessagesStayWhole) {
  Pipe pipe;
  Logger logger(kCategoryStoreReader, LogLevel::debug, pipe.write);
  // Each line comes to 256 bytes, so the 160 lines take 40,960 and fit a default 64 KiB Linux
  // pipe. On a full non-blocking pipe the logger would give up on a line.
  const std::string message(200, 'm');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) logger.info(message);
    });
  }
  for (auto& thread : threads) thread.join();
  auto written = lines(pipe.drain());
  // 8 threads times 20 messages.
  ASSERT_EQ(written.size(), 160u);
  for (const auto& line : written) EXPECT_THAT(line, testing::EndsWith("] info: " + message));
}

}  // namespace
}  // namespace nuvaro::platform
