// The search query language: a typed line of words turned into plain search
// terms and dismissable filter chips (a date, morning or afternoon, the user
// as speaker, an application, a counterpart).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/capture/segment.h"
#include "core/intelligence/date_interval.h"
#include "core/intelligence/search_query.h"
#include "core/intelligence/time_of_day.h"
#include "core/localization/nuvaro_language.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

// A filter a chip stands for.
struct QueryFilter {
  enum class Kind { date, time, app, speaker, counterpart };

  struct DateRange {
    DateInterval interval;
    bool operator==(const DateRange&) const = default;
  };
  struct Time {
    TimeOfDay timeOfDay = TimeOfDay::morning;
    bool operator==(const Time&) const = default;
  };
  struct App {
    std::string name;  // the canonical application name
    bool operator==(const App&) const = default;
  };
  struct Speaker {
    SpeakerRole role = SpeakerRole::user;
    bool operator==(const Speaker&) const = default;
  };
  struct Counterpart {
    std::string name;  // as the context spells it
    bool operator==(const Counterpart&) const = default;
  };

  // The alternatives are in the order of `Kind`.
  std::variant<DateRange, Time, App, Speaker, Counterpart> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const QueryFilter&) const = default;
};

// A localised text: the string-table key (the Japanese source text, with
// "%@" where the argument goes) and its argument.
struct LocalizedLabel {
  std::string key;
  std::optional<std::string> argument;
  bool operator==(const LocalizedLabel&) const = default;

  // The label in `language`, with the argument put in.
  std::string text(NuvaroLanguage language = NuvaroLanguage::ja) const;
};

struct QueryChip {
  std::string word;  // the token as typed (the words of a phrase joined by one space)
  LocalizedLabel label;
  QueryFilter filter;
  bool operator==(const QueryChip&) const = default;
};

struct ParseContext {
  Date now = 0;
  platform::Calendar calendar = platform::Calendar::utc();
  std::vector<std::string> counterparts;  // known counterpart names, in the caller's order
};

struct ParsedQuery {
  std::vector<std::string> terms;  // in the order of the line
  std::vector<QueryChip> chips;    // in the order of the line
  std::set<std::string> dismissed;  // dismissed words still present as tokens
  bool operator==(const ParsedQuery&) const = default;

  // No terms, no chips, nothing dismissed.
  static const ParsedQuery& empty();

  // A copy with the chip dismissed: its words appended to the terms (a
  // counterpart chip's words one by one), every equal chip removed, and its
  // word added to `dismissed` for the next parse of the line.
  ParsedQuery dismissing(const QueryChip& chip) const;
};

struct QueryParser {
  using FilterKind = QueryFilter::Kind;
  // Counterpart key → the name it came from (the first of equal keys wins).
  using CounterpartMap = std::map<std::string, std::string, std::less<>>;

  // The terms and chips of a typed line. `dismissed` holds the words that
  // must not become chips (the `dismissed` of an earlier parse), matched
  // case-sensitively against the tokens as canonically equivalent texts. At
  // most one chip of each kind survives: that of the last token of its kind.
  static ParsedQuery parse(std::string_view text, const std::set<std::string>& dismissed, const ParseContext& context);

  // The tokens of a line's words: runs of words that form a two-word keyword
  // ("this week") or a known counterpart's key become one token, longest run
  // first; other words stay single.
  static std::vector<std::string> joinPhrases(std::span<const std::string> words, const CounterpartMap& counterparts);

  // The chip a token makes, by the first test it passes: a date word, morning,
  // afternoon, the user as speaker, an application name, a counterpart.
  static std::optional<QueryChip> chip(std::string_view token, const CounterpartMap& counterparts,
                                       const ParseContext& context);

  // The interval of "今日", "昨日", "今週" or "先週" (weeks Monday to Monday,
  // in the context's calendar); none for any other word or when the calendar
  // cannot compute it.
  static std::optional<DateInterval> dateInterval(std::string_view text, const ParseContext& context);

  // The counterpart key of a name: its white-space separated pieces joined
  // by one space, lower-cased, in NFC.
  static std::string counterpartKey(std::string_view name);

  // The map of the names' keys.
  static CounterpartMap counterpartMap(std::span<const std::string> names);
};

// The search a parsed line asks for: its terms, one field per chip (later
// chips of a kind replace earlier ones), `calendar`, in whose zone each
// segment's time of day is judged at its own start, and the caller's limit.
// `secondsFromGMT` stays 0: only a query without a calendar uses it.
SearchQuery makeSearchQuery(const ParsedQuery& parsed, const platform::Calendar& calendar, std::int64_t limit);
// The same, with `secondsFromGMT` the calendar's offset from GMT at `now`.
SearchQuery makeSearchQuery(const ParsedQuery& parsed, const platform::Calendar& calendar, Date now, std::int64_t limit);

}  // namespace nuvaro::core
