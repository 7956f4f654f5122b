/*
 * Checks the text side of the access log without touching the disk: an entry to one JSON line and
 * back, and an instant to a day file name and back. Encoded lines are compared with whole
 * literals, so a change of key order, spacing or time form fails here. Decoding is tried with one
 * accepted line and a list of lines that must give nothing. The day file cases pass a calendar,
 * because one instant can belong to different days in different time zones.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "mcp/log/access_log.h"
#include "platform/time/calendar.h"
#include "platform/time/iso8601.h"

namespace nuvaro::mcp {
namespace {

using platform::Calendar;
using platform::Date;

Calendar tokyo() { return *Calendar::inTimeZone("Asia/Tokyo"); }

// The parse result is dereferenced unchecked, so `text` must be a valid date-time with its offset.
Date at(std::string_view text) { return *platform::parseInternetDateTime(text); }

MCPAccessLog::Entry sampleEntry() {
  // The extra 0.75 s must vanish in the encoded line: 00:30:00.75 at +09:00 becomes 15:30:00Z of
  // the day before, cut and not rounded up to 15:30:01.
  return {.at = at("2026-12-21T00:30:00+09:00") + 0.75,
          .client = "claude/desktop",
          .tool = "nuvaro_search",
          .argumentNames = {"cursor", "period", "terms"},
          .itemCount = 12,
          .outcome = MCPAccessLog::Outcome::ok};
}

TEST(AccessLogLineTest, EncodesSortedCompactUtcLine) {
  EXPECT_EQ(MCPAccessLog::encodeLine(sampleEntry()),
            R"({"argument_names":["cursor","period","terms"],"at":"2026-12-20T15:30:00Z",)"
            R"("client":"claude/desktop","item_count":12,"outcome":"ok","tool":"nuvaro_search"})");

  // An empty name list and a zero count are still written, as [] and 0, because decoding refuses a
  // line that lacks a key.
  MCPAccessLog::Entry refused = sampleEntry();
  refused.argumentNames.clear();
  refused.itemCount = 0;
  refused.outcome = MCPAccessLog::Outcome::refused;
  EXPECT_EQ(MCPAccessLog::encodeLine(refused),
            R"({"argument_names":[],"at":"2026-12-20T15:30:00Z","client":"claude/desktop",)"
            R"("item_count":0,"outcome":"refused","tool":"nuvaro_search"})");
}

TEST(AccessLogLineTest, RefusesEntriesWithoutJsonForm) {
  MCPAccessLog::Entry entry = sampleEntry();
  // NaN names no instant, so there is no "at" text to write.
  entry.at = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(MCPAccessLog::encodeLine(entry), std::nullopt);
  entry = sampleEntry();
  // The byte 0xFF cannot occur in UTF-8, and JSON text must be UTF-8.
  entry.tool = "bad\xff";
  EXPECT_EQ(MCPAccessLog::encodeLine(entry), std::nullopt);
}

TEST(AccessLogLineTest, DecodesWhatItEncodes) {
  MCPAccessLog::Entry entry = sampleEntry();
  entry.at = at("2026-12-20T15:30:00Z");  // whole seconds survive the round trip
  entry.outcome = MCPAccessLog::Outcome::error;
  EXPECT_EQ(MCPAccessLog::decodeLine(*MCPAccessLog::encodeLine(entry)), entry);
}

TEST(AccessLogLineTest, DecodingRequiresEveryKeyAndKnownValues) {
  // Shows what decoding tolerates: an offset other than Z (15:30 at +09:00 is 06:30 in UTC), a
  // whole number written as 3.0, and an unknown key.
  const std::string good =
      R"({"argument_names":[],"at":"2026-12-20T15:30:00+09:00","client":"c","item_count":3.0,"outcome":"ok","tool":"t","extra":1})";
  auto decoded = MCPAccessLog::decodeLine(good);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->at, at("2026-12-20T06:30:00Z"));
  EXPECT_EQ(decoded->itemCount, 3);

  // In order: no argument_names, outcome in the wrong case, unknown outcome, a time without T and
  // offset, a non-string argument name, a null client, a fractional count, a line cut off inside a
  // key, and JSON that is no object.
  const std::string bad[] = {
      R"({"at":"2026-12-20T15:30:00Z","client":"c","item_count":0,"outcome":"ok","tool":"t"})",
      R"({"argument_names":[],"at":"2026-12-20T15:30:00Z","client":"c","item_count":0,"outcome":"OK","tool":"t"})",
      R"({"argument_names":[],"at":"2026-12-20T15:30:00Z","client":"c","item_count":0,"outcome":"done","tool":"t"})",
      R"({"argument_names":[],"at":"2026-12-20 15:30:00","client":"c","item_count":0,"outcome":"ok","tool":"t"})",
      R"({"argument_names":[1],"at":"2026-12-20T15:30:00Z","client":"c","item_count":0,"outcome":"ok","tool":"t"})",
      R"({"argument_names":[],"at":"2026-12-20T15:30:00Z","client":null,"item_count":0,"outcome":"ok","tool":"t"})",
      R"({"argument_names":[],"at":"2026-12-20T15:30:00Z","client":"c","item_count":1.5,"outcome":"ok","tool":"t"})",
      R"({"argument_names":[],"at":"2026-12-20T15:30:00Z","client":"c","item_count":0,"outcome":"ok","to)",
      R"([])",
  };
  for (const std::string& line : bad) EXPECT_EQ(MCPAccessLog::decodeLine(line), std::nullopt) << line;
}

TEST(AccessLogLineTest, DayFileIsTheLocalDay) {
  // 00:30 in Tokyo is still the previous day in UTC.
  EXPECT_EQ(MCPAccessLog::dayFileName(at("2026-12-21T00:30:00+09:00"), tokyo()), "2026-12-21.jsonl");
  EXPECT_EQ(MCPAccessLog::dayFileName(at("2026-03-05T23:59:59Z"), Calendar::utc()), "2026-03-05.jsonl");
}

TEST(AccessLogLineTest, ReadsDayFileNamesStrictly) {
  const Calendar calendar = tokyo();
  EXPECT_EQ(MCPAccessLog::dayOfFileName("2026-12-21.jsonl", calendar), at("2026-12-21T00:00:00+09:00"));
  // Helsinki moves its clocks forward at 03:00 on this very day, so its midnight still has the
  // winter offset of +02:00.
  const auto helsinki = *Calendar::inTimeZone("Europe/Helsinki");
  EXPECT_EQ(MCPAccessLog::dayOfFileName("2026-03-29.jsonl", helsinki), at("2026-03-29T00:00:00+02:00"));

  // Wrong field widths, another extension, text before or after, other separators and full-width
  // digits: a name that is merely close to a day must not pass for one.
  for (std::string_view name : {"2026-1-05.jsonl", "2026-01-5.jsonl", "26-01-05.jsonl", "2026-01-05.json",
                                "2026-01-05.jsonl.tmp", "x2026-01-05.jsonl", "2026_01_05.jsonl", "notes.txt",
                                "２０２６-01-05.jsonl", ""}) {
    EXPECT_EQ(MCPAccessLog::dayOfFileName(name, calendar), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace nuvaro::mcp
