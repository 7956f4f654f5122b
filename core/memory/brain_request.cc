/*
 * Converts memory requests and their results between structs and JSON text, and turns a request to
 * add into a source line. Incoming request text goes through checked, which calls decode for the
 * shape and then tests the schema and the payload that the action names. adding, resolving and
 * forgetting build requests that pair an action with its payload, and encode writes them. Writers
 * and readers use the same key names and raw-value tables, so a key changed on one side has to be
 * changed on the other as well.
 */
#include "core/memory/brain_request.h"

#include "core/common/raw_value_json.h"
#include "core/memory/brain_source_line.h"
#include "core/memory/json_reading.h"
#include "platform/time/calendar.h"
#include "platform/time/iso8601.h"

namespace nuvaro::core {
namespace {

using platform::JsonError;
using Json = nlohmann::json;
using memory_json::optionalEnum;
using memory_json::optionalUUID;
using memory_json::requiredEnum;
using memory_json::requiredUUID;

// Gives an explicit JSON null for an absent text, so the key stays in the object; putIfPresent
// leaves the key out instead. The source line uses the first form, requests the second.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

void putIfPresent(Json& object, std::string_view key, const std::optional<std::string>& text) {
  if (text) object[std::string(key)] = *text;
}

std::string lowerCaseHex(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// --- Requests ---

Json addJson(const BrainRequest::Add& add) {
  Json json{
      {"kind", rawValueJson(kBrainKindRawValues, add.kind)},
      {"statement", add.statement},
      {"topic", add.topic},
      {"applies_to", rawValueJson(kBrainAppliesToRawValues, add.appliesTo)},
      {"is_customer_confidential", add.isCustomerConfidential},
      {"replaces_policy", add.replacesPolicy},
  };
  // From here on the keys are optional and appear only with a value. Those above are written in
  // every case because readAdd requires them.
  putIfPresent(json, "reason", add.reason);
  putIfPresent(json, "premise", add.premise);
  putIfPresent(json, "company", add.company);
  putIfPresent(json, "project", add.project);
  putIfPresent(json, "counterpart", add.counterpart);
  putIfPresent(json, "counterpart_company", add.counterpartCompany);
  return json;
}

Json resolveJson(const BrainRequest::Resolve& resolve) {
  // Starts as an array, not as the null of a default Json, so an empty list still gives the array
  // that readResolve requires.
  Json replacing = Json::array();
  for (const platform::UUID& id : resolve.replacing) replacing.push_back(id.text());
  Json json{
      {"brain_item_id", resolve.brainItemID.text()},
      {"decision", rawValueJson(kBrainReviewDecisionRawValues, resolve.decision)},
      {"expected_updated_at", resolve.expectedUpdatedAt},
      {"replacing", std::move(replacing)},
  };
  putIfPresent(json, "company", resolve.company);
  return json;
}

Json forgetJson(const BrainRequest::Forget& forget) {
  Json json{
      {"brain_item_id", forget.brainItemID.text()},
      {"expected_updated_at", forget.expectedUpdatedAt},
      {"expected_status", rawValueJson(kBrainEffectiveStatusRawValues, forget.expectedStatus)},
  };
  putIfPresent(json, "company", forget.company);
  return json;
}

std::expected<BrainRequest::Add, JsonError> readAdd(const Json& object, std::string_view path) {
  BrainRequest::Add add;
  NUVARO_READ_JSON(add.kind, requiredEnum(object, "kind", path, kBrainKindRawValues));
  NUVARO_READ_JSON(add.statement, platform::requiredString(object, "statement", path));
  NUVARO_READ_JSON(add.topic, platform::requiredString(object, "topic", path));
  NUVARO_READ_JSON(add.reason, platform::optionalString(object, "reason", path));
  NUVARO_READ_JSON(add.premise, platform::optionalString(object, "premise", path));
  NUVARO_READ_JSON(add.appliesTo, requiredEnum(object, "applies_to", path, kBrainAppliesToRawValues));
  NUVARO_READ_JSON(add.company, platform::optionalString(object, "company", path));
  NUVARO_READ_JSON(add.project, platform::optionalString(object, "project", path));
  NUVARO_READ_JSON(add.counterpart, platform::optionalString(object, "counterpart", path));
  NUVARO_READ_JSON(add.counterpartCompany, platform::optionalString(object, "counterpart_company", path));
  NUVARO_READ_JSON(add.isCustomerConfidential, platform::requiredBool(object, "is_customer_confidential", path));
  NUVARO_READ_JSON(add.replacesPolicy, platform::requiredBool(object, "replaces_policy", path));
  return add;
}

std::expected<BrainRequest::Resolve, JsonError> readResolve(const Json& object, std::string_view path) {
  BrainRequest::Resolve resolve;
  NUVARO_READ_JSON(resolve.brainItemID, requiredUUID(object, "brain_item_id", path));
  NUVARO_READ_JSON(resolve.decision, requiredEnum(object, "decision", path, kBrainReviewDecisionRawValues));
  NUVARO_READ_JSON(resolve.expectedUpdatedAt, platform::requiredWholeNumber(object, "expected_updated_at", path));
  const Json* replacing = nullptr;
  NUVARO_READ_JSON(replacing, platform::requiredArray(object, "replacing", path));
  const std::string replacingPath = platform::memberPath(path, "replacing");
  for (std::size_t index = 0; index < replacing->size(); ++index) {
    platform::UUID id;
    // The index goes into the path, so an error in the third entry can be traced to index 2.
    // Entries keep their order, and a repeated id is kept twice.
    NUVARO_READ_JSON(id, memory_json::uuidValue((*replacing)[index], platform::elementPath(replacingPath, index)));
    resolve.replacing.push_back(id);
  }
  NUVARO_READ_JSON(resolve.company, platform::optionalString(object, "company", path));
  return resolve;
}

std::expected<BrainRequest::Forget, JsonError> readForget(const Json& object, std::string_view path) {
  BrainRequest::Forget forget;
  NUVARO_READ_JSON(forget.brainItemID, requiredUUID(object, "brain_item_id", path));
  NUVARO_READ_JSON(forget.expectedUpdatedAt, platform::requiredWholeNumber(object, "expected_updated_at", path));
  NUVARO_READ_JSON(forget.expectedStatus, requiredEnum(object, "expected_status", path, kBrainEffectiveStatusRawValues));
  NUVARO_READ_JSON(forget.company, platform::optionalString(object, "company", path));
  return forget;
}

// Reads an optional payload object with `read`.
template <class Payload, class Read>
std::expected<std::optional<Payload>, JsonError> readPayload(const Json& object, std::string_view key, Read read) {
  const Json* payload = nullptr;
  NUVARO_READ_JSON(payload, platform::optionalObject(object, key));
  // No payload is a successful read with an empty optional, since adding, resolving and forgetting
  // each fill just one of the three. Whether the one needed is there is left to hasNamedPayload.
  if (!payload) return std::optional<Payload>();
  Payload value;
  NUVARO_READ_JSON(value, read(*payload, key));
  return std::optional<Payload>(std::move(value));
}

// Looks at the payload of the given action and ignores the other two: a resolve request that holds
// just an add payload fails, while one that holds both passes.
bool hasNamedPayload(const BrainRequest& request) {
  switch (request.action) {
    case BrainRequest::Action::add:
      return request.add.has_value();
    case BrainRequest::Action::resolve:
      return request.resolve.has_value();
    case BrainRequest::Action::forget:
      return request.forget.has_value();
  }
  return false;
}

}  // namespace

std::string_view rawValue(BrainRequest::Action action) { return platform::rawValue(kBrainRequestActionRawValues, action); }
std::string_view rawValue(BrainRequestResult::Outcome outcome) { return platform::rawValue(kBrainRequestOutcomeRawValues, outcome); }
std::string_view rawValue(BrainRequestResult::Reason reason) { return platform::rawValue(kBrainRequestReasonRawValues, reason); }

std::optional<BrainRequest::Action> brainRequestActionFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainRequestActionRawValues, text);
}
std::optional<BrainRequestResult::Outcome> brainRequestOutcomeFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainRequestOutcomeRawValues, text);
}
std::optional<BrainRequestResult::Reason> brainRequestReasonFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainRequestReasonRawValues, text);
}

