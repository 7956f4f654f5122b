/*
 * Turns a phrase into a date interval by trying one written form after another until one yields a
 * result. The resolver first brings the text to a single prepared string (normalised, trimmed,
 * English rewritten), and a PeriodReader made for that call then matches it against the word
 * tables and patterns. Relative words shift the base instant and take the calendar period around
 * it, while dates without a year are placed near the base by nearestYearDate. A form that does not
 * match and a date that cannot be produced are both reported as nullopt.
 */
#include "core/intelligence/time_expression.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/intelligence/calendar_periods.h"
#include "core/intelligence/english_date_phrases.h"
#include "core/intelligence/grapheme_pattern.h"
#include "core/intelligence/number_reading.h"
#include "platform/text/normalization.h"
#include "platform/text/trimming.h"
#include "platform/time/iso8601.h"

namespace nuvaro::core {
namespace {

using platform::Calendar;
using platform::CalendarUnit;

using Offsets = std::array<std::pair<std::string_view, int>, 5>;

constexpr Offsets kDayWords{{{"一昨日", -2}, {"昨日", -1}, {"今日", 0}, {"明日", 1}, {"明後日", 2}}};
constexpr Offsets kWeekWords{{{"先々週", -2}, {"先週", -1}, {"今週", 0}, {"来週", 1}, {"再来週", 2}}};
// The empty keys only fill the array up to the shared size of five; offsetOf refuses an empty
// word, so they cannot match.
constexpr Offsets kMonthWords{{{"先月", -1}, {"今月", 0}, {"来月", 1}, {"", 0}, {"", 0}}};
constexpr Offsets kYearWords{{{"去年", -1}, {"今年", 0}, {"来年", 1}, {"", 0}, {"", 0}}};
// Monday comes first, so an index here is also the number of days from the start of a week.
constexpr std::array<std::string_view, 7> kWeekdayCharacters{"月", "火", "水", "木", "金", "土", "日"};

std::optional<int> offsetOf(const Offsets& table, std::string_view word) {
  if (word.empty()) return std::nullopt;  // the padding of the shorter tables
  for (const auto& [key, offset] : table) {
    if (key == word) return offset;
  }
  return std::nullopt;
}

struct Patterns {
  GraphemePattern isoDate{"(\\d{4})-(\\d{2})-(\\d{2})"};
  // The weekday's place accepts any character; weekday() refuses those that are not in
  // kWeekdayCharacters.
  GraphemePattern weekday{"(先々週|先週|今週|来週|再来週)?の?(.)曜日?"};
  GraphemePattern monthEdge{"(先|今|来)?月(末|初)"};
  GraphemePattern weekend{"(先|今|来)?週末"};
  GraphemePattern countedOffset{"(\\d+)(日|週間|か月|ヶ月|カ月|ヵ月)(前|後)"};
  GraphemePattern monthDayKanji{"(\\d{1,2})月(\\d{1,2})日"};
  GraphemePattern monthDaySlash{"(\\d{1,2})\\/(\\d{1,2})"};
  GraphemePattern month{"(\\d{1,2})月"};
};

// Built on the first call and shared by later ones, so the patterns are not compiled again for
// each phrase.
const Patterns& patterns() {
  static const Patterns built;
  return built;
}

// Checks the range before narrowing, so an oversized number gives nullopt instead of wrapping to a
// believable year or day.
std::optional<int> asInt(std::optional<std::int64_t> value) {
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<std::int64_t> capturedNumber(const std::optional<std::string>& capture) {
  return capture ? readDecimal(*capture) : std::nullopt;
}

// A point of a range or a single date: the instant, and whether the text
// named a whole calendar day rather than an instant.
struct Point {
  Date date;
  bool isDay;
};

enum class Unit { day, week, month, year };

CalendarUnit calendarUnit(Unit unit) {
  switch (unit) {
    case Unit::day: return CalendarUnit::day;
    case Unit::week: return CalendarUnit::weekOfYear;
    case Unit::month: return CalendarUnit::month;
    case Unit::year: return CalendarUnit::year;
  }
  return CalendarUnit::day;
}

// Reads one prepared phrase against a fixed base. The calendar is held by reference and must
// outlive the reader.
class PeriodReader {
 public:
  PeriodReader(Date base, const Calendar& calendar) : base_(base), calendar_(calendar) {}

  std::optional<DateInterval> resolve(std::string_view text) const {
    // Text with ".." is settled here: a malformed range gives nullopt and is not tried as another
    // form.
    if (text.find("..") != std::string_view::npos) return range(text);
    if (auto r = pointDay(text)) return r;
    if (auto r = relativeWord(text)) return r;
    if (auto r = weekday(text)) return r;
    if (auto r = monthEdgeOrWeekend(text)) return r;
    if (auto r = countedOffset(text)) return r;
    return monthDay(text);
  }

 private:
  std::optional<DateInterval> dayOf(std::optional<Date> date) const {
    return date ? dayInterval(calendar_, *date) : std::nullopt;
  }

  std::optional<DateInterval> periodOf(Unit unit, Date date) const {
    switch (unit) {
      case Unit::day: return dayInterval(calendar_, date);
      case Unit::week: return weekInterval(calendar_, date);
      case Unit::month: return monthInterval(calendar_, date);
      case Unit::year: return yearInterval(calendar_, date);
    }
    return std::nullopt;
  }

  // Shifts the base first and then takes the whole period around the result. With Sunday 27
  // December 2026 as base, a week offset of 1 lands on 3 January 2027, so the interval runs from
  // Monday 28 December to Monday 4 January.
  std::optional<DateInterval> shiftedInterval(Unit unit, std::int64_t offset) const {
    const auto shifted = calendar_.adding(calendarUnit(unit), offset, base_);
    if (!shifted) return std::nullopt;
    return periodOf(unit, *shifted);
  }

  // That day's first instant, only when the calendar has the day: 30
  // February or month 13 is refused, never rolled into the next month.
  std::optional<Date> exactDate(std::int64_t year, std::int64_t month, std::int64_t day) const {
    const auto y = asInt(year), m = asInt(month), d = asInt(day);
    if (!y || !m || !d) return std::nullopt;
    const auto date = firstInstantOf(calendar_, *y, *m, *d);
    if (!date) return std::nullopt;
    // Reading the parts back exposes a date the calendar rolled over: if 30 February came back as
    // a day in March, the month would differ.
    const auto back = calendar_.components(*date);
    if (back.year != y || back.month != m || back.day != d) return std::nullopt;
    return date;
  }

  // The year for a date written without one: its latest occurrence at most
  // six months before the anchor, else its first one less than six months
  // after it.
  template <class Maker>
  std::optional<Date> nearestYearDate(Date anchor, Maker make) const {
    const auto year = calendar_.components(base_).year;
    if (!year) return std::nullopt;
    std::vector<Date> candidates;
    // Years are tried in rising order, which leaves the candidates sorted for the two loops below.
    // A year that lacks the date adds none, such as 29 February in a common year.
    for (int y = *year - 1; y <= *year + 1; ++y) {
      if (const auto date = make(y)) candidates.push_back(*date);
    }
    // Latest first, past or present only. With 10 January 2027 as anchor, 30 September 2026 is 3
    // months and 11 days back and is taken.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (*it > anchor) continue;
      const auto distance = monthsAndDaysBetween(calendar_, *it, anchor);
      // Exactly six months back still counts. From 30 September, 30 March of the same year is
      // accepted, but 29 March is six months and a day back, so the next year's is found by the
      // loop below.
      if (distance && (distance->months <= 5 || (distance->months == 6 && distance->days == 0))) return *it;
    }
    for (const Date candidate : candidates) {
      if (candidate <= anchor) continue;
      const auto distance = monthsAndDaysBetween(calendar_, anchor, candidate);
      if (distance && distance->months < 6) return candidate;
    }
    // Reached when no candidate is near enough or none exists: 29 February with a base in 2026
    // finds no such day in 2025, 2026 or 2027.
    return std::nullopt;
  }

  static std::int64_t prefixedOffset(const std::optional<std::string>& capture, std::string_view suffix,
                                     const Offsets& table) {
    // No prefix means the current period. Otherwise the suffix completes the table's key: "先" with
    // "月" gives "先月", which is -1.
    if (!capture) return 0;
    return offsetOf(table, *capture + std::string(suffix)).value_or(0);
  }

  std::optional<Point> point(std::string_view text) const {
    if (const auto m = patterns().isoDate.wholeMatch(text)) {
      const auto y = capturedNumber(m->groups[1]), mo = capturedNumber(m->groups[2]), d = capturedNumber(m->groups[3]);
      if (y && mo && d) {
        const auto date = exactDate(*y, *mo, *d);
        // A well-formed date the calendar refuses ends here and is not tried as a date-time.
        if (!date) return std::nullopt;
        return Point{*date, true};
      }
    }
    if (const auto instant = platform::parseInternetDateTime(text, false)) return Point{*instant, false};
    return std::nullopt;
  }

  std::optional<DateInterval> pointDay(std::string_view text) const {
    const auto p = point(text);
    // A date-time also stands for its whole day in the calendar's zone: 20:00 UTC on 1 September
    // is already 2 September in Tokyo.
    return p ? dayInterval(calendar_, p->date) : std::nullopt;
  }

  std::optional<DateInterval> range(std::string_view text) const {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
      const std::size_t at = text.find("..", from);
      if (at == std::string_view::npos) {
        pieces.push_back(text.substr(from));
        break;
      }
      pieces.push_back(text.substr(from, at - from));
      from = at + 2;
    }
    // Exactly one separator is allowed; "a..b..c" gives three pieces and is refused.
    if (pieces.size() != 2) return std::nullopt;
    const auto first = point(pieces[0]);
    const auto second = point(pieces[1]);
    if (!first || !second) return std::nullopt;
    std::optional<Date> start = first->date;
    if (first->isDay) start = calendar_.startOfDay(first->date);
    std::optional<Date> end = second->date;
    // A closing day is included in full, so a range up to 2026-09-30 ends at the first instant of
    // 1 October. A closing date-time is used as it stands.
    if (second->isDay) {
      const auto day = dayInterval(calendar_, second->date);
      end = day ? std::optional<Date>(day->end) : std::nullopt;
    }
    // Refuses reversed ranges and empty ones. The same day on both sides is still valid, as it
    // spans that day.
    if (!start || !end || !(*start < *end)) return std::nullopt;
    return DateInterval{*start, *end};
  }

