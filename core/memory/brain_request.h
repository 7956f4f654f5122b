// Memory requests ("nuvaro.brain.request/1": add, resolve or forget an item)
// and their result documents, their strict reading and writing, and the
// mapping from an add to one memory-source line.
//
// Request payload keys are snake_case ("brain_item_id"); result keys are the
// field names themselves ("brainItemID", "reviewReason").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memory/brain_item.h"
#include "core/memory/brain_review.h"
#include "core/memory/brain_source.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// The answer to a request, written by the application's request box.
struct BrainRequestResult {
  enum class Outcome { applied, refused };

  enum class Reason {
    changed,         // the item changed after the requester read it
    notActivatable,  // only the user may put the item in force
    brainWriteOff,   // memory changes through requests are not allowed
    notFound,        // no such item is visible to the request
    forgotten,       // the content matches a forgotten item
    tooLong,         // the add's source line was too long
    secret,          // a text of the add looks like a key or token
    missingTarget,   // the add's scope lacks its company, project or counterpart
    malformed,       // the request does not decode or does not make a valid line
    storeError,      // the store failed while applying
  };

  Outcome outcome = Outcome::applied;
  std::optional<Reason> reason;
  std::optional<platform::UUID> brainItemID;
  std::optional<BrainEffectiveStatus> status;
  std::optional<BrainReviewReason> reviewReason;
  std::optional<platform::UUID> restoredID;
  std::optional<std::int64_t> alsoForgotten;
  bool operator==(const BrainRequestResult&) const = default;

  // A refusal for `reason`, with the item's review reason when given.
  static BrainRequestResult refused(Reason reason, std::optional<BrainReviewReason> reviewReason = std::nullopt);

  // The reason for a refused source line: tooLong, missingTarget (also for
  // projectWithoutCompany), secret, or malformed for every other error.
  static Reason reasonFor(BrainSourceError error);

  // The result as compact JSON; absent fields are left out.
  std::expected<std::string, platform::JsonWriteError> encode() const;

  // Reads a result document strictly (every combination of optional fields
  // is accepted). A failure means the request has no answer.
  static std::expected<BrainRequestResult, platform::JsonError> decode(std::string_view document);
};

inline constexpr platform::RawValueTable<BrainRequestResult::Outcome, 2> kBrainRequestOutcomeRawValues{{
    {BrainRequestResult::Outcome::applied, "applied"},
    {BrainRequestResult::Outcome::refused, "refused"},
}};

inline constexpr platform::RawValueTable<BrainRequestResult::Reason, 10> kBrainRequestReasonRawValues{{
    {BrainRequestResult::Reason::changed, "changed"},
    {BrainRequestResult::Reason::notActivatable, "not_activatable"},
    {BrainRequestResult::Reason::brainWriteOff, "brain_write_off"},
    {BrainRequestResult::Reason::notFound, "not_found"},
    {BrainRequestResult::Reason::forgotten, "forgotten"},
    {BrainRequestResult::Reason::tooLong, "too_long"},
    {BrainRequestResult::Reason::secret, "secret"},
    {BrainRequestResult::Reason::missingTarget, "missing_target"},
    {BrainRequestResult::Reason::malformed, "malformed"},
    {BrainRequestResult::Reason::storeError, "store_error"},
}};

// One memory-change request.
struct BrainRequest {
  enum class Action { add, resolve, forget };

  struct Add {
    BrainKind kind = BrainKind::decision;
    std::string statement;  // also the source's summary
    std::string topic;
    std::optional<std::string> reason;
    std::optional<std::string> premise;
    BrainAppliesTo appliesTo = BrainAppliesTo::global;  // "applies_to"
    std::optional<std::string> company;
    std::optional<std::string> project;
    std::optional<std::string> counterpart;         // the person's name only
    std::optional<std::string> counterpartCompany;  // "counterpart_company"
    bool isCustomerConfidential = false;            // "is_customer_confidential"
    bool replacesPolicy = false;                    // "replaces_policy"
    bool operator==(const Add&) const = default;

    // The add as one compact source line (no line end) under `service`:
    // external id `id` in lower case, version 1, occurred at `time` in UTC
    // whole seconds, one standing claim by the user. Nothing is checked here;
    // the line decoder does that. Fails only when JSON writing fails.
    std::expected<std::string, platform::JsonWriteError> sourceLine(const platform::UUID& id, platform::Date time,
                                                                    std::string_view service) const;
  };

  struct Resolve {
    platform::UUID brainItemID;                                          // "brain_item_id"
    BrainReviewDecision decision = BrainReviewDecision::activate;
    std::int64_t expectedUpdatedAt = 0;  // "expected_updated_at", milliseconds since 1970
    std::vector<platform::UUID> replacing;
    std::optional<std::string> company;
    bool operator==(const Resolve&) const = default;
  };

  struct Forget {
    platform::UUID brainItemID;
    std::int64_t expectedUpdatedAt = 0;
    BrainEffectiveStatus expectedStatus = BrainEffectiveStatus::active;  // "expected_status"
    std::optional<std::string> company;
    bool operator==(const Forget&) const = default;
  };

  static constexpr std::string_view currentSchema = "nuvaro.brain.request/1";
  static constexpr std::string_view mcpService = "nuvaro-mcp";

  std::string schema;
  Action action = Action::add;
  std::optional<Add> add;
  std::optional<Resolve> resolve;
  std::optional<Forget> forget;
  bool operator==(const BrainRequest&) const = default;

  // A request with the current schema, the named action and only its payload.
  static BrainRequest adding(Add add);
  static BrainRequest resolving(Resolve resolve);
  static BrainRequest forgetting(Forget forget);

  // The source line of the `add` payload under mcpService (whatever the
  // action), or none when there is no add. Fails only when JSON writing fails.
  std::expected<std::optional<std::string>, platform::JsonWriteError> addSourceLine(const platform::UUID& id,
                                                                                     platform::Date time) const;

  // The request as compact JSON; absent payloads and fields are left out,
  // UUIDs upper case.
  std::expected<std::string, platform::JsonWriteError> encode() const;

  // Reads a request document strictly: required keys present and typed,
  // optional keys absent or null, unknown keys ignored, raw texts and UUIDs
  // (either case) valid, integers whole and in range. Every present payload
  // is read, also one the action does not name.
  static std::expected<BrainRequest, platform::JsonError> decode(std::string_view document);

  // The request box's checks before applying, in order: `brainWriteOff` when
  // requests may not change memory; `malformed` when the document does not
  // decode, carries another schema, or lacks the payload its action names.
  static std::expected<BrainRequest, BrainRequestResult::Reason> checked(std::string_view document, bool writesAllowed);
};

inline constexpr platform::RawValueTable<BrainRequest::Action, 3> kBrainRequestActionRawValues{{
    {BrainRequest::Action::add, "add"},
    {BrainRequest::Action::resolve, "resolve"},
    {BrainRequest::Action::forget, "forget"},
}};

std::string_view rawValue(BrainRequest::Action action);
std::string_view rawValue(BrainRequestResult::Outcome outcome);
std::string_view rawValue(BrainRequestResult::Reason reason);
// The case whose raw text is exactly `text`; none for any other text.
std::optional<BrainRequest::Action> brainRequestActionFromRawValue(std::string_view text);
std::optional<BrainRequestResult::Outcome> brainRequestOutcomeFromRawValue(std::string_view text);
std::optional<BrainRequestResult::Reason> brainRequestReasonFromRawValue(std::string_view text);

}  // namespace nuvaro::core