BrainRequest BrainRequest::adding(Add add) {
  // The braces fill the members by position, so the order schema, action, add, resolve, forget
  // must match the struct. Only the payload that goes with the action is set, which is what
  // hasNamedPayload asks for.
  return BrainRequest{std::string(currentSchema), Action::add, std::move(add), std::nullopt, std::nullopt};
}

BrainRequest BrainRequest::resolving(Resolve resolve) {
  return BrainRequest{std::string(currentSchema), Action::resolve, std::nullopt, std::move(resolve), std::nullopt};
}

BrainRequest BrainRequest::forgetting(Forget forget) {
  return BrainRequest{std::string(currentSchema), Action::forget, std::nullopt, std::nullopt, std::move(forget)};
}

// Presents the request as a source with one claim whose actor is self and whose durability is
// standing, and marks it as not derived. In the placement policy those values lead past the branch
// for reference items to standingPlacement, where `replacesPolicy` matters: on a conflict, true
// replaces the first conflicting item and false leaves the claim waiting for review. An
// instruction word can still send it to review.
std::expected<std::string, platform::JsonWriteError> BrainRequest::Add::sourceLine(const platform::UUID& id, platform::Date time,
                                                                                   std::string_view service) const {
  // The counterpart's company goes into the line only together with a name; without a name the
  // whole member is null.
  const Json counterpartJson =
      counterpart ? Json{{"name", *counterpart}, {"company", optionalText(counterpartCompany)}} : Json(nullptr);
  // nlohmann::json reads a brace list of pairs that each start with a string as an object. The
  // claims use an explicit Json::array so that a list of one object stays a list. The id is
  // written in lower case and the time in UTC, so neither the letter case of the id nor the local
  // time zone changes the line. `statement` serves as the summary too.
  const Json line{
      {"schema", BrainSourceLine::currentSchema},
      {"origin",
       {
           {"service", service},
           {"external_id", lowerCaseHex(id.text())},
           {"version", 1},
           {"occurred_at", platform::internetDateTime(time, platform::Calendar::utc())},
           {"derived", false},
       }},
      {"context",
       {
           {"company", optionalText(company)},
           {"project", optionalText(project)},
           {"counterpart", counterpartJson},
           {"purpose", rawValueJson(kBrainPurposeRawValues, BrainPurpose::other)},
       }},
      {"summary", statement},
      {"confidentiality", rawValueJson(kBrainConfidentialityRawValues, isCustomerConfidential
                                                                         ? BrainConfidentiality::customerConfidential
                                                                         : BrainConfidentiality::normal)},
      {"claims", Json::array({Json{
                     {"kind", rawValueJson(kBrainKindRawValues, kind)},
                     {"actor", rawValueJson(kBrainActorRawValues, BrainActor::self)},
                     {"statement", statement},
                     {"reason", reason.value_or(std::string())},
                     {"premise", premise.value_or(std::string())},
                     {"topic", topic},
                     {"durability", rawValueJson(kBrainDurabilityRawValues, BrainDurability::standing)},
                     {"applies_to", rawValueJson(kBrainAppliesToRawValues, appliesTo)},
                     {"supersedes", replacesPolicy},
                 }})},
  };
  return platform::writeJson(line);
}

