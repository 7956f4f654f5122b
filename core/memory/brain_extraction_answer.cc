// The answer side of memory extraction: the model's JSON read without trust
// and rebuilt as a source line that passes the line decoder's checks.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/memory/brain_extraction.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/iso8601.h"

namespace nuvaro::core {
namespace {

using json = nlohmann::json;

constexpr std::string_view kSourceSchema = "nuvaro.brain.source/1";

// The members of a model claim that are copied as they stand.
constexpr std::array<std::string_view, 7> kCopiedClaimMembers{"kind",    "statement",  "reason",    "topic",
                                                              "premise", "durability", "applies_to"};

struct Answer {
  std::string summary;
  std::optional<std::string> company;
  std::optional<std::string> project;
  std::vector<json> claims;
};

std::optional<std::string> nonEmptyString(const json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string() || member->get_ref<const std::string&>().empty()) return std::nullopt;
  return member->get<std::string>();
}

// The JSON object between the answer's first "{" and last "}", when it has
// an array "claims" of objects.
std::optional<Answer> parseAnswer(std::string_view text) {
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto object = platform::parseJsonObject(text.substr(open, close - open + 1));
  if (!object) return std::nullopt;
  auto claims = object->find("claims");
  if (claims == object->end() || !claims->is_array()) return std::nullopt;
  Answer answer;
  for (const json& claim : *claims) {
    if (!claim.is_object()) return std::nullopt;
    answer.claims.push_back(claim);
  }
  auto summary = object->find("summary");
  if (summary != object->end() && summary->is_string()) answer.summary = summary->get<std::string>();
  answer.company = nonEmptyString(*object, "company");
  answer.project = nonEmptyString(*object, "project");
  return answer;
}

json sourceObject(const BrainOrigin& origin, std::string_view summary, const std::optional<std::string>& company,
                  const std::optional<std::string>& project, json claims = json::array()) {
  json context = json::object();
  context["company"] = company ? json(*company) : json(nullptr);
  // A project is written only with its company.
  context["project"] = company && project ? json(*project) : json(nullptr);
  context["counterpart"] = nullptr;
  context["purpose"] = "other";
  json originObject = json::object();
  originObject["service"] = origin.service;
  originObject["external_id"] = origin.externalID;
  originObject["version"] = origin.version;
  originObject["occurred_at"] = platform::internetDateTime(origin.occurredAt, platform::Calendar::utc());
  originObject["derived"] = origin.derived;
  json object = json::object();
  object["schema"] = kSourceSchema;
  object["origin"] = std::move(originObject);
  object["context"] = std::move(context);
  object["summary"] = std::string(summary);
  object["confidentiality"] = "normal";
  object["claims"] = std::move(claims);
  return object;
}

std::optional<BrainSource> decoded(const json& object, platform::Date now) {
  auto bytes = platform::writeJson(object, {.sortedKeys = true});
  if (!bytes) return std::nullopt;
  auto source = BrainSource::decodeLine(*bytes, now);
  if (!source) return std::nullopt;
  return std::move(*source);
}

bool decodes(const json& object, platform::Date now) { return decoded(object, now).has_value(); }

// The claim object of a model claim. It is the user's own only when the
// model says so and cites 1 to 5 whole numbers, every one of them allowed.
json sourceClaim(const json& claim, const std::set<std::int64_t>& allowedEvidence) {
  static const json kNoEvidence = json::array();
  auto evidenceMember = claim.find("evidence");
  const json& evidence = evidenceMember != claim.end() && evidenceMember->is_array() ? *evidenceMember : kNoEvidence;
  bool allCited = !evidence.empty() && evidence.size() <= BrainExtraction::maxEvidence;
  for (const json& element : evidence) {
    // A whole number within 64 bits ("2", 2.5, 1e300 and true are not).
    auto number = platform::readWholeNumber(element);
    if (!number || !allowedEvidence.contains(*number)) allCited = false;
  }
  auto actor = claim.find("actor");
  const bool saysSelf = actor != claim.end() && actor->is_string() && actor->get_ref<const std::string&>() == "self";

  json object = json::object();
  object["actor"] = saysSelf && allCited ? "self" : "other";
  object["supersedes"] = false;
  for (std::string_view key : kCopiedClaimMembers) {
    auto member = claim.find(key);
    object[std::string(key)] = member != claim.end() ? *member : json(nullptr);
  }
  return object;
}

// A claim scoped to a counterpart, or to a company or project the source
// does not name, falls back to the global scope.
void repairScope(json& claim, const json& context) {
  const json& appliesTo = claim["applies_to"];
  if (!appliesTo.is_string()) return;
  const std::string& scope = appliesTo.get_ref<const std::string&>();
  const bool unnamed = (scope == "company" && context["company"].is_null()) ||
                       (scope == "project" && context["project"].is_null());
  if (scope == "counterpart" || unnamed) {
    claim["applies_to"] = "global";
    claim["durability"] = "unspecified";
  }
}

}  // namespace

std::optional<BrainSource> BrainExtraction::sources(std::string_view answer, const BrainOrigin& origin,
                                                    const std::set<std::int64_t>& allowedEvidence,
                                                    std::size_t maxClaims, std::string_view fallbackSummary,
                                                    platform::Date now) {
  auto parsed = parseAnswer(answer);
  if (!parsed) return std::nullopt;

  // An unusable summary gives way to the fallback; an unusable name then
  // takes both names away (and the model's summary with them).
  json base = sourceObject(origin, parsed->summary, parsed->company, parsed->project);
  if (!decodes(base, now)) {
    base = sourceObject(origin, fallbackSummary, parsed->company, parsed->project);
    if (!decodes(base, now)) base = sourceObject(origin, fallbackSummary, std::nullopt, std::nullopt);
  }

  json accepted = json::array();
  for (const json& modelClaim : parsed->claims) {
    if (accepted.size() >= maxClaims) break;
    json claim = sourceClaim(modelClaim, allowedEvidence);
    repairScope(claim, base["context"]);
    json trial = base;
    trial["claims"] = json::array({claim});
    if (decodes(trial, now)) accepted.push_back(std::move(claim));
  }
  base["claims"] = std::move(accepted);
  return decoded(base, now);
}

std::optional<BrainSource> BrainExtraction::emptySource(const BrainOrigin& origin, std::string_view summary,
                                                        platform::Date now) {
  return decoded(sourceObject(origin, summary, std::nullopt, std::nullopt), now);
}

}  // namespace nuvaro::core
