/*
 * Reduces names to forms that can be compared as plain text. normalized evens out character forms
 * and spacing; companyKey builds on it and strips, step by step, the parts that do not tell one
 * company from another; isSameCompany compares two such keys. The steps of companyKey depend on
 * their order, since each one works on the text the step before leaves behind.
 */
#include "core/memory/brain_name.h"

#include <algorithm>

#include "core/common/white_space.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace nuvaro::core::BrainName {
namespace {

constexpr std::string_view kConnectorPrefix = "connector-";

// Written after NFKC, so "㈱" and "（株）" have become "(株)" already.
constexpr std::array<std::string_view, 6> kCompanyForms{"株式会社", "(株)", "有限会社", "(有)", "合同会社", "(同)"};

// Punctuation that separates the words of a company name.
constexpr std::u32string_view kSeparators = U"・.,-()「」『』[]【】&/'\"";

constexpr std::array<std::string_view, 7> kAbbreviations{"inc", "co", "ltd", "corp", "corporation", "llc", "kk"};

constexpr std::array<std::string_view, 5> kHonorifics{"さん", "さま", "様", "氏", "殿"};

constexpr std::string_view kCompanySuffix = "社";

// The search resumes behind the inserted text, so a replacement is not searched again. `word` must
// not be empty, or the search would go on matching without end.
void replaceAll(std::string& text, std::string_view word, std::string_view replacement) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + replacement.size())) {
    text.replace(at, word.size(), replacement);
  }
}

}  // namespace

bool isAcceptedService(std::string_view service) {
  return std::ranges::find(knownServices, service) != knownServices.end() || service.starts_with(kConnectorPrefix);
}

std::string normalized(std::string_view text) {
  const std::string composed = platform::nfkc(text);
  std::string result;
  std::size_t pieceStart = 0;
  auto flush = [&](std::size_t end) {
    if (end > pieceStart) {
      if (!result.empty()) result += ' ';
      result.append(composed, pieceStart, end - pieceStart);
    }
  };
  for (std::size_t at = 0; at < composed.size();) {
    const platform::DecodedScalar scalar = platform::decodeScalar(composed, at);
    if (isWhiteSpaceOrLineBreak(scalar.scalar)) {
      flush(at);
      pieceStart = at + scalar.length;
    }
    at += scalar.length;
  }
  // Closes the last piece when no white space follows it: without this call " A  B" would give "A"
  // instead of "A B".
  flush(composed.size());
  return result;
}

std::string companyKey(std::string_view text) {
  std::string key = platform::lowercased(normalized(text));
  // Runs before the separators are blanked: "(株)" would otherwise lose its brackets and leave "株"
  // in the key.
  for (std::string_view form : kCompanyForms) replaceAll(key, form, " ");

  std::string separated;
  separated.reserve(key.size());
  for (std::size_t at = 0; at < key.size();) {
    const platform::DecodedScalar scalar = platform::decodeScalar(key, at);
    if (kSeparators.find(scalar.scalar) != std::u32string_view::npos) {
      separated += ' ';
    } else {
      separated.append(key, at, scalar.length);
    }
    at += scalar.length;
  }

  key.clear();
  std::size_t start = 0;
  while (start < separated.size()) {
    const std::size_t end = std::min(separated.find(' ', start), separated.size());
    const std::string_view piece = std::string_view(separated).substr(start, end - start);
    // Abbreviations count only as whole pieces: "Acme Co., Ltd." gives "acme", while "Costco"
    // keeps its "co". The pieces are joined without a space, so "Acme Foods" and "AcmeFoods" share
    // a key.
    if (!piece.empty() && std::ranges::find(kAbbreviations, piece) == kAbbreviations.end()) key += piece;
    start = end + 1;
  }

  for (std::string_view honorific : kHonorifics) {
    if (key.ends_with(honorific)) key.resize(key.size() - honorific.size());
  }
  // The count keeps a name that is just "社" from becoming empty.
  if (key.ends_with(kCompanySuffix) && platform::graphemeCount(key) >= 2) key.resize(key.size() - kCompanySuffix.size());
  return key;
}

bool isSameCompanyKey(std::string_view firstKey, std::string_view secondKey) {
  return !firstKey.empty() && firstKey == secondKey;
}

bool isSameCompany(std::string_view first, std::string_view second) {
  return isSameCompanyKey(companyKey(first), companyKey(second));
}

}  // namespace nuvaro::core::BrainName
