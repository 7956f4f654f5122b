// Memory-source lines ("nuvaro.brain.source/1", one JSON object per line):
// the line as written, its checks in their fixed order, the content hash, and
// the secret screen that every free text of a line passes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memory/brain_source.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// A decoded line, holding the values exactly as written: times stay text,
// optional members stay optional, nothing is trimmed or normalised.
struct BrainSourceLine {
  struct Origin {
    std::string service;
    std::string externalID;  // "external_id"
    std::int64_t version = 0;
    std::string occurredAt;  // "occurred_at", an internet date-time
    std::optional<bool> derived;
    bool operator==(const Origin&) const = default;

    // Checks the origin (service form, id length and version, credential
    // prefixes in the id, time, future time) and builds it.
    std::expected<BrainOrigin, BrainSourceError> validate(platform::Date now) const;
  };

  struct Person {
    std::string name;
    std::optional<std::string> company;  // absent: the context's company
    bool operator==(const Person&) const = default;
  };

  struct Context {
    std::optional<std::string> company;
    std::optional<std::string> project;
    std::optional<Person> counterpart;
    BrainPurpose purpose = BrainPurpose::other;
    bool operator==(const Context&) const = default;

    // Checks every name (company, project, then the counterpart's name and
    // company) and builds the context with names normalised.
    std::expected<BrainContext, BrainSourceError> validate() const;
  };

  struct Claim {
    BrainKind kind = BrainKind::decision;
    BrainActor actor = BrainActor::self;
    std::string statement;
    std::optional<std::string> reason;
    std::string topic;
    BrainDurability durability = BrainDurability::unspecified;
    BrainAppliesTo appliesTo = BrainAppliesTo::global;  // "applies_to"
    std::optional<std::vector<BrainPurpose>> purposes;
    std::optional<std::string> validUntil;  // "valid_until", an internet date-time
    std::optional<bool> adopted;
    std::optional<bool> supersedes;
    std::optional<std::string> premise;
    bool operator==(const Claim&) const = default;

    // Checks lengths, secrets, the target in `context` and the validity time,
    // and builds the claim.
    std::expected<BrainClaim, BrainSourceError> validate(const BrainContext& context) const;
  };

  std::string schema;
  Origin origin;
  Context context;
  std::string summary;
  BrainConfidentiality confidentiality = BrainConfidentiality::normal;
  std::vector<Claim> claims;
  bool operator==(const BrainSourceLine&) const = default;

  static constexpr std::string_view currentSchema = "nuvaro.brain.source/1";
  static constexpr std::size_t maxSummary = 400;    // characters
  static constexpr std::size_t maxStatement = 280;  // also reason and premise
  static constexpr std::size_t maxTopic = 40;
  static constexpr std::size_t maxName = 80;        // after normalisation
  static constexpr std::size_t maxClaims = 20;
  // Longest line read at all. A valid line stays far below it; the cap keeps
  // a huge line from being parsed into memory. Longer lines are `malformed`.
  static constexpr std::size_t maxLineBytes = 1 << 20;

  // Reads the members of a parsed line. Missing, null or mistyped required
  // members, mistyped optional ones and unknown raw texts are errors; unknown
  // members are ignored and null optional members are absent.
  static std::expected<BrainSourceLine, platform::JsonError> fromJson(const nlohmann::json& value);

  // The line as JSON: absent optional members left out, never null.
  nlohmann::json toJson() const;

  // Checks the line in the format's order and builds the source; the first
  // rule that fails decides the error.
  std::expected<BrainSource, BrainSourceError> validate(platform::Date now, std::string contentHash) const;

  // The name normalised (BrainName::normalized), 1 to 80 characters and
  // passing the secret screen; else `tooLong` or `secret`.
  static std::expected<std::string, BrainSourceError> checkedName(std::string_view text);

  // An internet date-time, with or without a fraction of a second; else
  // `invalidTime`.
  static std::expected<platform::Date, BrainSourceError> parseTime(std::string_view text);

  // --- Secret screening ---

  // The nine credential prefixes, in the order they are tested: API secret
  // keys, GitHub classic and fine-grained tokens, Slack app, bot, user and
  // refresh tokens, AWS access key ids, PEM openings.
  static constexpr std::array<std::string_view, 9> secretPrefixes{
      "sk-", "ghp_", "github_pat_", "xoxa-", "xoxb-", "xoxp-", "xoxr-", "AKIA", "-----BEGIN",
  };
  // The characters of token-like runs: base64, base64url and padding.
  static constexpr std::string_view tokenCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=_-";
  // The shortest token-like run.
  static constexpr std::size_t tokenRunLength = 40;
  // What masking puts in place of a suspicious span.
  static constexpr std::string_view maskText = "［伏せ字］";

  // Fails with `secret` when any prefix counts in the text or it holds a
  // token-like run.
  static std::expected<void, BrainSourceError> checkSecret(std::string_view text);
  // `secret` on a hit, none when the text passes.
  static std::optional<BrainSourceError> secretError(std::string_view text);
  // True when `prefix` occurs at the start of the text or right after a
  // character that is not an ASCII letter or digit.
  static bool containsPrefix(std::string_view prefix, std::string_view text);
  // True when the text holds a run of at least 40 token characters with an
  // upper-case letter, a lower-case letter and a digit.
  static bool containsTokenRun(std::string_view text);
  // Each counting occurrence of `prefix`, up to the next white space, replaced
  // by the mask text.
  static std::string maskPrefix(std::string_view prefix, std::string_view text);
  // Each token-like run replaced by the mask text; everything else kept.
  static std::string maskTokenRuns(std::string_view text);
  // maskPrefix for every prefix in order, then maskTokenRuns.
  static std::string maskSecrets(std::string_view text);
};

// The content hash of a line: SHA-256 of its compact JSON with keys sorted
// and "/" escaped, as 64 lower-case hex digits. It depends only on the decoded
// values (not on member order, spacing, unknown members, or null against
// absent). Fails only for a hand-built line holding invalid UTF-8.
std::expected<std::string, platform::JsonWriteError> contentHash(const BrainSourceLine& line);

}  // namespace nuvaro::core
