// The record one execution of a workflow step leaves: how it ended, what
// went in and came out, what it delivered, filed or read, and its JSON as
// the run log keeps it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/decoding_error.h"
#include "core/automation/webhook_destination.h"
#include "core/automation/workflow_items.h"
#include "core/automation/workflow_step.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// Records here compare field by field: texts by canonical equivalence, lists
// in order, maps as maps, integers and instants exactly.
struct WorkflowStepRecord {
  enum class State { completed, failed, stopped, skipped };

  // The delivery of an exit step.
  struct ExitSent {
    std::vector<WorkflowExit> kinds;  // the exits delivered to
    std::int64_t count = 0;
    std::int64_t characters = 0;  // characters delivered
    // The execution whose output was delivered.
    std::string sourceStepID;
    std::optional<std::int64_t> sourceIteration;
    // Per chat destination that did not receive the delivery, a text for it.
    std::optional<WebhookTexts> unsent;
    bool operator==(const ExitSent& other) const;
  };

  // What filing notes into folders did.
  struct NotesFiled {
    struct Change {
      std::string noteID;
      std::optional<std::string> folderID;  // the folder the note went into
      // When filing titled the untitled note: platform::sha256Hex of that
      // title, which later tells whether the user changed it.
      std::optional<std::string> titleDigest;
      bool operator==(const Change& other) const;
    };
    // For a trial run: the folder and title the filing would have used.
    struct Preview {
      std::string folderName;
      std::optional<std::string> title;
      bool operator==(const Preview& other) const;
    };

    std::vector<Change> changes;  // one per note moved or titled
    std::vector<std::string> createdFolderIDs;
    std::optional<std::string> askedFolderID;  // the folder the user was asked about
    bool isFolderProposed = false;
    std::optional<Preview> preview;

    // A copy without `preview`, every other field kept.
    NotesFiled withoutPreview() const;
    bool operator==(const NotesFiled& other) const;
  };

  // The outcome of reading one connector feed: items counted by outcome.
  struct ConnectorReadCounts {
    std::string feed;
    std::int64_t read = 0;
    std::int64_t malformed = 0;
    std::int64_t secretLike = 0;
    std::int64_t outOfScope = 0;
    std::int64_t heardByNuvaro = 0;
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t unchanged = 0;
    std::int64_t stale = 0;
    std::int64_t needsReview = 0;
    std::int64_t refusedAsInstruction = 0;
    bool isIncomplete = false;       // the read did not cover everything
    platform::Date readThrough = 0;  // the instant the feed was read up to
    std::vector<std::string> itemIDs;
    std::optional<std::string> problem;
    bool operator==(const ConnectorReadCounts& other) const;
  };

  std::string stepID;
  WorkflowStepKind kind = WorkflowStepKind::write;
  std::optional<std::int64_t> lane;
  std::optional<std::int64_t> iteration;  // the forEach iteration
  State state = State::completed;
  std::optional<WorkflowItems> input;
  std::optional<WorkflowItems> output;
  std::optional<std::int64_t> chosen;  // the option a decide step chose
  std::optional<ExitSent> exit;
  std::optional<std::string> reason;
  std::int64_t milliseconds = 0;  // how long the execution took
  std::optional<NotesFiled> filed;
  std::optional<std::vector<ConnectorReadCounts>> connectorReads;  // one per feed

  bool operator==(const WorkflowStepRecord& other) const;
};

inline constexpr platform::RawValueTable<WorkflowStepRecord::State, 4> kWorkflowStepRecordStateRawValues{{
    {WorkflowStepRecord::State::completed, "completed"},
    {WorkflowStepRecord::State::failed, "failed"},
    {WorkflowStepRecord::State::stopped, "stopped"},
    {WorkflowStepRecord::State::skipped, "skipped"},
}};

std::string_view rawValue(WorkflowStepRecord::State state);
// The state whose raw text is exactly `text`; none for any other text.
std::optional<WorkflowStepRecord::State> workflowStepRecordStateFromRawValue(std::string_view text);

// Writers. Keys are the field names in field order; optional fields without
// a value are left out, never written as null. "input" and "output" hold the
// WorkflowItems form, "readThrough" seconds since 2001 as a number. Writing
// the tree cannot fail; the JSON writer refuses a non-finite readThrough.
nlohmann::ordered_json toJson(const WorkflowStepRecord& record);
nlohmann::ordered_json toJson(const WorkflowStepRecord::ExitSent& exit);
nlohmann::ordered_json toJson(const WorkflowStepRecord::NotesFiled& filed);
nlohmann::ordered_json toJson(const WorkflowStepRecord::ConnectorReadCounts& counts);

// Readers. A record requires "stepID", "kind", "state" and "milliseconds";
// an exit "kinds", "count", "characters" and "sourceStepID"; a filing
// "changes", "createdFolderIDs" and "isFolderProposed" (a change "noteID", a
// preview "folderName"); connector counts every field but "problem". Null
// optional keys read as absent; unknown keys are ignored. A missing key is
// keyNotFound, a wrong type typeMismatch, an unknown kind, state, exit or
// destination text dataCorrupted; a failure anywhere fails the whole record.
std::expected<WorkflowStepRecord, DecodingError> workflowStepRecordFromJson(const nlohmann::json& value,
                                                                            std::string_view path = {});
std::expected<WorkflowStepRecord::ExitSent, DecodingError> exitSentFromJson(const nlohmann::json& value,
                                                                            std::string_view path = {});
std::expected<WorkflowStepRecord::NotesFiled, DecodingError> notesFiledFromJson(const nlohmann::json& value,
                                                                                std::string_view path = {});
std::expected<WorkflowStepRecord::ConnectorReadCounts, DecodingError> connectorReadCountsFromJson(
    const nlohmann::json& value, std::string_view path = {});

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::WorkflowStepRecord::State> {
  std::size_t operator()(nuvaro::core::WorkflowStepRecord::State state) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(state));
  }
};