  std::optional<DateInterval> relativeWord(std::string_view text) const {
    if (const auto o = offsetOf(kDayWords, text)) return shiftedInterval(Unit::day, *o);
    if (const auto o = offsetOf(kWeekWords, text)) return shiftedInterval(Unit::week, *o);
    if (const auto o = offsetOf(kMonthWords, text)) return shiftedInterval(Unit::month, *o);
    if (const auto o = offsetOf(kYearWords, text)) return shiftedInterval(Unit::year, *o);
    return std::nullopt;
  }

  std::optional<DateInterval> weekday(std::string_view text) const {
    const auto m = patterns().weekday.wholeMatch(text);
    if (!m) return std::nullopt;
    std::int64_t index = -1;
    for (std::size_t i = 0; i < kWeekdayCharacters.size(); ++i) {
      if (*m->groups[2] == kWeekdayCharacters[i]) index = static_cast<std::int64_t>(i);
    }
    if (index < 0) return std::nullopt;
    // Without a week word the current week is meant. For "来週の金曜日" and a base of 27 December 2026,
    // the week starts on Monday 28 December and index 4 gives Friday 1 January 2027.
    const std::int64_t offset = m->groups[1] ? offsetOf(kWeekWords, *m->groups[1]).value_or(0) : 0;
    const auto week = shiftedInterval(Unit::week, offset);
    if (!week) return std::nullopt;
    // Days are added through the calendar, not as a fixed number of seconds, because a day may be
    // shorter or longer where clocks change.
    const auto day = calendar_.adding(CalendarUnit::day, index, week->start);
    const auto next = calendar_.adding(CalendarUnit::day, index + 1, week->start);
    if (!day || !next) return std::nullopt;
    const auto start = calendar_.startOfDay(*day);
    const auto end = calendar_.startOfDay(*next);
    if (!start || !end) return std::nullopt;
    return DateInterval{*start, *end};
  }

