/*
 * Covers the JSON documents that ask for an item to be added, resolved or forgotten, and the
 * result documents that answer them. Decoding checks the shape and types of the members; checked
 * adds the write permission, the schema and the match between action and payload. An add is also
 * turned into a source line, which must pass through BrainSource::decodeLine like any other
 * source, and a refusal there is mapped back to a request reason. Encoding and decoding must
 * return an equal value in both directions.
 */
#include "core/memory/brain_request.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/memory/brain_name.h"
#include "core/memory/brain_source_line.h"
#include "platform/time/iso8601.h"

namespace nuvaro::core {
namespace {

using Json = nlohmann::json;
using Reason = BrainRequestResult::Reason;

const platform::UUID kID = *platform::UUID::parse("9f3c2b1a-0d4e-4f5a-8b6c-7d8e9f0a1b2c");
const platform::UUID kOther = *platform::UUID::parse("11111111-1111-4111-8111-111111111111");

Json addJson() {
  return Json{{"kind", "decision"},        {"statement", "見積もりは税込"}, {"topic", "見積もり"},
              {"applies_to", "company"},  {"company", "アクメ"},           {"is_customer_confidential", false},
              {"replaces_policy", false}};
}

// The smallest document that passes both decode and checked; the tests below break one thing in it
// at a time.
Json requestJson() { return Json{{"schema", "nuvaro.brain.request/1"}, {"action", "add"}, {"add", addJson()}}; }

// The id is kID in upper case. The empty replacing array matters, because the member is required
// even when nothing is replaced.
Json resolveJson() {
  return Json{{"brain_item_id", "9F3C2B1A-0D4E-4F5A-8B6C-7D8E9F0A1B2C"}, {"decision", "activate"},
              {"expected_updated_at", 1750240800000}, {"replacing", Json::array()}};
}

TEST(BrainRequest, DecodingIsStrict) {
  // Required members must be present with the right type, and enum texts must match exactly,
  // including case. A null optional counts as absent, and unknown members are ignored. Whole
  // numbers may be written as 2.0, but 2.5, a boolean and 1e19 are rejected, the last being above
  // the signed 64-bit maximum of about 9.22e18. The resolve and forget cases still say add as
  // their action, since decode does not compare the action with the payloads.
  const struct {
    const char* name;
    std::function<void(Json&)> change;
    bool decodes;
  } cases[] = {
      {"valid add", [](Json&) {}, true},
      {"no schema", [](Json& j) { j.erase("schema"); }, false},
      {"unknown action", [](Json& j) { j["action"] = "update"; }, false},
      {"unknown kind", [](Json& j) { j["add"]["kind"] = "Decision"; }, false},
      {"no is_customer_confidential", [](Json& j) { j["add"].erase("is_customer_confidential"); }, false},
      {"no replaces_policy", [](Json& j) { j["add"].erase("replaces_policy"); }, false},
      {"replaces_policy as text", [](Json& j) { j["add"]["replaces_policy"] = "false"; }, false},
      {"reason null", [](Json& j) { j["add"]["reason"] = nullptr; }, true},
      {"unknown member", [](Json& j) { j["extra"] = {1, 2}; j["add"]["x"] = 1; }, true},
      {"add not an object", [](Json& j) { j["add"] = "x"; }, false},
      {"resolve with empty replacing", [](Json& j) { j["resolve"] = resolveJson(); }, true},
      {"resolve without replacing", [](Json& j) { j["resolve"] = resolveJson(); j["resolve"].erase("replacing"); }, false},
      {"resolve with a bad UUID", [](Json& j) { j["resolve"] = resolveJson(); j["resolve"]["replacing"] = {"nope"}; }, false},
      {"lower-case UUID", [](Json& j) { j["resolve"] = resolveJson(); j["resolve"]["brain_item_id"] = "9f3c2b1a-0d4e-4f5a-8b6c-7d8e9f0a1b2c"; }, true},
      {"expected_updated_at 2.0", [](Json& j) { j["resolve"] = resolveJson(); j["resolve"]["expected_updated_at"] = 2.0; }, true},
      {"expected_updated_at 2.5", [](Json& j) { j["resolve"] = resolveJson(); j["resolve"]["expected_updated_at"] = 2.5; }, false},
      {"expected_updated_at true", [](Json& j) { j["resolve"] = resolveJson(); j["resolve"]["expected_updated_at"] = true; }, false},
      {"expected_updated_at 1e19", [](Json& j) { j["resolve"] = resolveJson(); j["resolve"]["expected_updated_at"] = 1e19; }, false},
      {"forget with expired", [](Json& j) {
         j["forget"] = {{"brain_item_id", kID.text()}, {"expected_updated_at", 1}, {"expected_status", "expired"}};
       }, true},
      {"forget with an unknown status", [](Json& j) {
         j["forget"] = {{"brain_item_id", kID.text()}, {"expected_updated_at", 1}, {"expected_status", "gone"}};
       }, false},
  };
  for (const auto& c : cases) {
    // A fresh document for each case keeps the edits independent.
    Json document = requestJson();
    c.change(document);
    EXPECT_EQ(BrainRequest::decode(document.dump()).has_value(), c.decodes) << c.name;
  }
  EXPECT_FALSE(BrainRequest::decode("[]"));
  // Very deep nesting has to end in an ordinary failure, not in exhausted stack space.
  EXPECT_FALSE(BrainRequest::decode(std::string(100000, '[')));
  EXPECT_EQ(BrainRequest::decode(requestJson().dump())->add->reason, std::nullopt);
}

TEST(BrainRequest, Checks) {
  // Returns the refusal reason, or nothing when the request is accepted, so that both outcomes can
  // be compared in one expression.
  const auto checkedReason = [](const Json& document, bool allowed) -> std::optional<Reason> {
    const auto result = BrainRequest::checked(document.dump(), allowed);
    if (result) return std::nullopt;
    return result.error();
  };
  Json otherSchema = requestJson();
  otherSchema["schema"] = "nuvaro.brain.request/2";
  // The payload is still an add, so the action names a payload that is not there. decode accepts
  // this document, and checked must not.
  Json resolveCarryingAdd = requestJson();
  resolveCarryingAdd["action"] = "resolve";
  // The permission is looked at before the document: with writing off, even text that is no
  // request object reports brainWriteOff and not malformed.
  EXPECT_EQ(checkedReason(Json("not even an object"), false), Reason::brainWriteOff);
  EXPECT_EQ(checkedReason(Json::array(), true), Reason::malformed);
  EXPECT_EQ(checkedReason(otherSchema, true), Reason::malformed);
  EXPECT_EQ(checkedReason(resolveCarryingAdd, true), Reason::malformed);
  EXPECT_EQ(checkedReason(requestJson(), true), std::nullopt);
  // The add's line does not depend on the action.
  const auto request = BrainRequest::decode(resolveCarryingAdd.dump());
  ASSERT_TRUE(request);
  // The outer value tells whether building the line succeeded, and the inner optional whether
  // there was an add to build it from. The resolve request in the next check therefore succeeds
  // with an empty optional and gives no error.
  EXPECT_TRUE(request->addSourceLine(kID, 0).value().has_value());
  EXPECT_FALSE(BrainRequest::resolving({kID, BrainReviewDecision::activate, 1, {}, {}}).addSourceLine(kID, 0).value());
}

TEST(BrainRequest, ConstructorsAndRoundTrips) {
  const BrainRequest::Add add{BrainKind::correction, "a/b", "t", "r", std::nullopt, BrainAppliesTo::counterpart,
                              "アクメ", std::nullopt, "山田", "ベータ", true, true};
  // The samples include a slash in a text, a negative timestamp and two ids whose order must
  // survive, along with optionals that are left unset.
  const BrainRequest requests[] = {
      BrainRequest::adding(add),
      BrainRequest::resolving({kID, BrainReviewDecision::keepAsReference, -5, {kOther, kID}, "アクメ"}),
      BrainRequest::forgetting({kID, 1750240800000, BrainEffectiveStatus::pendingReview, std::nullopt}),
  };
  for (const BrainRequest& request : requests) {
    EXPECT_EQ(request.schema, BrainRequest::currentSchema);
    const auto encoded = request.encode();
    ASSERT_TRUE(encoded);
    // Unset optionals are left out and not written as null. None of the sample texts contains that
    // word, so a plain search is enough.
    EXPECT_EQ(encoded->find("null"), std::string::npos) << *encoded;
    EXPECT_EQ(BrainRequest::decode(*encoded), request) << *encoded;
  }
  // kID was parsed from lower case, yet its text is upper case, and the request writes it that
  // way.
  EXPECT_EQ(requests[1].resolve->brainItemID.text(), "9F3C2B1A-0D4E-4F5A-8B6C-7D8E9F0A1B2C");
  EXPECT_NE(requests[1].encode()->find("\"9F3C2B1A-0D4E-4F5A-8B6C-7D8E9F0A1B2C\""), std::string::npos);
  EXPECT_FALSE(requests[0].resolve || requests[0].forget || requests[1].add || requests[2].add);
}

TEST(BrainRequest, AddSourceLine) {
  // The extra 0.75 seconds shows that occurred_at is cut to whole seconds; rounding would give
  // 10:00:01.
  const platform::Date time = *platform::parseInternetDateTime("2025-06-18T10:00:00Z") + 0.75;
  // A counterpart company without a counterpart name is not enough to make a person, so the
  // context below expects a null counterpart.
  BrainRequest::Add add{BrainKind::decision, "見積もりは税込", "見積もり", std::nullopt, std::nullopt, BrainAppliesTo::global,
                        std::nullopt, std::nullopt, std::nullopt, "ベータ", false, true};
  const auto line = add.sourceLine(kID, time, BrainRequest::mcpService);
  ASSERT_TRUE(line);
  // The document has to stay on a single line, because the decoder takes one line as one source.
  EXPECT_EQ(line->find('\n'), std::string::npos);
  const Json json = Json::parse(*line);
  // Parsed values are compared, so member order is irrelevant but a surplus or missing member
  // fails. The claim is fixed to actor self and standing durability, replaces_policy becomes
  // supersedes, the statement doubles as the summary, and the id is written in lower case here,
  // unlike in a request.
  const Json expected = {
      {"schema", "nuvaro.brain.source/1"},
      {"origin", {{"service", "nuvaro-mcp"}, {"external_id", "9f3c2b1a-0d4e-4f5a-8b6c-7d8e9f0a1b2c"}, {"version", 1},
                  {"occurred_at", "2025-06-18T10:00:00Z"}, {"derived", false}}},
      {"context", {{"company", nullptr}, {"project", nullptr}, {"counterpart", nullptr}, {"purpose", "other"}}},
      {"summary", "見積もりは税込"},
      {"confidentiality", "normal"},
      {"claims", {{{"kind", "decision"}, {"actor", "self"}, {"statement", "見積もりは税込"}, {"reason", ""}, {"premise", ""},
                   {"topic", "見積もり"}, {"durability", "standing"}, {"applies_to", "global"}, {"supersedes", true}}}},
  };
  EXPECT_EQ(json, expected);

  // Now the name is given and the company is not: the person is written with a null company, which
  // decodes back to an unset one.
  add.counterpart = "山田";
  add.counterpartCompany.reset();
  add.isCustomerConfidential = true;
  add.appliesTo = BrainAppliesTo::counterpart;
  const Json withPerson = Json::parse(*add.sourceLine(kID, time, BrainName::manualService));
  EXPECT_EQ(withPerson["context"]["counterpart"], (Json{{"name", "山田"}, {"company", nullptr}}));
  EXPECT_EQ(withPerson["confidentiality"], "customer_confidential");
  EXPECT_EQ(withPerson["origin"]["service"], "nuvaro-manual");

  // The line goes through the one decoder like every other source.
  const auto source = BrainSource::decodeLine(*add.sourceLine(kID, time, BrainRequest::mcpService), time);
  ASSERT_TRUE(source) << rawValue(source.error());
  EXPECT_EQ(source->context.counterpart, (BrainPerson{"山田", std::nullopt}));
  // The add has no project to apply to. The line is still built, and it is the decoder that
  // refuses it.
  add.appliesTo = BrainAppliesTo::project;
  EXPECT_EQ(BrainRequestResult::reasonFor(BrainSource::decodeLine(*add.sourceLine(kID, time, "nuvaro-mcp"), time).error()),
            Reason::missingTarget);
}

TEST(BrainRequestResult, ReasonsForRefusedLines) {
  // Senders see fewer reasons than the decoder has errors: a project without its company folds
  // into missingTarget, and errors of encoding, shape, schema, origin or time all fold into
  // malformed.
  const struct {
    BrainSourceError error;
    Reason reason;
  } cases[] = {
      {BrainSourceError::tooLong, Reason::tooLong},           {BrainSourceError::missingTarget, Reason::missingTarget},
      {BrainSourceError::projectWithoutCompany, Reason::missingTarget}, {BrainSourceError::secret, Reason::secret},
      {BrainSourceError::notUTF8, Reason::malformed},         {BrainSourceError::malformed, Reason::malformed},
      {BrainSourceError::schema, Reason::malformed},          {BrainSourceError::invalidOrigin, Reason::malformed},
      {BrainSourceError::invalidTime, Reason::malformed},     {BrainSourceError::futureTime, Reason::malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(BrainRequestResult::reasonFor(c.error), c.reason) << rawValue(c.error);
}

TEST(BrainRequestResult, Documents) {
  const auto onlyOutcome = BrainRequestResult::decode(R"({"outcome":"applied"})");
  ASSERT_TRUE(onlyOutcome);
  // A default-constructed result means applied, so a document with nothing but that outcome must
  // equal it.
  EXPECT_EQ(*onlyOutcome, BrainRequestResult{});
  // An unknown reason fails the whole document and is not dropped. The outcome is required, and a
  // count must be a whole number.
  EXPECT_FALSE(BrainRequestResult::decode(R"({"outcome":"refused","reason":"nope"})"));
  EXPECT_FALSE(BrainRequestResult::decode(R"({"reason":"changed"})"));
  EXPECT_FALSE(BrainRequestResult::decode(R"({"outcome":"applied","alsoForgotten":1.5})"));
  EXPECT_EQ(BrainRequestResult::decode(R"({"outcome":"applied","status":null,"brainItemID":"9f3c2b1a-0d4e-4f5a-8b6c-7d8e9f0a1b2c"})")->brainItemID, kID);

  BrainRequestResult forgotten;
  forgotten.brainItemID = kID;
  forgotten.status = BrainEffectiveStatus::forgotten;
  // Zero differs from unset here: it has to be written out and to survive the round trip.
  forgotten.alsoForgotten = 0;
  forgotten.restoredID = kOther;
  const std::string encoded = forgotten.encode().value();
  EXPECT_NE(encoded.find("\"alsoForgotten\":0"), std::string::npos);
  EXPECT_NE(encoded.find("\"restoredID\":\"11111111-1111-4111-8111-111111111111\""), std::string::npos);
  EXPECT_EQ(BrainRequestResult::decode(encoded), forgotten);

  const BrainRequestResult refused = BrainRequestResult::refused(Reason::notActivatable, BrainReviewReason::confidentialToGlobal);
  // Compared as exact text, which also fixes the member names, their order and the absence of
  // unset members.
  EXPECT_EQ(refused.encode().value(), R"({"outcome":"refused","reason":"not_activatable","reviewReason":"confidential_to_global"})");
  EXPECT_EQ(BrainRequestResult::decode(refused.encode().value()), refused);
  for (const auto& [reason, text] : kBrainRequestReasonRawValues) EXPECT_EQ(brainRequestReasonFromRawValue(text), reason);
}

}  // namespace
}  // namespace nuvaro::core
