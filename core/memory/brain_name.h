// Service names and name keys of the memory model: which services are the
// system's own producers, the normalised form of names, and company keys.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace nuvaro::core::BrainName {

// The service of memory entered by hand in the application.
inline constexpr std::string_view manualService = "nuvaro-manual";

// The services of the system's own producers.
inline constexpr std::array<std::string_view, 5> knownServices{
    "nuvaro-meeting", "claude-code", "codex", "nuvaro-manual", "nuvaro-mcp",
};

// True for a known service (exact text) or any name beginning "connector-".
bool isAcceptedService(std::string_view service);

// The display and comparison form of a name: NFKC, split at White_Space
// (line breaks included), empty pieces dropped, joined by one space. Letter
// case is kept; all-white-space text gives the empty text.
std::string normalized(std::string_view text);

// The matching key of a company name: normalised, lower-cased, company forms
// ("株式会社", "(株)", …), punctuation and abbreviations ("inc", "co", "ltd",
// …) and one honorific each ("さん", "様", …) removed, a final "社" dropped.
// "株式会社アクメ", "アクメさん" and "アクメ社" all give "アクメ". May be
// empty ("さん", "Inc.").
std::string companyKey(std::string_view text);

// Whether two company keys denote the same company: equal and not empty. An
// empty key (a name made only of company forms or honorifics) names no
// company in particular, so it matches nothing, itself included.
bool isSameCompanyKey(std::string_view firstKey, std::string_view secondKey);

// Whether two company names denote the same company (isSameCompanyKey of
// their keys).
bool isSameCompany(std::string_view first, std::string_view second);

}  // namespace nuvaro::core::BrainName