  std::optional<DateInterval> monthEdgeOrWeekend(std::string_view text) const {
    if (const auto m = patterns().monthEdge.wholeMatch(text)) {
      const auto month = shiftedInterval(Unit::month, prefixedOffset(m->groups[1], "月", kMonthWords));
      if (!month) return std::nullopt;
      if (*m->groups[2] == "初") return dayInterval(calendar_, month->start);
      // The interval's end already belongs to the next month, so one day back from it is the last
      // day: 1 October gives 30 September.
      const auto lastDay = calendar_.adding(CalendarUnit::day, -1, month->end);
      return dayInterval(calendar_, lastDay.value_or(month->start));
    }
    if (const auto m = patterns().weekend.wholeMatch(text)) {
      const auto week = shiftedInterval(Unit::week, prefixedOffset(m->groups[1], "週", kWeekWords));
      if (!week) return std::nullopt;
      // Five and seven days after Monday are Saturday and the next Monday, so both weekend days
      // form one interval.
      const auto saturday = calendar_.adding(CalendarUnit::day, 5, week->start);
      const auto monday = calendar_.adding(CalendarUnit::day, 7, week->start);
      if (!saturday || !monday) return std::nullopt;
      const auto start = calendar_.startOfDay(*saturday);
      const auto end = calendar_.startOfDay(*monday);
      if (!start || !end) return std::nullopt;
      return DateInterval{*start, *end};
    }
    return std::nullopt;
  }

