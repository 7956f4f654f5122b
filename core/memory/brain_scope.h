// Memory scope (where an item applies) and the three keys built from a
// scope: the scope key, the item fingerprint and the source key.
//
// The keys are stored and compared across versions (fingerprints, conflict
// look-ups, tombstones, remembered review decisions): their bytes must never
// change.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/memory/brain_source.h"
#include "platform/crypto/sha256.h"

namespace nuvaro::core {

struct BrainScope {
  BrainAppliesTo appliesTo = BrainAppliesTo::global;
  std::optional<std::string> company;
  std::optional<std::string> project;
  std::optional<BrainPerson> counterpart;
  bool operator==(const BrainScope&) const = default;

  // The scope an applies-to value gives in `context`: global always; company
  // with the context's company; project with its company and project;
  // counterpart with its counterpart (and that person's own company). None
  // when the context lacks the part the value needs (a present empty text
  // counts as present).
  static std::optional<BrainScope> fromContext(BrainAppliesTo appliesTo, const BrainContext& context);

  // The scope key: the applies-to raw text, company, project, counterpart
  // name and counterpart company (empty when absent), joined by U+001F. The
  // parts are taken exactly as stored, not normalised.
  std::string key() const;
};

// The digest as 64 lower-case hex digits, two per byte in digest order.
std::string sha256HexText(const platform::Sha256Digest& digest);

namespace BrainPolicy {

// The fingerprint of an item: the hash of [scope key, normalised topic,
// normalised statement] (BrainName::normalized), parts joined by U+001E.
std::string fingerprint(std::string_view topic, std::string_view statement, const BrainScope& scope);

// The source key of a claim: the hash of [service, external id, scope key,
// normalised topic], parts joined by U+001E. The statement is not part of it,
// so a reworded claim from the same source on the same topic keeps its key.
std::string sourceKey(std::string_view service, std::string_view externalID, std::string_view topic, const BrainScope& scope);

}  // namespace BrainPolicy

}  // namespace nuvaro::core

// A scope hashes all four fields.
template <>
struct std::hash<nuvaro::core::BrainScope> {
  std::size_t operator()(const nuvaro::core::BrainScope& scope) const noexcept;
};
