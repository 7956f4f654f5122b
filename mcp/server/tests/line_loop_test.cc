#include "mcp/server/line_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mcp/server/line_reader.h"
#include "mcp/server/tests/server_fixtures.h"

namespace nuvaro::mcp {
namespace {

// A descriptor that reads `bytes` from its start.
class InputFile {
 public:
  explicit InputFile(const std::string& bytes) {
    file_ = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
    ::lseek(fileno(file_), 0, SEEK_SET);
  }
  ~InputFile() { std::fclose(file_); }
  int fd() const { return fileno(file_); }

 private:
  std::FILE* file_;
};

// What was written to `out`, which is then closed.
std::string contentsAndClose(std::FILE* out) {
  std::fflush(out);
  std::rewind(out);
  std::string written;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) written.append(buffer, n);
  std::fclose(out);
  return written;
}

std::vector<std::string> linesOf(const std::string& bytes, std::size_t maxLineBytes) {
  InputFile input(bytes);
  LineReader reader(input.fd(), maxLineBytes);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  return lines;
}

TEST(LineReaderTest, SplitsLinesAndDropsTheirEndings) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(linesOf("a\nb\r\n\nlast", 100), (Lines{"a", "b", "", "last"}));
  EXPECT_EQ(linesOf("a\n", 100), (Lines{"a"}));
  EXPECT_EQ(linesOf("", 100), Lines{});
  EXPECT_EQ(linesOf("\r\n", 100), (Lines{""}));
  EXPECT_EQ(linesOf("a\rb\n", 100), (Lines{"a\rb"}));
  // A carriage return without its line feed ends nothing, even at the end.
  EXPECT_EQ(linesOf("a\r", 100), (Lines{"a\r"}));
  EXPECT_EQ(linesOf("a\n\r", 100), (Lines{"a", "\r"}));
}

TEST(LineReaderTest, KeepsOnlyABoundedPrefixOfALongLine) {
  using Lines = std::vector<std::string>;
  // A line at the bound, with either ending, is whole; one byte more is cut
  // to bound + 1 bytes and the rest of it is dropped; the next line is intact.
  EXPECT_EQ(linesOf("12345\r\nnext\n", 5), (Lines{"12345", "next"}));
  EXPECT_EQ(linesOf("123456\nnext\n", 5), (Lines{"123456", "next"}));
  EXPECT_EQ(linesOf(std::string(200000, 'x') + "\r\nnext", 5), (Lines{"xxxxxx", "next"}));
  EXPECT_EQ(linesOf("12345\r", 5), (Lines{"12345\r"}));
}

TEST(LineReaderTest, TellsWhetherInputWaitsWithoutTakingIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  LineReader reader(ends[0]);
  constexpr std::chrono::milliseconds kNoWait{0};
  EXPECT_FALSE(reader.inputWithin(kNoWait));
  const std::string bytes = "a\nb\n";
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(reader.inputWithin(kNoWait));
  EXPECT_EQ(reader.next(), "a");
  // The second line is already read into the buffer: nothing to wait for.
  EXPECT_TRUE(reader.inputWithin(kNoWait));
  EXPECT_EQ(reader.next(), "b");
  EXPECT_FALSE(reader.inputWithin(kNoWait));
  // The end of input is something next() can give at once.
  ::close(ends[1]);
  EXPECT_TRUE(reader.inputWithin(std::chrono::milliseconds(1000)));
  EXPECT_EQ(reader.next(), std::nullopt);
  EXPECT_TRUE(reader.inputWithin(kNoWait));
  ::close(ends[0]);
}

class LineLoopTest : public testing::ServerTest {};

TEST_F(LineLoopTest, AnswersWhatArrivesOnAPipeAfterAWaitAndEndsWithIt) {
  MCPServer server = makeServer();
  int requests[2];
  ASSERT_EQ(::pipe(requests), 0);
  std::FILE* out = std::tmpfile();
  // The client sends a line, waits, sends the last one and closes: each is
  // answered, and the loop ends with the input.
  std::thread client([&] {
    const std::string first = "{\"id\":1,\"method\":\"ping\"}\n";
    const std::string last = "{\"id\":2,\"method\":\"ping\"}";
    EXPECT_EQ(::write(requests[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(::write(requests[1], last.data(), last.size()), static_cast<ssize_t>(last.size()));
    ::close(requests[1]);
  });
  LineReader reader(requests[0]);
  runLineLoop(reader, server, out);
  client.join();
  ::close(requests[0]);
  const std::string written = contentsAndClose(out);
  EXPECT_EQ(written,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(LineLoopTest, AnswersEachRequestLineOnItsOwnLine) {
  MCPServer server = makeServer();
  InputFile input("{\"id\":1,\"method\":\"ping\"}\r\n\n   \n{\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}");
  LineReader reader(input.fd());
  std::FILE* out = std::tmpfile();
  runLineLoop(reader, server, out);
  const std::string written = contentsAndClose(out);
  EXPECT_EQ(written,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"Parse error.\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(ReadOnlyFlagTest, OnlyTheExactWordSwitchesItOn) {
  const char* anywhere[] = {"nuvaro-mcp", "x", "--read-only", "--read-only"};
  const char* variants[] = {"nuvaro-mcp", "--read-only=1", "--READ-ONLY", "-read-only"};
  EXPECT_TRUE(readOnlyRequested(anywhere));
  EXPECT_FALSE(readOnlyRequested(variants));
}

}  // namespace
}  // namespace nuvaro::mcp
