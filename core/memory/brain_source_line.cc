/*
 * Turns one line of JSON text into a BrainSource, or into the error of the first rule it breaks.
 * BrainSource::decodeLine drives the steps: UTF-8 check, trimming, size cap, parsing, fromJson,
 * contentHash and finally validate. fromJson settles shape and types only and keeps the values as
 * written; the validate methods then apply limits, the secret screen and cross-member rules, and
 * build separate checked objects. The hash is taken over toJson of the decoded line, before any
 * name is normalised or default filled in, so reading and writing must stay in step. The context
 * is validated before the claims because each claim looks up its target in the checked context.
 */
#include "core/memory/brain_source_line.h"

#include <algorithm>

#include "core/common/raw_value_json.h"
#include "core/memory/brain_name.h"
#include "core/memory/brain_scope.h"
#include "core/memory/json_reading.h"
#include "platform/crypto/sha256.h"
#include "platform/text/graphemes.h"
#include "platform/text/trimming.h"
#include "platform/text/utf8.h"
#include "platform/time/iso8601.h"

namespace nuvaro::core {
namespace {

using platform::JsonError;
using Json = nlohmann::json;

// Compared with a byte count, which equals the character count here because a service may hold
// ASCII characters only.
constexpr std::size_t kMaxService = 32;
// Counted in graphemes through hasLength, so an id within the limit can take more than 256 bytes.
constexpr std::size_t kMaxExternalID = 256;
// One day: how far ahead of `now` an origin's time may lie, the limit itself excluded.
constexpr double kFutureLimitSeconds = 86400;

// --- Reading the members ---

std::expected<BrainSourceLine::Origin, JsonError> readOrigin(const Json& object, std::string_view path) {
  // Each read below returns on failure, so the order of the reads decides which member is reported
  // when several are wrong.
  BrainSourceLine::Origin origin;
  NUVARO_READ_JSON(origin.service, platform::requiredString(object, "service", path));
  NUVARO_READ_JSON(origin.externalID, platform::requiredString(object, "external_id", path));
  NUVARO_READ_JSON(origin.version, platform::requiredWholeNumber(object, "version", path));
  NUVARO_READ_JSON(origin.occurredAt, platform::requiredString(object, "occurred_at", path));
  // Kept optional so that an absent member and a written false stay distinct; toJson emits only
  // the latter, and the two lines hash differently.
  NUVARO_READ_JSON(origin.derived, platform::optionalBool(object, "derived", path));
  return origin;
}

std::expected<BrainSourceLine::Context, JsonError> readContext(const Json& object, std::string_view path) {
  BrainSourceLine::Context context;
  NUVARO_READ_JSON(context.company, platform::optionalString(object, "company", path));
  NUVARO_READ_JSON(context.project, platform::optionalString(object, "project", path));
  // Stays null when the member is absent or null, and the context then has no counterpart.
  const Json* counterpart = nullptr;
  NUVARO_READ_JSON(counterpart, platform::optionalObject(object, "counterpart", path));
  if (counterpart) {
    // Errors inside the nested object are reported under its own path, not under that of the
    // context.
    const std::string personPath = platform::memberPath(path, "counterpart");
    BrainSourceLine::Person person;
    NUVARO_READ_JSON(person.name, platform::requiredString(*counterpart, "name", personPath));
    NUVARO_READ_JSON(person.company, platform::optionalString(*counterpart, "company", personPath));
    context.counterpart = std::move(person);
  }
  NUVARO_READ_JSON(context.purpose, memory_json::requiredEnum(object, "purpose", path, kBrainPurposeRawValues));
  return context;
}

std::expected<BrainSourceLine::Claim, JsonError> readClaim(const Json& object, std::string_view path) {
  // Claims arrive as plain array elements whose type has not been tested yet, unlike origin and
  // context, which requiredObject has already checked.
  if (!object.is_object()) return std::unexpected(JsonError{platform::JsonErrorKind::notAnObject, std::string(path)});
  BrainSourceLine::Claim claim;
  NUVARO_READ_JSON(claim.kind, memory_json::requiredEnum(object, "kind", path, kBrainKindRawValues));
  NUVARO_READ_JSON(claim.actor, memory_json::requiredEnum(object, "actor", path, kBrainActorRawValues));
  NUVARO_READ_JSON(claim.statement, platform::requiredString(object, "statement", path));
  NUVARO_READ_JSON(claim.reason, platform::optionalString(object, "reason", path));
  NUVARO_READ_JSON(claim.topic, platform::requiredString(object, "topic", path));
  NUVARO_READ_JSON(claim.durability, memory_json::requiredEnum(object, "durability", path, kBrainDurabilityRawValues));
  NUVARO_READ_JSON(claim.appliesTo, memory_json::requiredEnum(object, "applies_to", path, kBrainAppliesToRawValues));
  const Json* purposes = nullptr;
  NUVARO_READ_JSON(purposes, platform::optionalArray(object, "purposes", path));
  // A written empty list becomes a present, empty vector, while an absent one stays absent. The
  // two hash differently, although Claim::validate turns both into an empty list.
  if (purposes) {
    const std::string purposesPath = platform::memberPath(path, "purposes");
    std::vector<BrainPurpose> list;
    for (std::size_t index = 0; index < purposes->size(); ++index) {
      // Has no value until the macro assigns one; on a bad element the function returns before it
      // could be read.
      BrainPurpose purpose;
      NUVARO_READ_JSON(purpose, rawValueFromJson(kBrainPurposeRawValues, (*purposes)[index], platform::elementPath(purposesPath, index)));
      list.push_back(purpose);
    }
    claim.purposes = std::move(list);
  }
  NUVARO_READ_JSON(claim.validUntil, platform::optionalString(object, "valid_until", path));
  NUVARO_READ_JSON(claim.adopted, platform::optionalBool(object, "adopted", path));
  NUVARO_READ_JSON(claim.supersedes, platform::optionalBool(object, "supersedes", path));
  NUVARO_READ_JSON(claim.premise, platform::optionalString(object, "premise", path));
  return claim;
}

// --- Checks ---

// Whether the text has between `minimum` (0 or 1) and `maximum` characters.
bool hasLength(std::string_view text, std::size_t minimum, std::size_t maximum) {
  // Comparing bytes is enough only because `minimum` is 0 or 1: any non-empty text has at least
  // one character. With a minimum of 2, a single two-byte letter would wrongly pass.
  if (text.size() < minimum) return false;
  return !platform::graphemeCountExceeds(text, maximum);
}

// Compares against ASCII ranges directly, so the locale plays no part: "mail-2" passes, "Mail-2"
// and "mail_2" do not.
bool isServiceCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Spaces and tabs are not matched, so those around the object still count towards maxLineBytes in
// decodeLine.
bool isLineEndOrMark(char32_t scalar) { return scalar == U'\uFEFF' || scalar == U'\r' || scalar == U'\n'; }

}  // namespace

// Checks shape, not rules: a line with another schema text or with 21 claims still decodes here
// and is refused by validate. The first bad claim fails the whole line, its path carrying the
// index counted from 0.
std::expected<BrainSourceLine, JsonError> BrainSourceLine::fromJson(const Json& value) {
  if (!value.is_object()) return std::unexpected(JsonError{platform::JsonErrorKind::notAnObject, {}});
  BrainSourceLine line;
  NUVARO_READ_JSON(line.schema, platform::requiredString(value, "schema"));
  const Json* origin = nullptr;
  NUVARO_READ_JSON(origin, platform::requiredObject(value, "origin"));
  NUVARO_READ_JSON(line.origin, readOrigin(*origin, "origin"));
  const Json* context = nullptr;
  NUVARO_READ_JSON(context, platform::requiredObject(value, "context"));
  NUVARO_READ_JSON(line.context, readContext(*context, "context"));
  NUVARO_READ_JSON(line.summary, platform::requiredString(value, "summary"));
  NUVARO_READ_JSON(line.confidentiality, memory_json::requiredEnum(value, "confidentiality", {}, kBrainConfidentialityRawValues));
  const Json* claims = nullptr;
  NUVARO_READ_JSON(claims, platform::requiredArray(value, "claims"));
  for (std::size_t index = 0; index < claims->size(); ++index) {
    Claim claim;
    NUVARO_READ_JSON(claim, readClaim((*claims)[index], platform::elementPath("claims", index)));
    line.claims.push_back(std::move(claim));
  }
  return line;
}

// Its result is what contentHash digests, so renaming a key, or changing when an optional member
// is written, changes the hash of lines that have not changed themselves.
Json BrainSourceLine::toJson() const {
  Json originJson{
      {"service", origin.service},
      {"external_id", origin.externalID},
      {"version", origin.version},
      {"occurred_at", origin.occurredAt},
  };
  if (origin.derived) originJson["derived"] = *origin.derived;

  // The double braces make an object with one member; single braces would make the two-element
  // array of the key and its value.
  Json contextJson{{"purpose", rawValueJson(kBrainPurposeRawValues, context.purpose)}};
  if (context.company) contextJson["company"] = *context.company;
  if (context.project) contextJson["project"] = *context.project;
  if (context.counterpart) {
    Json person{{"name", context.counterpart->name}};
    if (context.counterpart->company) person["company"] = *context.counterpart->company;
    contextJson["counterpart"] = std::move(person);
  }

  // Starts as an explicit array so that a line without claims gives [] and not null, which is what
  // a default Json would stay.
  Json claimsJson = Json::array();
  for (const Claim& claim : claims) {
    Json claimJson{
        {"kind", rawValueJson(kBrainKindRawValues, claim.kind)},
        {"actor", rawValueJson(kBrainActorRawValues, claim.actor)},
        {"statement", claim.statement},
        {"topic", claim.topic},
        {"durability", rawValueJson(kBrainDurabilityRawValues, claim.durability)},
        {"applies_to", rawValueJson(kBrainAppliesToRawValues, claim.appliesTo)},
    };
    if (claim.reason) claimJson["reason"] = *claim.reason;
    if (claim.purposes) {
      Json purposes = Json::array();
      for (BrainPurpose purpose : *claim.purposes) purposes.push_back(rawValueJson(kBrainPurposeRawValues, purpose));
      claimJson["purposes"] = std::move(purposes);
    }
    if (claim.validUntil) claimJson["valid_until"] = *claim.validUntil;
    if (claim.adopted) claimJson["adopted"] = *claim.adopted;
    if (claim.supersedes) claimJson["supersedes"] = *claim.supersedes;
    if (claim.premise) claimJson["premise"] = *claim.premise;
    claimsJson.push_back(std::move(claimJson));
  }

  return Json{
      {"schema", schema},
      {"origin", std::move(originJson)},
      {"context", std::move(contextJson)},
      {"summary", summary},
      {"confidentiality", rawValueJson(kBrainConfidentialityRawValues, confidentiality)},
      {"claims", std::move(claimsJson)},
  };
}

// Hashes the values as decoded, so two lines whose names differ only before normalisation get
// different hashes. The write options are part of the hash: another key order, slash escaping or
// layout gives other bytes and another digest.
std::expected<std::string, platform::JsonWriteError> contentHash(const BrainSourceLine& line) {
  auto text = platform::writeJson(line.toJson(), platform::JsonWriteOptions{.sortedKeys = true, .escapeSlashes = true, .prettyPrinted = false});
  if (!text) return std::unexpected(text.error());
  return sha256HexText(platform::sha256(*text));
}

// The two attempts differ only in whether a fraction of a second is expected, so 10:00:00Z and
// 10:00:00.25Z are each taken by one of them.
std::expected<platform::Date, BrainSourceError> BrainSourceLine::parseTime(std::string_view text) {
  if (auto date = platform::parseInternetDateTime(text, false)) return *date;
  if (auto date = platform::parseInternetDateTime(text, true)) return *date;
  return std::unexpected(BrainSourceError::invalidTime);
}

// Normalises first, so the length limit and the secret screen apply to the very text that is
// returned. A name that normalises to nothing also fails with `tooLong`.
std::expected<std::string, BrainSourceError> BrainSourceLine::checkedName(std::string_view text) {
  std::string name = BrainName::normalized(text);
  if (!hasLength(name, 1, maxName)) return std::unexpected(BrainSourceError::tooLong);
  if (auto checked = checkSecret(name); !checked) return std::unexpected(checked.error());
  return name;
}

std::expected<BrainOrigin, BrainSourceError> BrainSourceLine::Origin::validate(platform::Date now) const {
  if (service.empty() || service.size() > kMaxService || !std::ranges::all_of(service, isServiceCharacter)) {
    return std::unexpected(BrainSourceError::invalidOrigin);
  }
  if (!hasLength(externalID, 1, kMaxExternalID) || version <= 0) return std::unexpected(BrainSourceError::invalidOrigin);
  // Tests the prefixes alone and not checkSecret, so a long id mixing letter cases and digits is
  // not refused as a token-like run.
  for (std::string_view prefix : secretPrefixes) {
    if (containsPrefix(prefix, externalID)) return std::unexpected(BrainSourceError::secret);
  }
  const auto time = parseTime(occurredAt);
  if (!time) return std::unexpected(time.error());
  // Strictly less than a day ahead: 86399 seconds passes, 86400 fails. Times in the past have no
  // limit.
  if (!(*time - now < kFutureLimitSeconds)) return std::unexpected(BrainSourceError::futureTime);
  return BrainOrigin{service, externalID, version, *time, derived.value_or(false)};
}

// Builds the result from the normalised names and stops at the first failure.
std::expected<BrainContext, BrainSourceError> BrainSourceLine::Context::validate() const {
  BrainContext checked;
  checked.purpose = purpose;
  if (company) {
    auto name = checkedName(*company);
    if (!name) return std::unexpected(name.error());
    checked.company = std::move(*name);
  }
  if (project) {
    auto name = checkedName(*project);
    if (!name) return std::unexpected(name.error());
    // Comes after the name check, so a project that is both badly named and without a company
    // reports the name error.
    if (!company) return std::unexpected(BrainSourceError::projectWithoutCompany);
    checked.project = std::move(*name);
  }
  if (counterpart) {
    auto name = checkedName(counterpart->name);
    if (!name) return std::unexpected(name.error());
    // Starts with the context's company in its checked form, possibly none; a company written for
    // the person replaces it below.
    BrainPerson person{std::move(*name), checked.company};
    if (counterpart->company) {
      auto personCompany = checkedName(*counterpart->company);
      if (!personCompany) return std::unexpected(personCompany.error());
      person.company = std::move(*personCompany);
    }
    checked.counterpart = std::move(person);
  }
  return checked;
}

std::expected<BrainClaim, BrainSourceError> BrainSourceLine::Claim::validate(const BrainContext& context) const {
  // Absent reason and premise become empty texts, which pass the minimum of 0 and end up in the
  // claim like written empty ones.
  const std::string checkedReason = reason.value_or(std::string());
  const std::string checkedPremise = premise.value_or(std::string());
  // All four lengths are checked before any text is screened, so an overlong statement gives
  // `tooLong` even if it also holds a secret.
  if (!hasLength(statement, 1, maxStatement) || !hasLength(checkedReason, 0, maxStatement) ||
      !hasLength(checkedPremise, 0, maxStatement) || !hasLength(topic, 1, maxTopic)) {
    return std::unexpected(BrainSourceError::tooLong);
  }
  for (std::string_view text : {std::string_view(statement), std::string_view(checkedReason), std::string_view(topic),
                                std::string_view(checkedPremise)}) {
    if (auto screened = checkSecret(text); !screened) return std::unexpected(screened.error());
  }
  // A global claim needs nothing from the context; the others need the matching member. With only
  // a company in the context, a claim applying to the project fails with `missingTarget`.
  const bool hasTarget = appliesTo == BrainAppliesTo::global ||
                         (appliesTo == BrainAppliesTo::company && context.company) ||
                         (appliesTo == BrainAppliesTo::project && context.project) ||
                         (appliesTo == BrainAppliesTo::counterpart && context.counterpart);
  if (!hasTarget) return std::unexpected(BrainSourceError::missingTarget);
  std::optional<platform::Date> until;
  // The time only has to parse. It is not compared with the present, so a claim that has already
  // expired is accepted.
  if (validUntil) {
    const auto time = parseTime(*validUntil);
    if (!time) return std::unexpected(time.error());
    until = *time;
  }
  // Filled by position, so the order must follow BrainClaim. `adopted` is handed on still
  // optional, while an absent `supersedes` becomes false.
  return BrainClaim{kind,
                    actor,
                    statement,
                    checkedReason,
                    topic,
                    durability,
                    appliesTo,
                    purposes.value_or(std::vector<BrainPurpose>{}),
                    until,
                    adopted,
                    supersedes.value_or(false),
                    checkedPremise};
}

std::expected<BrainSource, BrainSourceError> BrainSourceLine::validate(platform::Date now, std::string hash) const {
  if (schema != currentSchema) return std::unexpected(BrainSourceError::schema);
  auto checkedOrigin = origin.validate(now);
  if (!checkedOrigin) return std::unexpected(checkedOrigin.error());
  auto checkedContext = context.validate();
  if (!checkedContext) return std::unexpected(checkedContext.error());
  // Too many claims share the error of a bad summary length: 20 pass, 21 give `tooLong`. No claims
  // at all is allowed.
  if (!hasLength(summary, 1, maxSummary) || claims.size() > maxClaims) return std::unexpected(BrainSourceError::tooLong);
  if (auto screened = checkSecret(summary); !screened) return std::unexpected(screened.error());
  std::vector<BrainClaim> checkedClaims;
  checkedClaims.reserve(claims.size());
  for (const Claim& claim : claims) {
    auto checked = claim.validate(*checkedContext);
    if (!checked) return std::unexpected(checked.error());
    checkedClaims.push_back(std::move(*checked));
  }
  // The checked context may be moved from only here, after the last claim has used it. The hash is
  // passed through without being checked against the line.
  return BrainSource{std::move(*checkedOrigin), std::move(*checkedContext), summary, confidentiality,
                     std::move(checkedClaims), std::move(hash)};
}

std::expected<BrainSource, BrainSourceError> BrainSource::decodeLine(std::string_view data, platform::Date now) {
  // Must come first, since the trimming below works on decoded characters.
  if (!platform::isValidUtf8(data)) return std::unexpected(BrainSourceError::notUTF8);
  const std::string_view text = platform::trimmed(data, isLineEndOrMark);
  // Applies to the trimmed text and comes before parsing, so an oversized line costs no parse.
  // Exactly 1048576 bytes still passes.
  if (text.size() > BrainSourceLine::maxLineBytes) return std::unexpected(BrainSourceError::malformed);
  const auto parsed = platform::parseJson(text);
  if (!parsed) return std::unexpected(BrainSourceError::malformed);
  auto line = BrainSourceLine::fromJson(*parsed);
  // The JsonError with its path is dropped here: callers see `malformed` for every shape error,
  // while errors from validate reach them unchanged.
  if (!line) return std::unexpected(BrainSourceError::malformed);
  auto hash = core::contentHash(*line);
  if (!hash) return std::unexpected(BrainSourceError::malformed);
  return line->validate(now, std::move(*hash));
}

}  // namespace nuvaro::core
