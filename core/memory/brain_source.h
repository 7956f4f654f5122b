// The vocabulary of memory as it arrives: the stored enumerations, the error
// of every source-line check, and the source, origin, context, person and
// claim records.
//
// The raw texts are a stored format: they are written to the database, to
// source lines and to request files, and never change.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

enum class BrainKind { decision, principle, communication, correction };
inline constexpr platform::RawValueTable<BrainKind, 4> kBrainKindRawValues{{
    {BrainKind::decision, "decision"},
    {BrainKind::principle, "principle"},
    {BrainKind::communication, "communication"},
    {BrainKind::correction, "correction"},
}};

// Who made a claim: the user, another person or an AI.
enum class BrainActor { self, other, ai };
inline constexpr platform::RawValueTable<BrainActor, 3> kBrainActorRawValues{{
    {BrainActor::self, "self"},
    {BrainActor::other, "other"},
    {BrainActor::ai, "ai"},
}};

enum class BrainDurability { standing, thisTime, unspecified };
inline constexpr platform::RawValueTable<BrainDurability, 3> kBrainDurabilityRawValues{{
    {BrainDurability::standing, "standing"},
    {BrainDurability::thisTime, "this_time"},
    {BrainDurability::unspecified, "unspecified"},
}};

// How broadly a claim applies. Ordered by breadth of binding, in declaration
// order: global < company < project < counterpart (the built-in comparisons).
enum class BrainAppliesTo { global, company, project, counterpart };
inline constexpr platform::RawValueTable<BrainAppliesTo, 4> kBrainAppliesToRawValues{{
    {BrainAppliesTo::global, "global"},
    {BrainAppliesTo::company, "company"},
    {BrainAppliesTo::project, "project"},
    {BrainAppliesTo::counterpart, "counterpart"},
}};

enum class BrainPurpose { emailReply, meetingPrep, decisionMemo, devHandoff, chat, other };
inline constexpr platform::RawValueTable<BrainPurpose, 6> kBrainPurposeRawValues{{
    {BrainPurpose::emailReply, "email_reply"},
    {BrainPurpose::meetingPrep, "meeting_prep"},
    {BrainPurpose::decisionMemo, "decision_memo"},
    {BrainPurpose::devHandoff, "dev_handoff"},
    {BrainPurpose::chat, "chat"},
    {BrainPurpose::other, "other"},
}};

// Every purpose, in declaration order.
inline constexpr std::array<BrainPurpose, 6> allBrainPurposes{
    BrainPurpose::emailReply, BrainPurpose::meetingPrep, BrainPurpose::decisionMemo,
    BrainPurpose::devHandoff, BrainPurpose::chat,        BrainPurpose::other,
};

enum class BrainConfidentiality { normal, customerConfidential };
inline constexpr platform::RawValueTable<BrainConfidentiality, 2> kBrainConfidentialityRawValues{{
    {BrainConfidentiality::normal, "normal"},
    {BrainConfidentiality::customerConfidential, "customer_confidential"},
}};

// Why a source line was refused; callers record the raw text.
enum class BrainSourceError {
  notUTF8,                // the line is not valid UTF-8
  malformed,              // not a JSON object of the expected shape
  schema,                 // another schema name
  invalidOrigin,          // service, external id or version breaks its rule
  invalidTime,            // a time text cannot be read
  futureTime,             // the source lies a day or more ahead
  tooLong,                // a text empty where it must not be or over its limit, or too many claims
  missingTarget,          // a claim bound to a company, project or person the source lacks
  projectWithoutCompany,  // a project without a company
  secret,                 // a text looks like it holds a credential
};
inline constexpr platform::RawValueTable<BrainSourceError, 10> kBrainSourceErrorRawValues{{
    {BrainSourceError::notUTF8, "not_utf8"},
    {BrainSourceError::malformed, "malformed"},
    {BrainSourceError::schema, "schema"},
    {BrainSourceError::invalidOrigin, "invalid_origin"},
    {BrainSourceError::invalidTime, "invalid_time"},
    {BrainSourceError::futureTime, "future_time"},
    {BrainSourceError::tooLong, "too_long"},
    {BrainSourceError::missingTarget, "missing_target"},
    {BrainSourceError::projectWithoutCompany, "project_without_company"},
    {BrainSourceError::secret, "secret"},
}};

