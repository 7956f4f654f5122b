/*
 * Derives a scope from a context and turns scopes and texts into comparable keys. BrainScope::key
 * flattens a scope to text; fingerprint and sourceKey pass that text with other parts to hashOf,
 * which joins them and returns a SHA-256 hex text. The order of parts, the separators and the
 * choice of normalised parts all shape the hashed bytes.
 */
#include "core/memory/brain_scope.h"

#include <initializer_list>

#include "core/common/value_hash.h"
#include "core/memory/brain_name.h"
#include "platform/crypto/hex.h"

namespace nuvaro::core {
namespace {

// Separates fields inside a scope key; the record separator works one level up, between the parts
// of a hash.
constexpr char kUnitSeparator = '\x1F';
constexpr char kRecordSeparator = '\x1E';

std::string hashOf(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool first = true;
  for (std::string_view part : parts) {
    // Tests a flag, not whether `joined` is empty, so an empty first part still gets its
    // separator: "" and "x" join as U+001E then "x", not as plain "x".
    if (!first) joined += kRecordSeparator;
    joined += part;
    first = false;
  }
  return sha256HexText(platform::sha256(joined));
}

}  // namespace

std::optional<BrainScope> BrainScope::fromContext(BrainAppliesTo appliesTo, const BrainContext& context) {
  switch (appliesTo) {
    case BrainAppliesTo::global:
      return BrainScope{BrainAppliesTo::global, std::nullopt, std::nullopt, std::nullopt};
    case BrainAppliesTo::company:
      if (!context.company) return std::nullopt;
      return BrainScope{BrainAppliesTo::company, context.company, std::nullopt, std::nullopt};
    case BrainAppliesTo::project:
      if (!context.company || !context.project) return std::nullopt;
      // The context's counterpart is dropped, so sources about different people in one project
      // share a scope.
      return BrainScope{BrainAppliesTo::project, context.company, context.project, std::nullopt};
    case BrainAppliesTo::counterpart:
      if (!context.counterpart) return std::nullopt;
      // The company comes from the person, not from context.company, and stays absent when the
      // person has none.
      return BrainScope{BrainAppliesTo::counterpart, context.counterpart->company, std::nullopt, context.counterpart};
  }
  return std::nullopt;
}

// All four separators are written even for absent parts, which keeps each field in its position: a
// global scope gives "global" followed by four U+001F.
std::string BrainScope::key() const {
  std::string result(rawValue(appliesTo));
  result += kUnitSeparator;
  result += company.value_or(std::string());
  result += kUnitSeparator;
  result += project.value_or(std::string());
  result += kUnitSeparator;
  if (counterpart) result += counterpart->name;
  result += kUnitSeparator;
  if (counterpart && counterpart->company) result += *counterpart->company;
  return result;
}

std::string sha256HexText(const platform::Sha256Digest& digest) { return platform::hexLower(digest); }

namespace BrainPolicy {

std::string fingerprint(std::string_view topic, std::string_view statement, const BrainScope& scope) {
  // The text from scope.key() is a temporary that lives until the end of this full expression, so
  // the view of it stays valid while hashOf reads.
  return hashOf({scope.key(), BrainName::normalized(topic), BrainName::normalized(statement)});
}

std::string sourceKey(std::string_view service, std::string_view externalID, std::string_view topic, const BrainScope& scope) {
  // The service and external id go in as given; only the topic is normalised.
  return hashOf({service, externalID, scope.key(), BrainName::normalized(topic)});
}

}  // namespace BrainPolicy

}  // namespace nuvaro::core

std::size_t std::hash<nuvaro::core::BrainScope>::operator()(const nuvaro::core::BrainScope& scope) const noexcept {
  std::size_t seed = 0;
  nuvaro::core::combineHash(seed, scope.appliesTo);
  nuvaro::core::combineHash(seed, scope.company.value_or(std::string()));
  // Presence is hashed beside the text because equality tells an absent company from an empty one,
  // though both give the same text above.
  nuvaro::core::combineHash(seed, scope.company.has_value());
  nuvaro::core::combineHash(seed, scope.project.value_or(std::string()));
  nuvaro::core::combineHash(seed, scope.project.has_value());
  nuvaro::core::combineHash(seed, scope.counterpart.has_value());
  if (scope.counterpart) nuvaro::core::combineHash(seed, *scope.counterpart);
  return seed;
}
