// Sessions: a run of segments taken as one conversation or listening period,
// the per-speaker records it carries, the sessionizer's decision for a
// segment, and the pure operations on a session's speakers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/segment.h"
#include "core/capture/session_kind.h"
#include "core/localization/nuvaro_language.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// The name shown for one speaker key.
struct SpeakerNameShown {
  // Where the name came from; compared by case, converted by raw text.
  enum class Source {
    user,          // the user set it
    introduction,  // the speaker introduced themselves by it
    reference,     // others addressed the speaker by it
    voice,         // the voice matched a remembered voice of that name
  };

  std::string name;
  Source source = Source::user;
  std::optional<std::string> evidenceSegmentID;  // the segment the name was found in
  bool operator==(const SpeakerNameShown&) const = default;
};

inline constexpr platform::RawValueTable<SpeakerNameShown::Source, 4> kSpeakerNameSourceRawValues{{
    {SpeakerNameShown::Source::user, "user"},
    {SpeakerNameShown::Source::introduction, "introduction"},
    {SpeakerNameShown::Source::reference, "reference"},
    {SpeakerNameShown::Source::voice, "voice"},
}};

// The remembered-voice state of one speaker key.
struct RememberedVoiceMark {
  // Where the user stands on the match; compared by case, converted by raw text.
  enum class State {
    ask,       // the user is to be asked
    declined,  // the user declined the match
  };

  std::optional<std::string> voiceID;  // the remembered voice matched
  std::optional<State> state;
  bool operator==(const RememberedVoiceMark&) const = default;
};

inline constexpr platform::RawValueTable<RememberedVoiceMark::State, 2> kRememberedVoiceStateRawValues{{
    {RememberedVoiceMark::State::ask, "ask"},
    {RememberedVoiceMark::State::declined, "declined"},
}};

std::string_view rawValue(SpeakerNameShown::Source source);
std::string_view rawValue(RememberedVoiceMark::State state);
// The case whose raw text is exactly `text`; none for any other text.
std::optional<SpeakerNameShown::Source> speakerNameSourceFromRawValue(std::string_view text);
std::optional<RememberedVoiceMark::State> rememberedVoiceStateFromRawValue(std::string_view text);

// What the sessionizer decided for a segment: it belongs to the open session,
// or it starts a new one. Equal when the case and the session id are equal.
struct SessionDecision {
  enum class Case { continueCurrent, startNew };

  Case kind = Case::continueCurrent;
  std::string sessionID;

  static SessionDecision continueCurrent(std::string sessionID) { return {Case::continueCurrent, std::move(sessionID)}; }
  static SessionDecision startNew(std::string sessionID) { return {Case::startNew, std::move(sessionID)}; }
  bool operator==(const SessionDecision&) const = default;
};

// Speaker keys and the maps keyed by them; `std::less<>` lets callers look
// keys up by std::string_view.
using SpeakerKeySet = std::set<std::string, std::less<>>;
using SpeakerNameMap = std::map<std::string, SpeakerNameShown, std::less<>>;
using SpeakerMergeMap = std::map<std::string, std::string, std::less<>>;
using RememberedVoiceMap = std::map<std::string, RememberedVoiceMark, std::less<>>;

// One session. Equality compares all sixteen fields (sets as sets, maps as
// maps, topics in order). The operations below never change the session:
// edits return an edited copy.
struct Session {
  std::string id;
  platform::Date startedAt = 0;
  platform::Date endedAt = 0;
  std::optional<AppIdentity> primaryApp;
  std::int64_t segmentCount = 0;
  std::set<SpeakerRole> speakerRoles;
  SpeakerKeySet speakerKeys;
  SpeakerNameMap speakerNames;
  SpeakerMergeMap mergedSpeakerKeys;  // merged key → the key it was merged into
  RememberedVoiceMap rememberedVoices;
  std::optional<std::string> firstWindowTitle;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> counterpart;
  bool hasEnrichmentFailed = false;
  std::vector<std::string> topics;

  bool operator==(const Session&) const = default;

  // The key `key` was merged into, or `key` itself. One step only: a key
  // merged into a merged key resolves to the middle key.
  std::string canonicalSpeakerKey(std::string_view key) const;

  // True when some key of `speakerKeys` (not of the maps) is numbered.
  bool hasNumberedRemoteSpeakers() const;

  // The default label of the canonical key.
  std::string defaultSpeakerLabel(std::string_view key) const;

  // The shown name of the canonical key when it has one, else the default
  // label of the canonical key (which resolves the merge map once more).
  std::string speakerLabel(std::string_view key) const;

  // speakerLabel of the segment's key (speakerKeyOrRoleName).
  std::string segmentSpeakerLabel(const Segment& segment) const;

  // The localized forms of the three labels above; a shown name is the same
  // in every language.
  std::string localizedDefaultSpeakerLabel(std::string_view key, NuvaroLanguage language = NuvaroLanguage::ja) const;
  std::string localizedSpeakerLabel(std::string_view key, NuvaroLanguage language = NuvaroLanguage::ja) const;
  std::string localizedSegmentSpeakerLabel(const Segment& segment, NuvaroLanguage language = NuvaroLanguage::ja) const;

  // The number of speakers: the distinct canonical keys ("remote" left out
  // when numbered keys exist), or, without keys, the number of sides among
  // the roles (user; remote or unknown).
  std::int64_t speakerCount() const;

  // The keys merged into exactly `key` (not canonicalised), by ascending
  // number, keys without a number first.
  std::vector<std::string> keysMergedInto(std::string_view key) const;

  // The numbered, unmerged keys that `key` may be merged into, named keys
  // first, then by number. Empty unless `key` is numbered, not merged, and
  // nothing was merged into it.
  std::vector<std::string> mergeTargets(std::string_view key) const;

  // A copy with the user's name for `key` (white space and line breaks,
  // U+3000 among them, trimmed at both ends; see white_space.h), or without a
  // name when the trimmed name is empty or absent. The key is used as passed.
  Session renamingSpeaker(std::string_view key, const std::optional<std::string>& name) const;

  // A copy in which `key` is merged into `target`, or unmerged when the
  // target is absent. Nothing is checked.
  Session mergingSpeaker(std::string_view key, const std::optional<std::string>& target) const;

  // A copy without any speaker merges.
  Session withoutSpeakerMerges() const;

  // The kind that the session's speaker roles make.
  SessionKind kind() const;

  // The title shown for the session: its own title when present and not
  // empty (spaces count as text), else the primary application's name, " · "
  // and the kind's label, else the label alone.
  std::string displayTitle(NuvaroLanguage language = NuvaroLanguage::ja) const;
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::SpeakerNameShown::Source> {
  std::size_t operator()(nuvaro::core::SpeakerNameShown::Source source) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(source));
  }
};

template <>
struct std::hash<nuvaro::core::RememberedVoiceMark::State> {
  std::size_t operator()(nuvaro::core::RememberedVoiceMark::State state) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(state));
  }
};
