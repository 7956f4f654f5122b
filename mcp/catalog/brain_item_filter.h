// The groups of memory items that the memory listing tool offers, as the
// store reader's memory-item pages define them.
//
// Only the raw texts live here, for the tool catalog and the argument
// readers; the store reader's memory-item match should take this enumeration
// over when it is built, so that both keep one list.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/text/raw_values.h"

namespace nuvaro::mcp {

// all: every item but the forgotten ones; active: active; pending:
// pending_review; reference: reference and example; gone: expired and
// superseded.
enum class BrainItemFilter { all, active, pending, reference, gone };

inline constexpr platform::RawValueTable<BrainItemFilter, 5> kBrainItemFilterRawValues{{
    {BrainItemFilter::all, "all"},
    {BrainItemFilter::active, "active"},
    {BrainItemFilter::pending, "pending"},
    {BrainItemFilter::reference, "reference"},
    {BrainItemFilter::gone, "gone"},
}};

// Every filter, in the order offered to outside callers.
inline constexpr std::array<BrainItemFilter, 5> allBrainItemFilters{
    BrainItemFilter::all, BrainItemFilter::active, BrainItemFilter::pending,
    BrainItemFilter::reference, BrainItemFilter::gone,
};

constexpr std::string_view rawValue(BrainItemFilter filter) {
  return platform::rawValue(kBrainItemFilterRawValues, filter);
}

// The filter whose raw text is exactly `text`; none for any other text.
constexpr std::optional<BrainItemFilter> brainItemFilterFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainItemFilterRawValues, text);
}

}  // namespace nuvaro::mcp
