/*
 * Turns a typed line into search terms and filter chips, and those into a search query. parse()
 * splits the line at white space, lets joinPhrases() merge multi-word phrases, asks chip() about
 * each token that was not dismissed, and keeps the last chip of a kind while the other tokens
 * become terms. dismissing() edits a parsed result at once and records the word, which the caller
 * hands back to the next parse() so that the chip does not return. makeSearchQuery() then copies
 * terms and filters into the query's fields. Apart from constants there is no shared state.
 */
#include "core/intelligence/query_language.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/localization/localized_template.h"
#include "core/intelligence/calendar_periods.h"
#include "core/localization/localized_text.h"
#include "platform/text/case_mapping.h"
#include "platform/text/normalization.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

using platform::CalendarUnit;

// Keys must be lower-case, since keyword() lower-cases the typed text before comparing. A key of
// more than two words would also need the starting length in joinPhrases() raised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kKeywords{{
    {"today", "今日"},
    {"yesterday", "昨日"},
    {"this week", "今週"},
    {"last week", "先週"},
    {"morning", "午前"},
    {"afternoon", "午後"},
    {"i", "自分が"},
    {"my", "自分の"},
}};

// The spelling here is the one that goes into the label and the filter, so "zoom" typed in lower
// case searches for "Zoom".
constexpr std::array<std::string_view, 6> kAppNames{"Zoom", "YouTube", "Meet", "Slack", "Chrome", "Safari"};

constexpr std::string_view kDateLabel = "期間: %@";
constexpr std::string_view kMorningLabel = "時間帯: 午前";
constexpr std::string_view kAfternoonLabel = "時間帯: 午後";
constexpr std::string_view kSpeakerLabel = "話者: 自分";
constexpr std::string_view kAppLabel = "アプリ: %@";
constexpr std::string_view kCounterpartLabel = "相手: %@";

// Knows the English forms alone. For "今日" it returns none, and chip() then goes on with the token
// itself, so both languages meet the same tests.
std::optional<std::string_view> keyword(std::string_view text) {
  const std::string lower = platform::lowercased(text);
  for (const auto& [key, word] : kKeywords) {
    if (key == lower) return word;
  }
  return std::nullopt;
}

