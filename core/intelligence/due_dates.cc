/*
 * Turns deadline text into a due instant or a day to snooze to. Both start by stripping deadline
 * words and resolving the rest to a period against `base`; a period already over is moved to its
 * next occurrence, if its wording has one. The due instant is the period's end, while snoozing
 * accepts only a single day from tomorrow on and otherwise asks.
 */
#include "core/intelligence/due_dates.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/intelligence/calendar_periods.h"
#include "core/intelligence/english_date_phrases.h"
#include "core/intelligence/grapheme_pattern.h"
#include "core/intelligence/time_expression.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/text_search.h"
#include "platform/text/trimming.h"

namespace nuvaro::core {
namespace {

using platform::Calendar;
using platform::CalendarUnit;

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kColloquialWords{{
    {"あさって", "明後日"},
    {"おととい", "一昨日"},
}};
constexpr std::array<std::string_view, 4> kEnglishPrefixes{"no later than ", "by ", "until ", "before "};
constexpr std::string_view kEnglishSuffix = " at the latest";
// The first match wins, so longer endings must precede their own tails: with "に" first, "金曜までに"
// would keep "まで".
constexpr std::array<std::string_view, 9> kDeadlineSuffixes{"までに", "まで", "中に", "中",  "ごろ",
                                                             "頃",     "ぐらい", "くらい", "に"};

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continuing after the inserted text keeps a replacement from being scanned again. `from` must
    // not be empty, since an empty string is found at every position.
    at += to.size();
  }
  return text;
}

struct Patterns {
  // A past or later week does not match: "先週の金曜" has no next occurrence, while "金曜" and "今週の金曜"
  // do. The dot takes any character, so the wording is expected to have been resolved already.
  GraphemePattern weekdayOfThisWeek{"(今週)?の?.曜日?"};
  GraphemePattern monthOrMonthDay{"\\d{1,2}(月(\\d{1,2}日)?|\\/\\d{1,2})"};
};

const Patterns& patterns() {
  static const Patterns built;
  return built;
}

}  // namespace

std::string DueDate::stripDeadlineWords(std::string_view text) {
  // Normalising comes first so that full-width digits, letters and spaces compare equal to the
  // plain forms used below.
  const std::string normalised = platform::nfkc(text);
  std::string s(platform::trimmedWhiteSpace(normalised));
  for (const auto& [word, replacement] : kColloquialWords) s = replacingAll(std::move(s), word, replacement);

  for (const std::string_view prefix : kEnglishPrefixes) {
    // Lower case serves only the comparison; the prefix is cut from `s` itself, which keeps its
    // letter case.
    if (platform::hasCharacterPrefix(platform::lowercased(s), prefix)) {
      s = std::string(platform::droppingFirstGraphemes(s, platform::graphemeCount(prefix)));
      break;
    }
  }
  if (platform::hasCharacterSuffix(platform::lowercased(s), kEnglishSuffix)) {
    s = std::string(platform::droppingLastGraphemes(s, platform::graphemeCount(kEnglishSuffix)));
  }
  // Measured after the English words are gone, so a text consisting of just "中" is not emptied.
  const std::size_t length = platform::graphemeCount(s);
  for (const std::string_view suffix : kDeadlineSuffixes) {
    const std::size_t suffixLength = platform::graphemeCount(suffix);
    if (suffixLength < length && platform::hasCharacterSuffix(s, suffix)) {
      s = std::string(platform::droppingLastGraphemes(s, suffixLength));
      break;
    }
  }
  // Removing a suffix can expose a space before it, as in "6月5日 まで", so the text is trimmed again.
  return std::string(platform::trimmedWhiteSpace(s));
}

std::optional<DateInterval> DueDate::interval(const DateInterval& period, std::string_view text,
                                              const Calendar& calendar) {
  std::string s(text);
  // English is rewritten first so that the Japanese patterns serve both languages: "friday"
  // becomes "金曜" and moves by 7 days.
  if (auto english = rewriteEnglishDatePhrase(s)) s = std::move(*english);
  CalendarUnit unit;
  std::int64_t amount = 1;
  if (patterns().weekdayOfThisWeek.wholeMatch(s)) {
    unit = CalendarUnit::day;
    amount = 7;
  } else if (patterns().monthOrMonthDay.wholeMatch(s)) {
    unit = CalendarUnit::year;
  } else {
    return std::nullopt;
  }
  const auto start = calendar.adding(unit, amount, period.start);
  const auto end = calendar.adding(unit, amount, period.end);
  if (!start || !end) return std::nullopt;
  return DateInterval{*start, *end};
}

std::optional<Date> DueDate::date(std::string_view text, Date base, const Calendar& calendar) {
  const std::string s = stripDeadlineWords(text);
  auto period = TimeExpression::Resolver::resolve(s, base, calendar);
  if (!period) return std::nullopt;
  // A period still running counts as due at its end; only one that has ended by `base` moves on.
  if (!(period->end > base)) {
    period = interval(*period, s, calendar);
    if (!period) return std::nullopt;
  }
  return period->end;
}

SnoozeDay DueDate::snoozeDay(std::string_view text, Date base, const Calendar& calendar) {
  const std::string s = stripDeadlineWords(text);
  // Tomorrow starts where today ends (also when one of the two midnights is
  // skipped by a clock change).
  const auto today = dayInterval(calendar, base);
  if (!today || !(today->end > today->start)) return SnoozeDay::ask();
  const std::optional<Date> tomorrow = today->end;
  auto period = TimeExpression::Resolver::resolve(s, base, calendar);
  if (!period) return SnoozeDay::ask();
  if (!(period->end > base)) {
    period = interval(*period, s, calendar);
    if (!period) return SnoozeDay::ask();
  }
  // A period that has begun or begins today cannot be snoozed to, so "金曜" said on a Friday moves
  // to the next Friday, and "今日", having no next occurrence, leads to asking.
  if (period->start < *tomorrow) {
    const auto next = interval(*period, s, calendar);
    if (!next || next->start < *tomorrow) return SnoozeDay::ask();
    period = next;
  }
  // Counting calendar days accepts a day of 23 or 25 hours. A count of none is unequal to 1 and so
  // also leads to asking.
  if (wholeDaysBetween(calendar, period->start, period->end) == 1) return SnoozeDay::day(period->start);
  return SnoozeDay::ask(period);
}

}  // namespace nuvaro::core
