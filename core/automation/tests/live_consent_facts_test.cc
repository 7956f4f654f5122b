/*
 * Checks how live consent facts are written to JSON, read back and compared. Encoding and decoding
 * are tested as a pair first, then decoding alone against bad input, where the kind and the path
 * of the error are pinned. Reading from a wrapped document reports no error detail, just nullopt.
 * The last test covers equality, which has to notice a change in the destination, the judge, the
 * condition or the tool servers, including their order.
 */
#include "core/automation/live_consent_facts.h"

#include <gtest/gtest.h>

#include "platform/json/writer.h"

namespace nuvaro::core {
namespace {

using json = nlohmann::json;
using Destination = LiveConsentFacts::Destination;

// Name, executable and arguments are fixed, so two servers built here differ in their tools and
// digest alone.
LiveConsentFacts::ToolServer server(std::vector<std::string> tools = {"search"}, std::string digest = "ab12") {
  return {"files", "/usr/bin/files-mcp", {"--root", "/tmp"}, std::move(digest), std::move(tools)};
}

TEST(LiveConsentFacts, RoundTripsAndWritesOnlyWhatIsPresent) {
  const LiveConsentFacts bare{Destination::onDevice(), std::nullopt, std::nullopt, {}};
  // Sorted keys make the text comparable byte for byte. An absent judge or condition is left out
  // rather than written as null, but toolServers is written even when empty, because decoding
  // fails with keyNotFound without it.
  EXPECT_EQ(platform::writeJson(bare.toJson(), {.sortedKeys = true}), R"({"destination":"local","toolServers":[]})");
  EXPECT_EQ(LiveConsentFacts::fromJson(bare.toJson()), bare);

  const LiveConsentFacts full{Destination::cloud(CloudProvider::openai), LiveJudgeChoice::kyt(), "予定が決まったら",
                              {server(), server({"read", "write"}, "cd34")}};
  // Compared as parsed JSON, so the order of members does not matter while the order of servers,
  // arguments and tools does.
  EXPECT_EQ(full.toJson(), json::parse(R"({"destination":"cloud:openai","judgeChoice":"kyt","condition":"予定が決まったら",
    "toolServers":[{"name":"files","executable":"/usr/bin/files-mcp","arguments":["--root","/tmp"],"sha256":"ab12","allowedTools":["search"]},
                   {"name":"files","executable":"/usr/bin/files-mcp","arguments":["--root","/tmp"],"sha256":"cd34","allowedTools":["read","write"]}]})"));
  EXPECT_EQ(LiveConsentFacts::fromJson(full.toJson()), full);
  for (CloudProvider provider : kAllCloudProviders) {
    const LiveConsentFacts facts{Destination::cloud(provider), std::nullopt, std::nullopt, {}};
    EXPECT_EQ(LiveConsentFacts::fromJson(facts.toJson()), facts);
  }
}

TEST(LiveConsentFacts, DecodeFailures) {
  struct Case {
    std::string facts;
    DecodingError error;
  };
  // The two known CLI destinations get a message of their own, whereas "cli:google" is simply an
  // unknown destination. A path leads to the innermost bad value with its array index: the number
  // 1 among the arguments of the first server is reported at toolServers[0].arguments[0].
  const Case cases[] = {
      {R"({"destination":"local"})", {DecodingErrorKind::keyNotFound, "toolServers", ""}},
      {R"({"toolServers":[]})", {DecodingErrorKind::keyNotFound, "destination", ""}},
      {R"({"destination":"cli:codex","toolServers":[]})",
       {DecodingErrorKind::dataCorrupted, "destination", "a live consent has no CLI"}},
      {R"({"destination":"cli:claude-code","toolServers":[]})",
       {DecodingErrorKind::dataCorrupted, "destination", "a live consent has no CLI"}},
      {R"({"destination":"cli:google","toolServers":[]})",
       {DecodingErrorKind::dataCorrupted, "destination", "unknown destination"}},
      {R"({"destination":"cloud:mistral","toolServers":[]})",
       {DecodingErrorKind::dataCorrupted, "destination", "unknown destination"}},
      {R"({"destination":5,"toolServers":[]})", {DecodingErrorKind::typeMismatch, "destination", ""}},
      {R"({"destination":"local","toolServers":{}})", {DecodingErrorKind::typeMismatch, "toolServers", ""}},
      {R"({"destination":"local","toolServers":[{"name":"a","executable":"b","arguments":[],"sha256":"c"}]})",
       {DecodingErrorKind::keyNotFound, "toolServers[0].allowedTools", ""}},
      {R"({"destination":"local","toolServers":[{"name":"a","executable":"b","arguments":[1],"sha256":"c","allowedTools":[]}]})",
       {DecodingErrorKind::typeMismatch, "toolServers[0].arguments[0]", ""}},
  };
  for (const Case& c : cases) {
    auto decoded = LiveConsentFacts::fromJson(json::parse(c.facts));
    // Stops the test here on an unexpected success, since the lines below read the error.
    ASSERT_FALSE(decoded) << c.facts;
    EXPECT_EQ(decoded.error().kind, c.error.kind) << c.facts;
    EXPECT_EQ(decoded.error().path, c.error.path) << c.facts;
    // An empty description in a case means the text is not pinned, not that it must be empty.
    if (!c.error.description.empty()) {
      EXPECT_EQ(decoded.error().description, c.error.description) << c.facts;
    }
  }
  // A null judge or condition reads as absent; unknown members are ignored.
  EXPECT_EQ(LiveConsentFacts::fromJson(json::parse(R"({"destination":"local","judgeChoice":null,"condition":null,"toolServers":[],"x":1})")),
            (LiveConsentFacts{Destination::onDevice(), std::nullopt, std::nullopt, {}}));
}

TEST(LiveConsentFacts, WrappedDocuments) {
  // The facts come from the "live" member, and its siblings are ignored.
  EXPECT_EQ(LiveConsentFacts::fromWrappedJSON(R"({"live":{"destination":"cloud:google","toolServers":[]},"other":[]})"),
            (LiveConsentFacts{Destination::cloud(CloudProvider::google), std::nullopt, std::nullopt, {}}));
  // Each of these gives nullopt: facts without the wrapper, a refused destination, text that is
  // not JSON, empty text, a null "live", and an array at the top level.
  for (std::string_view bytes : {R"({"destination":"local","toolServers":[]})", R"({"live":{"destination":"cli:codex","toolServers":[]}})",
                                 "not json", "", R"({"live":null})", R"([{"live":{}}])"}) {
    EXPECT_EQ(LiveConsentFacts::fromWrappedJSON(bytes), std::nullopt) << bytes;
  }
}

TEST(LiveConsentFacts, AnyChangeMakesOtherFacts) {
  const LiveConsentFacts agreed{Destination::cloud(CloudProvider::anthropic), LiveJudgeChoice::onDevice(), "c",
                                {server({"a"}), server({"b"})}};
  // Edits a copy, so each check starts from the same agreed facts and differs by one edit.
  auto changed = [&](auto edit) {
    LiveConsentFacts other = agreed;
    edit(other);
    return other;
  };
  EXPECT_EQ(changed([](LiveConsentFacts&) {}), agreed);
  // The same two servers in another order are already other facts.
  EXPECT_NE(changed([](LiveConsentFacts& f) { std::swap(f.toolServers[0], f.toolServers[1]); }), agreed);
  EXPECT_NE(changed([](LiveConsentFacts& f) { f.toolServers[0].allowedTools.push_back("more"); }), agreed);
  EXPECT_NE(changed([](LiveConsentFacts& f) { f.toolServers[1].sha256 = "other"; }), agreed);
  EXPECT_NE(changed([](LiveConsentFacts& f) { f.condition.reset(); }), agreed);
  EXPECT_NE(changed([](LiveConsentFacts& f) { f.judgeChoice = LiveJudgeChoice::cloud(CloudProvider::anthropic); }), agreed);
  EXPECT_NE(changed([](LiveConsentFacts& f) { f.destination = Destination::onDevice(); }), agreed);
  // Assigning the value it already had changes nothing: equality looks at contents, not at whether
  // a field was written.
  EXPECT_EQ(changed([](LiveConsentFacts& f) { f.condition = "c"; }), agreed);

  std::hash<Destination> hash;
  // Equal destinations must hash alike, or lookups in unordered containers would miss them.
  EXPECT_EQ(hash(Destination::cloud(CloudProvider::openai)), hash(Destination::cloud(CloudProvider::openai)));
  EXPECT_EQ(Destination::cloud(CloudProvider::google).stringValue(), "cloud:google");
  EXPECT_EQ(Destination::onDevice().stringValue(), "local");
}

}  // namespace
}  // namespace nuvaro::core