// The raw text of a case. The JSON form of each enumeration is that text as
// one string (rawValueJson / rawValueFromJson in core/common/raw_value_json.h
// with the tables above; an unknown text is an error).
std::string_view rawValue(BrainKind value);
std::string_view rawValue(BrainActor value);
std::string_view rawValue(BrainDurability value);
std::string_view rawValue(BrainAppliesTo value);
std::string_view rawValue(BrainPurpose value);
std::string_view rawValue(BrainConfidentiality value);
std::string_view rawValue(BrainSourceError value);

// The case whose raw text is exactly `text` (case-sensitive, no trimming);
// none for any other text.
std::optional<BrainKind> brainKindFromRawValue(std::string_view text);
std::optional<BrainActor> brainActorFromRawValue(std::string_view text);
std::optional<BrainDurability> brainDurabilityFromRawValue(std::string_view text);
std::optional<BrainAppliesTo> brainAppliesToFromRawValue(std::string_view text);
std::optional<BrainPurpose> brainPurposeFromRawValue(std::string_view text);
std::optional<BrainConfidentiality> brainConfidentialityFromRawValue(std::string_view text);
std::optional<BrainSourceError> brainSourceErrorFromRawValue(std::string_view text);

// A person a context or claim can point to.
struct BrainPerson {
  std::string name;
  std::optional<std::string> company;
  bool operator==(const BrainPerson&) const = default;
};

// Where a source came from.
struct BrainOrigin {
  std::string service;     // the producing service (see BrainName)
  std::string externalID;  // the producer's id of the source
  std::int64_t version = 1;
  platform::Date occurredAt = 0;
  bool derived = false;  // derived by a producer from other material
  bool operator==(const BrainOrigin&) const = default;
};

// What a source is about. `project` comes only with `company`.
struct BrainContext {
  std::optional<std::string> company;
  std::optional<std::string> project;
  std::optional<BrainPerson> counterpart;
  BrainPurpose purpose = BrainPurpose::other;
  bool operator==(const BrainContext&) const = default;
};

// One claim of a source. Absent optional values equal each other and differ
// from every present one (`adopted` absent is not false).
struct BrainClaim {
  BrainKind kind = BrainKind::decision;
  BrainActor actor = BrainActor::self;
  std::string statement;
  std::string reason;  // empty when not given
  std::string topic;
  BrainDurability durability = BrainDurability::unspecified;
  BrainAppliesTo appliesTo = BrainAppliesTo::global;
  std::vector<BrainPurpose> purposes;
  std::optional<platform::Date> validUntil;
  std::optional<bool> adopted;
  bool supersedes = false;
  std::string premise;  // empty when not given
  bool operator==(const BrainClaim&) const = default;
};

struct BrainSourceLine;

// One memory source. Only BrainSource::decodeLine guarantees the line
// format's rules; a source built field by field carries no such guarantee.
struct BrainSource {
  BrainOrigin origin;
  BrainContext context;
  std::string summary;
  BrainConfidentiality confidentiality = BrainConfidentiality::normal;
  std::vector<BrainClaim> claims;
  std::string contentHash;  // 64 lower-case hex digits identifying the line's content
  bool operator==(const BrainSource&) const = default;

  // Reads one source line (a BOM, CR and LF at either end are removed) and
  // checks it in the format's order; `now` is the reference time of the
  // future-time rule. Fails with the first rule that the line breaks.
  // Defined with the line format (brain_source_line.cc).
  static std::expected<BrainSource, BrainSourceError> decodeLine(std::string_view data, platform::Date now);
};

}  // namespace nuvaro::core

// A person hashes its name, then 0 for no company or 1 and the company.
template <>
struct std::hash<nuvaro::core::BrainPerson> {
  std::size_t operator()(const nuvaro::core::BrainPerson& person) const noexcept;
};
