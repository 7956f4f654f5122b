// The JSON line form of an access-log entry.
#include <cmath>

#include <nlohmann/json.hpp>

#include "mcp/log/access_log.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/iso8601.h"

namespace nuvaro::mcp {
namespace {

// "at" is always written in UTC, whatever calendar picks the day file.
const platform::Calendar& utcCalendar() {
  // Built on the first call and shared by all later ones; the language makes this initialisation
  // safe when threads race to it.
  static const platform::Calendar calendar = platform::Calendar::utc();
  return calendar;
}

}  // namespace

std::string_view rawValue(MCPAccessLog::Outcome outcome) {
  return platform::rawValue(kAccessLogOutcomeRawValues, outcome);
}

std::optional<MCPAccessLog::Outcome> accessLogOutcomeFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAccessLogOutcomeRawValues, text);
}

std::string_view failureName(const MCPAccessLog::AppendError& error) {
  return platform::rawValue(kAccessLogAppendErrorNames, error.kind);
}

std::optional<std::string> MCPAccessLog::encodeLine(const Entry& entry) {
  // NaN and infinities name no moment, so they are refused before any calendar arithmetic sees
  // them.
  if (!std::isfinite(entry.at)) return std::nullopt;
  std::string at = platform::internetDateTime(entry.at, utcCalendar());
  // An empty text is how the formatter reports a date it cannot write.
  if (at.empty()) return std::nullopt;

  // Pretty printing must stay off: append() ends each entry with one line feed and
  // appendDecodedLines() splits at line feeds, so an entry spread over several lines would be lost
  // on reading.
  platform::JsonObjectWriter line({.sortedKeys = true, .escapeSlashes = false, .prettyPrinted = false});
  // decodeLine() requires these same six keys, so renaming one here alone makes new lines
  // unreadable.
  line.strings("argument_names", entry.argumentNames)
      .string("at", at)
      .string("client", entry.client)
      .integer("item_count", entry.itemCount)
      .string("outcome", rawValue(entry.outcome))
      .string("tool", entry.tool);
  auto text = line.finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<MCPAccessLog::Entry> MCPAccessLog::decodeLine(std::string_view line) {
  auto object = platform::parseJsonObject(line);
  if (!object) return std::nullopt;

  auto names = platform::requiredArray(*object, "argument_names");
  auto at = platform::requiredString(*object, "at");
  auto client = platform::requiredString(*object, "client");
  auto itemCount = platform::requiredWholeNumber(*object, "item_count");
  auto outcomeText = platform::requiredString(*object, "outcome");
  auto tool = platform::requiredString(*object, "tool");
  if (!names || !at || !client || !itemCount || !outcomeText || !tool) return std::nullopt;

  // The written time has whole seconds, so entries made within one second read back with equal
  // times, and recentEntries() leaves them in file order.
  auto date = platform::parseInternetDateTime(*at);
  auto outcome = accessLogOutcomeFromRawValue(*outcomeText);
  if (!date || !outcome) return std::nullopt;

  Entry entry{.at = *date,
              .client = std::move(*client),
              .tool = std::move(*tool),
              .argumentNames = {},
              .itemCount = *itemCount,
              .outcome = *outcome};
  // One element that is not a string, as in ["path", 3], rejects the whole line rather than
  // shortening the list.
  for (const nlohmann::json& name : **names) {
    auto text = platform::readString(name);
    if (!text) return std::nullopt;
    entry.argumentNames.push_back(std::move(*text));
  }
  return entry;
}

}  // namespace nuvaro::mcp
