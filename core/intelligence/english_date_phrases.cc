/*
 * Rewrites an English period phrase into its Japanese form. The text is first put in lower case
 * with single spaces and without a leading "the ", which the tables and patterns rely on. Fixed
 * phrases, month edges and weekends, weekdays, counts and dates are then tried in turn, and the
 * first result is returned. Each stage must match the whole text, so a phrase inside a longer
 * sentence gives none.
 */
#include "core/intelligence/english_date_phrases.h"

#include <array>
#include <utility>

#include "core/intelligence/grapheme_pattern.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

constexpr std::array<Entry, 16> kPhrases{{
    {"day before yesterday", "一昨日"},
    {"yesterday", "昨日"},
    {"today", "今日"},
    {"tomorrow", "明日"},
    {"day after tomorrow", "明後日"},
    {"week before last", "先々週"},
    {"last week", "先週"},
    {"this week", "今週"},
    {"next week", "来週"},
    {"week after next", "再来週"},
    {"last month", "先月"},
    {"this month", "今月"},
    {"next month", "来月"},
    {"last year", "去年"},
    {"this year", "今年"},
    {"next year", "来年"},
}};

// These characters are joined with a unit: "先" and "週" make "先週", "来" and "月" make "来月".
constexpr std::array<Entry, 3> kModifiers{{{"last", "先"}, {"this", "今"}, {"next", "来"}}};
constexpr std::array<Entry, 3> kUnits{{{"day", "日"}, {"week", "週間"}, {"month", "か月"}}};
constexpr std::array<Entry, 7> kWeekdays{{
    {"monday", "月"},
    {"tuesday", "火"},
    {"wednesday", "水"},
    {"thursday", "木"},
    {"friday", "金"},
    {"saturday", "土"},
    {"sunday", "日"},
}};
constexpr std::array<std::string_view, 12> kMonths{"january", "february", "march",     "april",   "may",      "june",
                                                   "july",    "august",   "september", "october", "november", "december"};

template <std::size_t N>
std::optional<std::string_view> lookUp(const std::array<Entry, N>& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// A missing modifier gives an empty string, so callers can prepend the result without a test.
std::string_view modifier(const std::optional<std::string>& capture) {
  if (!capture) return {};
  return lookUp(kModifiers, *capture).value_or(std::string_view{});
}

struct Patterns {
  GraphemePattern whiteSpaceRun{"[\\p{White_Space}]+"};
  GraphemePattern leadingThe{"^the "};
  // The "the " alternative captures nothing, so "end of the month" becomes "月末", while "end of
  // next month" becomes "来月末".
  GraphemePattern monthEdge{"(end|beginning|start) of (?:the |(last|this|next) )?month"};
  GraphemePattern weekend{"(?:(last|this|next) )?weekend"};
  // The second group takes any run of letters a to z; the weekday table decides whether it counts.
  GraphemePattern weekday{"(?:(last|this|next) )?([a-z]+)"};
  GraphemePattern countAgoLater{"(\\d+) (day|week|month)s? (ago|later)"};
  GraphemePattern countIn{"in (\\d+) (day|week|month)s?"};
  GraphemePattern monthThenDay{"([a-z]+)\\.? (\\d{1,2})(?:st|nd|rd|th)?"};
  GraphemePattern dayThenMonth{"(\\d{1,2})(?:st|nd|rd|th)? (?:of )?([a-z]+)"};
};

const Patterns& patterns() {
  static const Patterns built;
  return built;
}

std::optional<std::string> monthEdgeOrWeekend(std::string_view text) {
  if (const auto m = patterns().monthEdge.wholeMatch(text)) {
    std::string out(modifier(m->groups[2]));
    out += "月";
    out += *m->groups[1] == "end" ? "末" : "初";
    return out;
  }
  if (const auto m = patterns().weekend.wholeMatch(text)) {
    return std::string(modifier(m->groups[1])) + "週末";
  }
  return std::nullopt;
}

std::optional<std::string> weekday(std::string_view text) {
  const auto m = patterns().weekday.wholeMatch(text);
  if (!m) return std::nullopt;
  const auto character = lookUp(kWeekdays, *m->groups[2]);
  // Other words, such as "june", also fit the pattern; returning none lets the later stages try
  // them.
  if (!character) return std::nullopt;
  std::string out;
  // "週" is added only with a modifier: "last friday" becomes "先週金曜", plain "friday" just "金曜".
  if (m->groups[1]) out = std::string(modifier(m->groups[1])) + "週";
  out += *character;
  out += "曜";
  return out;
}

std::optional<std::string> count(std::string_view text) {
  if (const auto m = patterns().countAgoLater.wholeMatch(text)) {
    // The digits are copied as text, so no number can overflow here: "3 days ago" becomes "3日前".
    // The table lookup is dereferenced unchecked, so each unit the pattern admits must have an
    // entry in kUnits.
    return *m->groups[1] + std::string(*lookUp(kUnits, *m->groups[2])) + (*m->groups[3] == "ago" ? "前" : "後");
  }
  if (const auto m = patterns().countIn.wholeMatch(text)) {
    return *m->groups[1] + std::string(*lookUp(kUnits, *m->groups[2])) + "後";
  }
  return std::nullopt;
}

std::optional<std::string> date(std::string_view text) {
  // The day is copied as written and its range is not checked: "june 5th" gives "6月5日".
  auto monthDay = [](int month, const std::string& day) { return std::to_string(month) + "月" + day + "日"; };
  if (const auto m = patterns().monthThenDay.wholeMatch(text)) {
    if (const auto month = englishMonthNumber(*m->groups[1])) return monthDay(*month, *m->groups[2]);
    // The shape is settled by now, so an unknown word ends the search: "week 12" gives none.
    return std::nullopt;
  }
  if (const auto m = patterns().dayThenMonth.wholeMatch(text)) {
    if (const auto month = englishMonthNumber(*m->groups[2])) return monthDay(*month, *m->groups[1]);
    return std::nullopt;
  }
  if (const auto month = englishMonthNumber(text)) return std::to_string(*month) + "月";
  return std::nullopt;
}

}  // namespace

std::optional<int> englishMonthNumber(std::string_view word) {
  // Three letters tell all twelve names apart; "ma" would fit both march and may.
  if (platform::graphemeCount(word) < 3) return std::nullopt;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // The name must begin with the word, not the reverse, so "sept" matches index 8 and gives 9,
    // and "junee" matches nothing. The names are in lower case, so `word` must be too.
    if (kMonths[i].starts_with(word)) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

std::optional<std::string> rewriteEnglishDatePhrase(std::string_view text) {
  std::string prepared = platform::lowercased(text);
  // Runs are collapsed before "the " is removed, because that pattern expects exactly one plain
  // space after the word.
  prepared = patterns().whiteSpaceRun.replacingAll(prepared, " ");
  prepared = patterns().leadingThe.replacingAll(prepared, "");
  if (const auto word = lookUp(kPhrases, prepared)) return std::string(*word);
  if (auto out = monthEdgeOrWeekend(prepared)) return out;
  if (auto out = weekday(prepared)) return out;
  if (auto out = count(prepared)) return out;
  return date(prepared);
}

}  // namespace nuvaro::core
