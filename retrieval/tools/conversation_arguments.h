// The inputs of the conversation tools: four raw-text enumerations and one
// argument record per tool. Records store what their builder gives; the
// tools apply their own checks and bounds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/intelligence/action_item.h"
#include "core/intelligence/events.h"
#include "platform/text/raw_values.h"

namespace nuvaro::retrieval {

// Whose voice a segment is in, as the tools show it.
enum class ToolSpeaker {
  user,    // "self": the user's own voice
  remote,  // "remote": anyone else
};

// How search hits are ordered.
enum class SearchOrder {
  time,       // newest first, paged with a cursor
  relevance,  // best first, one page
};

// A part of a session that getSession can return.
enum class SessionPart { summary, actionItems, events, segments };

// Which date of an event a period filter applies to.
enum class EventDateBasis {
  said,    // the date it was said
  target,  // the dates it refers to
};

inline constexpr platform::RawValueTable<ToolSpeaker, 2> kToolSpeakerRawValues{{
    {ToolSpeaker::user, "self"},
    {ToolSpeaker::remote, "remote"},
}};
inline constexpr platform::RawValueTable<SearchOrder, 2> kSearchOrderRawValues{{
    {SearchOrder::time, "time"},
    {SearchOrder::relevance, "relevance"},
}};
inline constexpr platform::RawValueTable<SessionPart, 4> kSessionPartRawValues{{
    {SessionPart::summary, "summary"},
    {SessionPart::actionItems, "actionItems"},
    {SessionPart::events, "events"},
    {SessionPart::segments, "segments"},
}};
inline constexpr platform::RawValueTable<EventDateBasis, 2> kEventDateBasisRawValues{{
    {EventDateBasis::said, "said"},
    {EventDateBasis::target, "target"},
}};

// In JSON a case is its raw text as one string: core::rawValueJson and
// core::rawValueFromJson (core/common/raw_value_json.h) with the tables
// above write and strictly read that form.

// Every session part, in declared order.
inline constexpr std::array<SessionPart, 4> kAllSessionParts{SessionPart::summary, SessionPart::actionItems,
                                                             SessionPart::events, SessionPart::segments};

std::string_view rawValue(ToolSpeaker value);
std::string_view rawValue(SearchOrder value);
std::string_view rawValue(SessionPart value);
std::string_view rawValue(EventDateBasis value);

// The case whose raw text is exactly `text` (letter case and spaces
// counted); none for any other text, the case name `user` included.
std::optional<ToolSpeaker> toolSpeakerFromRawValue(std::string_view text);
std::optional<SearchOrder> searchOrderFromRawValue(std::string_view text);
std::optional<SessionPart> sessionPartFromRawValue(std::string_view text);
std::optional<EventDateBasis> eventDateBasisFromRawValue(std::string_view text);

// The input of `search`.
struct SearchArguments {
  std::vector<std::string> terms{};
  std::optional<std::string> period{};
  std::optional<std::string> app{};
  std::optional<ToolSpeaker> speaker{};
  std::optional<std::string> counterpart{};
  std::optional<std::string> sessionID{};
  std::optional<std::string> speakerName{};
  SearchOrder order = SearchOrder::time;
  std::int64_t limit = 0;
  std::optional<std::string> cursor{};
  bool operator==(const SearchArguments&) const = default;
};

// The three inputs of `getContext` as one record.
struct ContextArguments {
  std::string segmentID{};
  std::int64_t before = 0;
  std::int64_t after = 0;
  bool operator==(const ContextArguments&) const = default;
};

// The input of `getSession`.
struct SessionArguments {
  std::string sessionID{};
  std::set<SessionPart> include{};
  std::optional<std::string> cursor{};
  bool operator==(const SessionArguments&) const = default;
};

// The input of `listSessions`.
struct SessionListArguments {
  std::optional<std::string> period{};
  std::optional<std::string> counterpart{};
  std::optional<std::string> topic{};
  std::optional<std::string> app{};
  std::optional<std::string> cursor{};
  bool operator==(const SessionListArguments&) const = default;
};

// The input of `listActionItems`.
struct ActionItemArguments {
  std::optional<core::ActionStatus> status{};
  std::optional<core::ActionOwner> owner{};
  std::optional<std::string> period{};
  std::optional<std::string> counterpart{};
  std::optional<std::string> cursor{};
  bool operator==(const ActionItemArguments&) const = default;
};

// The input of `listEvents`.
struct EventArguments {
  std::optional<std::string> name{};
  std::optional<core::EntityKind> entityKind{};
  std::optional<core::EventKind> kind{};
  std::optional<std::string> period{};
  EventDateBasis periodOf = EventDateBasis::said;
  std::optional<std::string> term{};
  bool includeSuperseded = false;
  std::optional<std::string> cursor{};
  bool operator==(const EventArguments&) const = default;
};

// The input of `count`: the filters of a search, without order or paging.
struct CountArguments {
  std::vector<std::string> terms{};
  std::optional<std::string> period{};
  std::optional<std::string> app{};
  std::optional<ToolSpeaker> speaker{};
  std::optional<std::string> counterpart{};
  std::optional<std::string> sessionID{};
  std::optional<std::string> speakerName{};
  bool operator==(const CountArguments&) const = default;
};

}  // namespace nuvaro::retrieval

template <>
struct std::hash<nuvaro::retrieval::ToolSpeaker> {
  std::size_t operator()(nuvaro::retrieval::ToolSpeaker value) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::retrieval::rawValue(value));
  }
};
template <>
struct std::hash<nuvaro::retrieval::SearchOrder> {
  std::size_t operator()(nuvaro::retrieval::SearchOrder value) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::retrieval::rawValue(value));
  }
};
template <>
struct std::hash<nuvaro::retrieval::SessionPart> {
  std::size_t operator()(nuvaro::retrieval::SessionPart value) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::retrieval::rawValue(value));
  }
};
template <>
struct std::hash<nuvaro::retrieval::EventDateBasis> {
  std::size_t operator()(nuvaro::retrieval::EventDateBasis value) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::retrieval::rawValue(value));
  }
};
