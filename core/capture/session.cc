/*
 * Works out what a session's speakers are called, how many there are and which may be merged.
 * Labels and the count first pass a key through the merge map, so a merged key shares its target's
 * name and place in the count. Renaming and merging leave the session alone and return a changed
 * copy. Names and merges sit in separate maps, so undoing a merge brings a key's own name back.
 */
#include "core/capture/session.h"

#include <algorithm>

#include "core/capture/speaker_keys.h"
#include "core/common/white_space.h"
#include "platform/text/trimming.h"

namespace nuvaro::core {
namespace {

// A key without a number sorts as 0.
std::int64_t numberOrZero(std::string_view key) { return remoteSpeakerNumber(key).value_or(0); }

}  // namespace

std::string_view rawValue(SpeakerNameShown::Source source) {
  return platform::rawValue(kSpeakerNameSourceRawValues, source);
}

std::string_view rawValue(RememberedVoiceMark::State state) {
  return platform::rawValue(kRememberedVoiceStateRawValues, state);
}

std::optional<SpeakerNameShown::Source> speakerNameSourceFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kSpeakerNameSourceRawValues, text);
}

std::optional<RememberedVoiceMark::State> rememberedVoiceStateFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kRememberedVoiceStateRawValues, text);
}

// Follows one step only: with A merged into B and B into C, A gives B. Merges must therefore stay
// one level deep, which holds when targets are chosen through `mergeTargets`; `mergingSpeaker`
// stores whatever pair it is given.
std::string Session::canonicalSpeakerKey(std::string_view key) const {
  const auto merged = mergedSpeakerKeys.find(key);
  return merged != mergedSpeakerKeys.end() ? merged->second : std::string(key);
}

// Looks at the raw keys, so a numbered speaker still counts here after being merged into another.
bool Session::hasNumberedRemoteSpeakers() const {
  return std::ranges::any_of(speakerKeys, [](const std::string& key) { return remoteSpeakerNumber(key).has_value(); });
}

std::string Session::defaultSpeakerLabel(std::string_view key) const {
  return SpeakerName::label(canonicalSpeakerKey(key), hasNumberedRemoteSpeakers());
}

std::string Session::speakerLabel(std::string_view key) const {
  const std::string canonical = canonicalSpeakerKey(key);
  // The name is looked up under the canonical key, so one stored under a merged key stays hidden
  // while the merge lasts.
  if (const auto named = speakerNames.find(canonical); named != speakerNames.end()) return named->second.name;
  return defaultSpeakerLabel(canonical);
}

std::string Session::segmentSpeakerLabel(const Segment& segment) const {
  return speakerLabel(speakerKeyOrRoleName(segment.speakerID, segment.speakerRole));
}

std::string Session::localizedDefaultSpeakerLabel(std::string_view key, NuvaroLanguage language) const {
  return SpeakerName::localizedLabel(canonicalSpeakerKey(key), hasNumberedRemoteSpeakers(), language);
}

std::string Session::localizedSpeakerLabel(std::string_view key, NuvaroLanguage language) const {
  const std::string canonical = canonicalSpeakerKey(key);
  // A stored name is returned unchanged in any language; only the default label depends on
  // `language`.
  if (const auto named = speakerNames.find(canonical); named != speakerNames.end()) return named->second.name;
  return localizedDefaultSpeakerLabel(canonical, language);
}

std::string Session::localizedSegmentSpeakerLabel(const Segment& segment, NuvaroLanguage language) const {
  return localizedSpeakerLabel(speakerKeyOrRoleName(segment.speakerID, segment.speakerRole), language);
}