// The pieces of the text between white-space characters, empty ones dropped.
std::vector<std::string> whiteSpaceWords(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = platform::decodeScalar(text, i);
    if (decoded.valid && platform::isWhiteSpace(decoded.scalar)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word
      // starts.
      current.clear();
    } else {
      // Bytes that do not decode stay in the word instead of splitting it.
      current.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Splitting at U+0020 is enough for the tokens and keys passed here, because joined() put one such
// space between their words.
std::vector<std::string> spaceWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t from = 0;
  // The last word sets `from` to size + 1, which ends the loop: for "a b" it goes 0, 2, 4.
  while (from <= text.size()) {
    const std::size_t at = std::min(text.find(' ', from), text.size());
    if (at > from) words.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
  return words;
}

std::string joined(std::span<const std::string> words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

std::size_t wordCount(std::string_view key) { return spaceWords(key).size(); }

}  // namespace

std::string LocalizedLabel::text(NuvaroLanguage language) const {
  if (!argument) return std::string(localized(key, language));
  return localizedFormat(key, *argument, language);
}

const ParsedQuery& ParsedQuery::empty() {
  static const ParsedQuery value;
  return value;
}

// Works on a copy, so `chip` may refer to an element of this query's own list. The words go to the
// end of the terms here; the next parse puts them back in line order.
ParsedQuery ParsedQuery::dismissing(const QueryChip& chip) const {
  ParsedQuery result = *this;
  // A counterpart "田中 太郎" gives two terms, while a phrase such as "this week" stays one. parse()
  // splits in the same way, so both routes yield the same terms.
  if (chip.filter.kind() == QueryFilter::Kind::counterpart) {
    for (std::string& word : spaceWords(chip.word)) result.terms.push_back(std::move(word));
  } else {
    result.terms.push_back(chip.word);
  }
  std::erase(result.chips, chip);
  result.dismissed.insert(chip.word);
  return result;
}

std::string QueryParser::counterpartKey(std::string_view name) {
  // In NFC, so that a name typed with combining marks finds the same key.
  return platform::nfc(platform::lowercased(joined(whiteSpaceWords(name))));
}

QueryParser::CounterpartMap QueryParser::counterpartMap(std::span<const std::string> names) {
  CounterpartMap map;
  // try_emplace leaves an existing entry alone: with "Sato" before "SATO", the key "sato" keeps
  // the spelling "Sato".
  for (const std::string& name : names) map.try_emplace(counterpartKey(name), name);
  return map;
}

// Takes the Japanese words alone; chip() maps "today" to "今日" before calling.
std::optional<DateInterval> QueryParser::dateInterval(std::string_view text, const ParseContext& context) {
  const platform::Calendar& calendar = context.calendar;
  const std::string word = platform::nfc(text);
  if (word == "今日") return dayInterval(calendar, context.now);
  if (word == "今週") return weekInterval(calendar, context.now);
  if (word == "昨日") {
    // When the calendar cannot take the step there is no interval, and chip() goes on to its later
    // tests, so the word may end as a plain term.
    const auto yesterday = calendar.adding(CalendarUnit::day, -1, context.now);
    return yesterday ? dayInterval(calendar, *yesterday) : std::nullopt;
  }
  if (word == "先週") {
    const auto lastWeek = calendar.adding(CalendarUnit::weekOfYear, -1, context.now);
    return lastWeek ? weekInterval(calendar, *lastWeek) : std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> QueryParser::joinPhrases(std::span<const std::string> words,
                                                  const CounterpartMap& counterparts) {
  // Starts at 2 for the two-word keywords, even when no counterpart name has more than one word.
  std::size_t longest = 2;
  for (const auto& entry : counterparts) longest = std::max(longest, wordCount(entry.first));
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::size_t remaining = words.size() - i;
    std::size_t taken = 1;
    if (remaining >= 2) {
      // Longest first, so that "田中 太郎" is not cut short by a known "田中". With `longest` 3, "last
      // week Sato" fails as three words, matches as "last week", and leaves "Sato" for the next
      // round.
      for (std::size_t length = std::min(longest, remaining); length >= 2; --length) {
        const std::string run = joined(words.subspan(i, length));
        if (keyword(run) || counterparts.contains(counterpartKey(run))) {
          taken = length;
          break;
        }
      }
    }
    tokens.push_back(taken == 1 ? words[i] : joined(words.subspan(i, taken)));
    i += taken;
  }
  return tokens;
}

std::optional<QueryChip> QueryParser::chip(std::string_view token, const CounterpartMap& counterparts,
                                           const ParseContext& context) {
  const std::string word(token);
  // Compared in NFC: "自分が" typed with a combining voiced mark is the same word.
  const std::string mapped = platform::nfc(keyword(token).value_or(token));
  // The label shows the word as typed, not the mapped one: "today" stays "today" in the chip.
  if (const auto interval = dateInterval(mapped, context)) {
    return QueryChip{word, {std::string(kDateLabel), word}, {QueryFilter::DateRange{*interval}}};
  }
  if (mapped == "午前") return QueryChip{word, {std::string(kMorningLabel), {}}, {QueryFilter::Time{TimeOfDay::morning}}};
  if (mapped == "午後") {
    return QueryChip{word, {std::string(kAfternoonLabel), {}}, {QueryFilter::Time{TimeOfDay::afternoon}}};
  }
  if (mapped == "自分が" || mapped == "自分の") {
    return QueryChip{word, {std::string(kSpeakerLabel), {}}, {QueryFilter::Speaker{SpeakerRole::user}}};
  }
  const std::string lowerToken = platform::lowercased(token);
  for (const std::string_view app : kAppNames) {
    if (platform::lowercased(app) == lowerToken) {
      return QueryChip{word, {std::string(kAppLabel), std::string(app)}, {QueryFilter::App{std::string(app)}}};
    }
  }
  // Comes last, so a counterpart whose name is also a keyword or an application gets that other
  // chip.
  if (const auto it = counterparts.find(counterpartKey(token)); it != counterparts.end()) {
    return QueryChip{word, {std::string(kCounterpartLabel), it->second}, {QueryFilter::Counterpart{it->second}}};
  }
  return std::nullopt;
}

ParsedQuery QueryParser::parse(std::string_view text, const std::set<std::string>& dismissed,
                               const ParseContext& context) {
  const CounterpartMap counterparts = counterpartMap(context.counterparts);
  const std::vector<std::string> tokens = joinPhrases(whiteSpaceWords(text), counterparts);
  // Dismissed words and tokens are compared as canonically equivalent texts.
  std::set<std::string> tokenForms;
  for (const std::string& token : tokens) tokenForms.insert(platform::nfc(token));
  std::set<std::string> dismissedForms;
  for (const std::string& word : dismissed) dismissedForms.insert(platform::nfc(word));

  std::vector<std::optional<QueryChip>> chips;
  chips.reserve(tokens.size());
  // One slot per QueryFilter::Kind, indexed by its value; a new kind needs a larger array.
  std::array<std::optional<std::size_t>, 5> lastOfKind;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const bool isDismissed = dismissedForms.contains(platform::nfc(tokens[i]));
    // A dismissed token gets an empty slot, which keeps `chips` and `tokens` aligned by index. It
    // also leaves `lastOfKind` alone: in "today yesterday" with "yesterday" dismissed, "today"
    // gets the date chip.
    chips.push_back(isDismissed ? std::nullopt : chip(tokens[i], counterparts, context));
    if (chips.back()) lastOfKind[static_cast<std::size_t>(chips.back()->filter.kind())] = i;
  }

  ParsedQuery result;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Needs the finished `lastOfKind`, hence the second loop. In "this week last week" the slot
    // for dates holds 1, so token 0 falls through and becomes the term "this week".
    if (chips[i] && lastOfKind[static_cast<std::size_t>(chips[i]->filter.kind())] == i) {
      result.chips.push_back(std::move(*chips[i]));
    } else if (counterparts.contains(counterpartKey(tokens[i]))) {
      for (std::string& word : spaceWords(tokens[i])) result.terms.push_back(std::move(word));
    } else {
      result.terms.push_back(tokens[i]);
    }
  }
  // Words no longer in the line are dropped, so one that is deleted and later typed again can
  // become a chip. The caller's spelling is kept, not the NFC form.
  for (const std::string& word : dismissed) {
    if (tokenForms.contains(platform::nfc(word))) result.dismissed.insert(word);
  }
  return result;
}

SearchQuery makeSearchQuery(const ParsedQuery& parsed, const platform::Calendar& calendar, std::int64_t limit) {
  SearchQuery query;
  query.terms = parsed.terms;
  for (const QueryChip& chip : parsed.chips) {
    // Fields without a chip keep the defaults of SearchQuery. A new filter type would match none
    // of these tests and set nothing, so it needs its own line here.
    std::visit(
        [&](const auto& filter) {
          using F = std::decay_t<decltype(filter)>;
          if constexpr (std::is_same_v<F, QueryFilter::DateRange>) query.interval = filter.interval;
          if constexpr (std::is_same_v<F, QueryFilter::Time>) query.timeOfDay = filter.timeOfDay;
          if constexpr (std::is_same_v<F, QueryFilter::App>) query.appName = filter.name;
          if constexpr (std::is_same_v<F, QueryFilter::Speaker>) query.speakerRole = filter.role;
          if constexpr (std::is_same_v<F, QueryFilter::Counterpart>) query.counterpart = filter.name;
        },
        chip.filter.value);
  }
  query.calendar = calendar;
  query.limit = limit;
  return query;
}

SearchQuery makeSearchQuery(const ParsedQuery& parsed, const platform::Calendar& calendar, Date now, std::int64_t limit) {
  SearchQuery query = makeSearchQuery(parsed, calendar, limit);
  // One fixed offset for the whole query: 9 × 3600 = 32400 for a calendar in Japan time.
  query.secondsFromGMT = calendar.secondsFromGMT(now);
  return query;
}

}  // namespace nuvaro::core
