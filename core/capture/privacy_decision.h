// Whether a captured chunk is kept, and with what context, given the
// applications the user excluded from capture.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/capture/capture_context.h"
#include "core/capture/segment.h"

namespace nuvaro::core {

// Bundle ids the user excluded. An id also excludes every id nested under it
// ("a.b" excludes "a.b.c", not "a.bc"); letter case matters.
using ExcludedBundleIDs = std::set<std::string, std::less<>>;

// True when `bundleID` equals an excluded id or begins with one followed by ".".
bool isExcluded(std::string_view bundleID, const ExcludedBundleIDs& excluded);

// Keep the chunk with `context` (the input or a cleaned copy), or discard it.
// Two discards are equal; two keeps when their contexts are.
struct PrivacyDecision {
  enum class Case { keep, discard };

  Case kind = Case::keep;
  ChunkContext context;  // empty for a discard

  static PrivacyDecision keep(ChunkContext context) { return {Case::keep, std::move(context)}; }
  static PrivacyDecision discard() { return {Case::discard, {}}; }
  bool operator==(const PrivacyDecision&) const = default;

  // A microphone chunk is discarded when an excluded application is in front
  // or plays. A system-audio chunk is discarded when one plays, or when one
  // is in front while an unnamed application plays; with one only in front
  // it is kept without the excluded entries and without any window title.
  // Otherwise the chunk is kept as it is.
  static PrivacyDecision decide(AudioSource source, const ChunkContext& context, const ExcludedBundleIDs& excluded);
};

}  // namespace nuvaro::core
