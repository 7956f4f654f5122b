// Events said in a conversation (decisions, plans, facts) with the people,
// companies and projects they name: the model's drafts, the grounded events
// of one enrichment, the stored form and the corrections of replace links.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intelligence/date_interval.h"
#include "core/intelligence/dropped_counts.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class EventKind { decision, plan, fact };

inline constexpr platform::RawValueTable<EventKind, 3> kEventKindRawValues{{
    {EventKind::decision, "decision"},
    {EventKind::plan, "plan"},
    {EventKind::fact, "fact"},
}};

// Every case, in order.
inline constexpr std::array<EventKind, 3> kAllEventKinds{EventKind::decision, EventKind::plan, EventKind::fact};

enum class EntityKind { person, company, project };

inline constexpr platform::RawValueTable<EntityKind, 3> kEntityKindRawValues{{
    {EntityKind::person, "person"},
    {EntityKind::company, "company"},
    {EntityKind::project, "project"},
}};

inline constexpr std::array<EntityKind, 3> kAllEntityKinds{EntityKind::person, EntityKind::company, EntityKind::project};

// "decision", "plan", "fact" / "person", "company", "project".
std::string_view rawValue(EventKind kind);
std::string_view rawValue(EntityKind kind);

// The case whose raw text is exactly `text` (letter case included); none for
// any other text.
std::optional<EventKind> eventKindFromRawValue(std::string_view text);
std::optional<EntityKind> entityKindFromRawValue(std::string_view text);

// One named entity of an event; `name` is trimmed and occurs in the
// transcript.
struct EventEntity {
  EntityKind kind = EntityKind::person;
  std::string name;
  bool operator==(const EventEntity&) const = default;
};

// A grounded event of one enrichment, not yet stored.
struct Event {
  std::string text;  // cleaned, at most 200 characters
  EventKind kind = EventKind::fact;
  Date saidAt = 0;                     // earliest start of its supporting segments
  std::optional<DateInterval> target;  // the period it is about, when one resolved
  std::vector<EventEntity> entities;   // at most 5
  std::vector<std::string> segmentIDs;  // 1 to 3, in ascending line order
  bool operator==(const Event&) const = default;
};

// An event as the store keeps it.
struct SavedEvent {
  std::string id;  // a UUID string given by the store
  std::string sessionID;
  std::string text;
  EventKind kind = EventKind::fact;
  Date saidAt = 0;
  std::vector<EventEntity> entities;
  std::optional<std::string> supersedes;  // the older event this one replaces
  bool operator==(const SavedEvent&) const = default;

  // True when this event comes first: an earlier `saidAt`, or at equal times
  // the smaller id in text order.
  bool isBefore(const SavedEvent& other) const;
};

// One correction of a replace link: `eventID`'s `supersedes` becomes
// `supersedes` (none: it replaces nothing).
struct SupersedeChange {
  std::string eventID;
  std::optional<std::string> supersedes;
  bool operator==(const SupersedeChange&) const = default;
};

// An event as the language model proposed it, not yet validated.
struct EventDraft {
  std::string text;
  std::string kind;                     // meant to be an EventKind raw text
  std::vector<std::int64_t> lineNumbers;  // 1-based lines of the grounding's segments
  std::string when;                     // the period it is about, or empty
  std::vector<std::string> people;
  std::vector<std::string> companies;
  std::vector<std::string> projects;
  bool operator==(const EventDraft&) const = default;

  // The usable entities, at most 5, in the order people, companies,
  // projects: each name trimmed, 2 to 40 characters and occurring in
  // `transcript`. Each unusable name adds 1 to `dropped.unusableName`;
  // repeats of a taken entity and entities past the fifth are dropped
  // without counting. (Defined with the event grounding.)
  std::vector<EventEntity> entities(std::string_view transcript, DroppedCounts& dropped) const;
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::EventKind> {
  std::size_t operator()(nuvaro::core::EventKind kind) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(kind));
  }
};

template <>
struct std::hash<nuvaro::core::EntityKind> {
  std::size_t operator()(nuvaro::core::EntityKind kind) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(kind));
  }
};

// The kind's raw text, then the name.
template <>
struct std::hash<nuvaro::core::EventEntity> {
  std::size_t operator()(const nuvaro::core::EventEntity& entity) const noexcept;
};