std::int64_t Session::speakerCount() const {
  if (!speakerKeys.empty()) {
    const bool numbered = hasNumberedRemoteSpeakers();
    std::set<std::string, std::less<>> speakers;
    // The set collapses merged speakers: keys A, B and C with B merged into A leave A and C, which
    // counts as 2.
    for (const std::string& key : speakerKeys) speakers.insert(canonicalSpeakerKey(key));
    // The plain "remote" key is not counted as a further person beside numbered remote speakers.
    if (numbered) speakers.erase("remote");
    return static_cast<std::int64_t>(speakers.size());
  }
  // Without keys the roles decide, giving 0 to 2: remote and unknown together count as one other
  // side.
  const bool userSide = speakerRoles.contains(SpeakerRole::user);
  const bool otherSide = speakerRoles.contains(SpeakerRole::remote) || speakerRoles.contains(SpeakerRole::unknown);
  return static_cast<std::int64_t>(userSide) + static_cast<std::int64_t>(otherSide);
}

std::vector<std::string> Session::keysMergedInto(std::string_view key) const {
  std::vector<std::string> keys;
  for (const auto& [merged, target] : mergedSpeakerKeys) {
    if (target == key) keys.push_back(merged);
  }
  // Sorting by number puts 2 before 10, which text order would not.
  std::ranges::stable_sort(keys, {}, numberOrZero);
  return keys;
}

std::vector<std::string> Session::mergeTargets(std::string_view key) const {
  // A key that is already merged, or that others are merged into, gets no targets, and merged
  // candidates are passed over below. Together these tests prevent chains, which
  // `canonicalSpeakerKey` would not follow to the end.
  if (!remoteSpeakerNumber(key) || mergedSpeakerKeys.contains(key)) return {};
  const bool hasMergedKeys = std::ranges::any_of(mergedSpeakerKeys, [&](const auto& entry) { return entry.second == key; });
  if (hasMergedKeys) return {};

  std::vector<std::string> targets;
  for (const std::string& candidate : speakerKeys) {
    if (candidate != key && remoteSpeakerNumber(candidate) && !mergedSpeakerKeys.contains(candidate)) {
      targets.push_back(candidate);
    }
  }
  // Named speakers come first, then lower numbers: named 5, unnamed 2 and named 3 come out as 3,
  // 5, 2.
  std::ranges::stable_sort(targets, [&](const std::string& a, const std::string& b) {
    const bool aNamed = speakerNames.contains(a);
    const bool bNamed = speakerNames.contains(b);
    if (aNamed != bNamed) return aNamed;
    return numberOrZero(a) < numberOrZero(b);
  });
  return targets;
}

// The key is used as given, without following merges, so naming a merged speaker for display takes
// its canonical key. A missing or blank name removes the entry, and the default label shows again.
Session Session::renamingSpeaker(std::string_view key, const std::optional<std::string>& name) const {
  Session copy = *this;
  const std::string given = name.value_or(std::string());
  // The result is a view into `given`, which must stay alive until the name has been copied.
  const std::string_view trimmedName = platform::trimmed(given, isWhiteSpaceOrLineBreak);
  if (trimmedName.empty()) {
    if (const auto entry = copy.speakerNames.find(key); entry != copy.speakerNames.end()) copy.speakerNames.erase(entry);
  } else {
    copy.speakerNames.insert_or_assign(std::string(key), SpeakerNameShown{std::string(trimmedName), SpeakerNameShown::Source::user, std::nullopt});
  }
  return copy;
}

// A new target replaces the earlier one, and none undoes the merge; for a key that was not merged,
// the copy then equals the original.
Session Session::mergingSpeaker(std::string_view key, const std::optional<std::string>& target) const {
  Session copy = *this;
  if (target) {
    copy.mergedSpeakerKeys.insert_or_assign(std::string(key), *target);
  } else if (const auto entry = copy.mergedSpeakerKeys.find(key); entry != copy.mergedSpeakerKeys.end()) {
    copy.mergedSpeakerKeys.erase(entry);
  }
  return copy;
}

Session Session::withoutSpeakerMerges() const {
  Session copy = *this;
  copy.mergedSpeakerKeys.clear();
  return copy;
}

}  // namespace nuvaro::core