std::expected<std::optional<std::string>, platform::JsonWriteError> BrainRequest::addSourceLine(const platform::UUID& id,
                                                                                                 platform::Date time) const {
  // A request without an add payload is no error: the caller gets an empty optional, distinct from
  // a failed write, which comes back as the error. The action itself is not looked at.
  if (!add) return std::optional<std::string>();
  auto line = add->sourceLine(id, time, mcpService);
  if (!line) return std::unexpected(line.error());
  return std::optional<std::string>(std::move(*line));
}

std::expected<std::string, platform::JsonWriteError> BrainRequest::encode() const {
  Json json{{"schema", schema}, {"action", rawValueJson(kBrainRequestActionRawValues, action)}};
  // Each payload present is written, whatever the action; an absent one leaves no key.
  if (add) json["add"] = addJson(*add);
  if (resolve) json["resolve"] = resolveJson(*resolve);
  if (forget) json["forget"] = forgetJson(*forget);
  return platform::writeJson(json);
}

// Checks the shape alone: a foreign schema text or a missing payload for the action still decodes,
// and checked adds those tests.
std::expected<BrainRequest, JsonError> BrainRequest::decode(std::string_view document) {
  const auto parsed = platform::parseJsonObject(document);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& object = *parsed;
  BrainRequest request;
  NUVARO_READ_JSON(request.schema, platform::requiredString(object, "schema"));
  NUVARO_READ_JSON(request.action, requiredEnum(object, "action", {}, kBrainRequestActionRawValues));
  NUVARO_READ_JSON(request.add, readPayload<Add>(object, "add", readAdd));
  NUVARO_READ_JSON(request.resolve, readPayload<Resolve>(object, "resolve", readResolve));
  NUVARO_READ_JSON(request.forget, readPayload<Forget>(object, "forget", readForget));
  return request;
}