  std::optional<DateInterval> countedOffset(std::string_view text) const {
    const auto m = patterns().countedOffset.wholeMatch(text);
    if (!m) return std::nullopt;
    const auto n = capturedNumber(m->groups[1]);
    // A count of zero is refused. Being at least 1, the count can also be negated below without
    // overflow.
    if (!n || *n < 1) return std::nullopt;
    const std::string& word = *m->groups[2];
    // The unit only sets the size of the step; the result is a single day, so "2週間前" is the day
    // two weeks ago, not a week. The four spellings of the month counter all end in the last
    // branch.
    const Unit unit = word == "日" ? Unit::day : word == "週間" ? Unit::week : Unit::month;
    const std::int64_t count = *m->groups[3] == "前" ? -*n : *n;
    // The calendar refuses amounts and results out of its range, so a huge
    // count gives no day rather than a wrapped one.
    return dayOf(calendar_.adding(calendarUnit(unit), count, base_));
  }

  std::optional<DateInterval> monthDay(std::string_view text) const {
    auto m = patterns().monthDayKanji.wholeMatch(text);
    // Both patterns capture month and then day, so either match is read the same way.
    if (!m) m = patterns().monthDaySlash.wholeMatch(text);
    if (m) {
      const auto month = capturedNumber(m->groups[1]), day = capturedNumber(m->groups[2]);
      if (month && day) {
        // Candidates are starts of days, so the anchor is one too; the distance then does not
        // depend on the hour of the base.
        const auto anchor = calendar_.startOfDay(base_);
        if (!anchor) return std::nullopt;
        return dayOf(nearestYearDate(*anchor, [&](int y) { return exactDate(y, *month, *day); }));
      }
    }
    const auto only = patterns().month.wholeMatch(text);
    if (!only) return std::nullopt;
    const auto month = capturedNumber(only->groups[1]);
    if (!month) return std::nullopt;
    const auto current = monthInterval(calendar_, base_);
    // Measuring from the start of the month puts the current month at distance zero. For "12月" in
    // June 2026, 1 December 2025 is exactly six months before 1 June, so the past December is
    // chosen.
    const Date anchor = current ? current->start : base_;
    const auto date = nearestYearDate(anchor, [&](int y) { return exactDate(y, *month, 1); });
    return date ? monthInterval(calendar_, *date) : std::nullopt;
  }

  Date base_;
  const Calendar& calendar_;
};

}  // namespace

std::optional<DateInterval> TimeExpression::Resolver::resolve(std::string_view text, Date base,
                                                              const platform::Calendar& calendar) {
  // NaN and infinities are stopped before any calendar arithmetic.
  if (!std::isfinite(base)) return std::nullopt;
  // NFKC turns full-width digits and the ideographic space into their ASCII forms, so this must
  // come before both trimming and matching.
  const std::string normalised = platform::nfkc(text);
  std::string prepared(platform::trimmedWhiteSpace(normalised));
  if (prepared.empty()) return std::nullopt;
  if (auto english = rewriteEnglishDatePhrase(prepared)) prepared = std::move(*english);
  return PeriodReader(base, calendar).resolve(prepared);
}

}  // namespace nuvaro::core