std::expected<BrainRequest, BrainRequestResult::Reason> BrainRequest::checked(std::string_view document, bool writesAllowed) {
  // Comes before parsing, so with writes off even unreadable text gives brainWriteOff and not
  // malformed.
  if (!writesAllowed) return std::unexpected(BrainRequestResult::Reason::brainWriteOff);
  auto request = decode(document);
  // The order matters: a failed decode ends the condition before `request` is dereferenced. All
  // three failures give the same reason, and the detail of the JSON error is dropped here.
  if (!request || request->schema != currentSchema || !hasNamedPayload(*request)) {
    return std::unexpected(BrainRequestResult::Reason::malformed);
  }
  return std::move(*request);
}

// Sets nothing beyond these three members, so encode writes just the outcome, the reason and, if
// given, the review reason.
BrainRequestResult BrainRequestResult::refused(Reason reason, std::optional<BrainReviewReason> reviewReason) {
  BrainRequestResult result;
  result.outcome = Outcome::refused;
  result.reason = reason;
  result.reviewReason = reviewReason;
  return result;
}

BrainRequestResult::Reason BrainRequestResult::reasonFor(BrainSourceError error) {
  // Without a default label, a compiler that checks enum switches can warn when BrainSourceError
  // gains a case. Both target errors share one reason, so projectWithoutCompany comes back as
  // missingTarget.
  switch (error) {
    case BrainSourceError::tooLong:
      return Reason::tooLong;
    case BrainSourceError::missingTarget:
    case BrainSourceError::projectWithoutCompany:
      return Reason::missingTarget;
    case BrainSourceError::secret:
      return Reason::secret;
    case BrainSourceError::notUTF8:
    case BrainSourceError::malformed:
    case BrainSourceError::schema:
    case BrainSourceError::invalidOrigin:
    case BrainSourceError::invalidTime:
    case BrainSourceError::futureTime:
      break;
  }
  return Reason::malformed;
}

std::expected<std::string, platform::JsonWriteError> BrainRequestResult::encode() const {
  // Result keys of several words are in camel case, unlike the snake case of requests, and decode
  // looks for the same spelling.
  Json json{{"outcome", rawValueJson(kBrainRequestOutcomeRawValues, outcome)}};
  if (reason) json["reason"] = rawValueJson(kBrainRequestReasonRawValues, *reason);
  if (brainItemID) json["brainItemID"] = brainItemID->text();
  if (status) json["status"] = rawValueJson(kBrainEffectiveStatusRawValues, *status);
  if (reviewReason) json["reviewReason"] = rawValueJson(kBrainReviewReasonRawValues, *reviewReason);
  if (restoredID) json["restoredID"] = restoredID->text();
  // Tests presence, not the number: a count of 0 is written as 0.
  if (alsoForgotten) json["alsoForgotten"] = *alsoForgotten;
  return platform::writeJson(json);
}

// Requires the outcome alone. How the members fit together is not checked, so a refused result
// without a reason decodes.
std::expected<BrainRequestResult, JsonError> BrainRequestResult::decode(std::string_view document) {
  const auto parsed = platform::parseJsonObject(document);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& object = *parsed;
  BrainRequestResult result;
  NUVARO_READ_JSON(result.outcome, requiredEnum(object, "outcome", {}, kBrainRequestOutcomeRawValues));
  NUVARO_READ_JSON(result.reason, optionalEnum(object, "reason", {}, kBrainRequestReasonRawValues));
  NUVARO_READ_JSON(result.brainItemID, optionalUUID(object, "brainItemID", {}));
  NUVARO_READ_JSON(result.status, optionalEnum(object, "status", {}, kBrainEffectiveStatusRawValues));
  NUVARO_READ_JSON(result.reviewReason, optionalEnum(object, "reviewReason", {}, kBrainReviewReasonRawValues));
  NUVARO_READ_JSON(result.restoredID, optionalUUID(object, "restoredID", {}));
  NUVARO_READ_JSON(result.alsoForgotten, platform::optionalWholeNumber(object, "alsoForgotten", {}));
  return result;
}

}  // namespace nuvaro::core
