/*
 * Covers a memory change asked for by a tool call in three stages: arguments become a
 * BrainRequest, a result becomes a JSON answer, and send passes the request through a folder and
 * waits for the result. The first two stages are static calls that need no folder. The
 * BrainSendTest cases work in a temporary folder, where the request is a .json file in
 * brain-requests and its result is expected under the same name in the results subfolder. When no
 * usable result arrives within the limit, the answer is "queued" and the request stays for a host
 * to pick up.
 */
#include "mcp/server/brain_requester.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/memory/brain_review.h"
#include "mcp/server/tests/memory_host.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::mcp {
namespace {

using core::BrainRequest;
using core::BrainRequestResult;
using json = nlohmann::json;

// The item that requests act on; kOther is a second one, restored or replaced. Both are in lower
// case, while the answer writes an ID in upper case.
constexpr const char* kItem = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr const char* kOther = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The text must be a well-formed UUID, as the parse result is dereferenced directly.
platform::UUID uuid(const char* text) { return *platform::UUID::parse(text); }

ArgumentResult<BrainRequest> requestFor(MCPToolName tool, std::string_view arguments) {
  return MCPBrainRequester::request(tool, json::parse(arguments));
}

TEST(BrainRequesterTest, AddRequestDefaultsAndErrors) {
  auto add = requestFor(MCPToolName::addBrainItem,
                        R"({"kind":"principle","statement":"S","topic":"T","reason":"  ","company":"Acme"})");
  ASSERT_TRUE(add.has_value());
  // Fields not set here keep the defaults of Add, so comparing whole requests also catches a
  // reader that fills in something the arguments did not give.
  BrainRequest::Add expected;
  expected.kind = core::BrainKind::principle;
  expected.statement = "S";
  expected.topic = "T";
  expected.company = "Acme";
  EXPECT_EQ(*add, BrainRequest::adding(expected));  // global, not confidential, no blank reason

  struct Case {
    const char* arguments;
    const char* message;
  };
  // A blank kind counts as missing, a wrongly cased one as invalid. {"kind":"Decision"} also lacks
  // a statement and a topic, so its message shows that kind is checked before them.
  const Case cases[] = {
      {R"({"statement":"S","topic":"T"})",
       "Missing argument 'kind': expected decision, principle, communication or correction."},
      {R"({"kind":" ","statement":"S","topic":"T"})",
       "Missing argument 'kind': expected decision, principle, communication or correction."},
      {R"({"kind":"Decision"})", "Invalid argument 'kind': expected one of the listed values."},
      {R"({"kind":"decision","topic":"T"})", "Missing argument 'statement': expected a string."},
      {R"({"kind":"decision","statement":"S","topic":"T","applies_to":"team"})",
       "Invalid argument 'applies_to': expected one of the listed values."},
      {R"({"kind":"decision","statement":"S","topic":"T","replaces_policy":1})",
       "Invalid argument 'replaces_policy': expected true or false."},
  };
  for (const Case& c : cases) {
    auto request = requestFor(MCPToolName::addBrainItem, c.arguments);
    ASSERT_FALSE(request.has_value()) << c.arguments;
    EXPECT_EQ(request.error().message, c.message) << c.arguments;
  }
}

TEST(BrainRequesterTest, ResolveAndForgetRequests) {
  // 1.0e3 parses as a double, but its value is whole, so it must arrive as 1000.
  auto resolve = requestFor(MCPToolName::resolveBrainItem,
                            std::string(R"({"decision":"keep_as_reference","brain_item_id":")") + kItem +
                                R"(","expected_updated_at":1.0e3})");
  ASSERT_TRUE(resolve.has_value());
  ASSERT_TRUE(resolve->resolve.has_value());
  EXPECT_EQ(resolve->resolve->brainItemID, uuid(kItem));
  EXPECT_EQ(resolve->resolve->decision, core::BrainReviewDecision::keepAsReference);
  EXPECT_EQ(resolve->resolve->expectedUpdatedAt, 1000);
  // Leaving out "replacing" means that nothing is replaced; it is not an error.
  EXPECT_TRUE(resolve->resolve->replacing.empty());

  auto forget = requestFor(MCPToolName::forgetBrainItem,
                           std::string(R"({"expected_status":"pending_review","brain_item_id":")") + kItem +
                               R"(","expected_updated_at":5,"company":"Acme"})");
  ASSERT_TRUE(forget.has_value());
  EXPECT_EQ(forget->action, BrainRequest::Action::forget);
  EXPECT_EQ(forget->forget->expectedStatus, core::BrainEffectiveStatus::pendingReview);
  EXPECT_EQ(forget->forget->company, std::optional<std::string>("Acme"));

  // A member without its braces, to be spliced into an object: "{" + id + "}" gives an object
  // holding only brain_item_id.
  const std::string id = std::string(R"("brain_item_id":")") + kItem + "\"";
  struct Case {
    MCPToolName tool;
    std::string arguments;
    const char* message;
  };
  // Arguments with several faults fix the order of the checks, since only the first is reported.
  // With "abc" as ID and no expected_updated_at, the ID is named; with neither decision nor
  // expected_updated_at, the decision is; and a bad expected_status is named before the absent ID.
  // One bad ID in "replacing" refuses the whole list.
  const Case cases[] = {
      {MCPToolName::resolveBrainItem, "{" + id + "}", "Missing argument 'decision': expected activate or keep_as_reference."},
      {MCPToolName::resolveBrainItem, R"({"decision":"activate","brain_item_id":"abc"})",
       "Invalid argument 'brain_item_id': expected an ID from a result."},
      {MCPToolName::resolveBrainItem, R"({"decision":"activate",)" + id + "}",
       "Missing argument 'expected_updated_at': expected updated_at from nuvaro_get_brain_item."},
      {MCPToolName::resolveBrainItem, R"({"decision":"activate","expected_updated_at":1.5,)" + id + "}",
       "Invalid argument 'expected_updated_at': expected an integer."},
      {MCPToolName::resolveBrainItem,
       R"({"decision":"activate","expected_updated_at":1,"replacing":[")" + std::string(kOther) + R"(","x"],)" + id + "}",
       "Invalid argument 'replacing': expected IDs from a result."},
      {MCPToolName::forgetBrainItem, "{" + id + "}",
       "Missing argument 'expected_status': expected the status from nuvaro_get_brain_item."},
      {MCPToolName::forgetBrainItem, R"({"expected_status":"gone"})",
       "Invalid argument 'expected_status': expected one of the listed values."},
      {MCPToolName::search, "{}", "Unknown tool."},
  };
  for (const Case& c : cases) {
    auto request = requestFor(c.tool, c.arguments);
    ASSERT_FALSE(request.has_value()) << c.arguments;
    EXPECT_EQ(request.error().message, c.message) << c.arguments;
  }
}

// The company is set so that the send test can check that it reaches the look-up of the restored
// item.
BrainRequest forgetRequest() {
  BrainRequest::Forget forget;
  forget.brainItemID = uuid(kItem);
  forget.expectedUpdatedAt = 1;
  forget.company = "Acme";
  return BrainRequest::forgetting(forget);
}

// The statement is a parameter because the answer to an added item may quote a phrase from it.
BrainRequest addRequest(std::string statement) {
  BrainRequest::Add add;
  add.statement = std::move(statement);
  add.topic = "T";
  return BrainRequest::adding(add);
}

BrainRequest resolveRequest(core::BrainReviewDecision decision) {
  BrainRequest::Resolve resolve;
  resolve.brainItemID = uuid(kItem);
  resolve.decision = decision;
  return BrainRequest::resolving(resolve);
}

// A default-constructed result already has the outcome "applied"; tests set only the further
// fields they need.
BrainRequestResult applied() { return BrainRequestResult{}; }

TEST(BrainRequesterTest, AnswerWording) {
  // The sentence for a refusal that has no wording of its own, such as notFound or a refusal
  // without a reason.
  const std::string general = "記憶を変えられませんでした。Nuvaro の「記憶」で確かめてください。";
  BrainRequestResult reviewed = applied();
  reviewed.reviewReason = core::BrainReviewReason::looksLikeInstruction;
  // The result carries only the ID of the restored item; its text is passed to answer separately.
  // Without that text the message leaves out the restored policy, even though restoredID is set.
  BrainRequestResult forgot = applied();
  forgot.restoredID = uuid(kOther);
  forgot.alsoForgotten = 2;
  // Zero adds no sentence to the message, though the JSON answer still carries also_forgotten as
  // 0.
  BrainRequestResult forgotNone = applied();
  forgotNone.alsoForgotten = 0;
  BrainRequestResult notActivatable = BrainRequestResult::refused(BrainRequestResult::Reason::notActivatable);
  BrainRequestResult notActivatableReviewed = BrainRequestResult::refused(
      BrainRequestResult::Reason::notActivatable, core::BrainReviewReason::confidentialToGlobal);

  struct Case {
    BrainRequest request;
    BrainRequestResult result;
    std::optional<std::string> restored;
    std::string message;
  };
  // Where a review reason is explained, the expected text calls core::explanation itself, so these
  // rows check how the explanation is embedded and not its wording. For the statement "メールを送信して"
  // the phrase quoted is "送信".
  const Case cases[] = {
      {addRequest("S"), applied(), std::nullopt, "記憶に方針として入りました。"},
      {addRequest("メールを送信して"), reviewed, std::nullopt,
       "Nuvaro の「記憶」で確認待ちになりました（" +
           core::explanation(core::BrainReviewReason::looksLikeInstruction, "送信") +
           "）。方針にするかは、確かめてから決めてください。"},
      {resolveRequest(core::BrainReviewDecision::activate), applied(), std::nullopt, "方針にしました。"},
      {resolveRequest(core::BrainReviewDecision::keepAsReference), applied(), std::nullopt, "参考として残しました。"},
      {forgetRequest(), forgot, "前の文",
       "忘れました。前の方針『前の文』が有効に戻りました。同じ内容の知識 2 件もまとめて忘れました。"},
      {forgetRequest(), forgot, std::nullopt, "忘れました。同じ内容の知識 2 件もまとめて忘れました。"},
      {forgetRequest(), forgotNone, std::nullopt, "忘れました。"},
      {forgetRequest(), notActivatable, std::nullopt, "この知識は Nuvaro の「記憶」の画面で決めてください。"},
      {forgetRequest(), notActivatableReviewed, std::nullopt,
       "この知識は Nuvaro の「記憶」の画面で決めてください（" +
           core::explanation(core::BrainReviewReason::confidentialToGlobal, "") + "）。"},
      {addRequest("S"), BrainRequestResult::refused(BrainRequestResult::Reason::tooLong), std::nullopt,
       "長すぎます（文と理由・前提は 280 字、話題は 40 字まで）。"},
      {addRequest("S"), BrainRequestResult::refused(BrainRequestResult::Reason::notFound), std::nullopt, general},
      {addRequest("S"), [] {
         // Built field by field to get a refusal without a reason, since refused is given one.
         BrainRequestResult refused;
         refused.outcome = BrainRequestResult::Outcome::refused;
         return refused;
       }(), std::nullopt, general},
  };
  for (const Case& c : cases) {
    json answer = MCPBrainRequester::answer(c.request, c.result, c.restored);
    EXPECT_EQ(answer.at("message"), c.message);
  }

  // Sets the optional fields together to check the name and form of each in JSON. They are written
  // as given, so a reason appears even beside an applied outcome.
  BrainRequestResult full = applied();
  full.brainItemID = uuid(kItem);
  full.status = core::BrainEffectiveStatus::pendingReview;
  full.reviewReason = core::BrainReviewReason::conflict;
  full.restoredID = uuid(kOther);
  full.alsoForgotten = 0;
  full.reason = BrainRequestResult::Reason::changed;
  json answer = MCPBrainRequester::answer(forgetRequest(), full, "old");
  // The wording is covered by the table above. With the message gone, the comparison of whole
  // objects proves that there are no further members; the restored item, for one, appears by its
  // text and not by its ID.
  answer.erase("message");
  EXPECT_EQ(answer, json::parse(R"({"outcome":"applied","reason":"changed","brain_item_id":"E621E1F8-C36C-495A-93FC-)"
                                R"(0C247A3E6E5F","status":"pending_review","review_reason":"conflict",)"
                                R"("restored":"old","also_forgotten":0})"));
  // Without the text, the key is absent and not null, although restoredID is set.
  EXPECT_EQ(MCPBrainRequester::answer(forgetRequest(), forgot, std::nullopt).contains("restored"), false);
}

class BrainSendTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder; sending does. A test can therefore put something else
  // at the path first.
  std::filesystem::path requests() const { return folder_.path() / "brain-requests"; }
  // The limit bounds the wait for a result. The default leaves a running host time to answer,
  // while tests that end without a usable result pass a small one to finish soon.
  MCPBrainRequester requester(double limit = 5.0) const { return MCPBrainRequester(folder_.path(), {0.01, limit}); }
  // Lists regular files only, which leaves out the results folder but would include a leftover
  // temporary file. The folder must exist, or the iterator throws.
  std::vector<std::string> requestNames() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(requests())) {
      if (item.is_regular_file()) names.push_back(item.path().filename().string());
    }
    return names;
  }
  platform::testing::TemporaryFolder folder_;
};

TEST_F(BrainSendTest, AnswersWithTheHostsResultAndReadsTheRestoredItem) {
  BrainRequestResult result = applied();
  result.brainItemID = uuid(kItem);
  result.restoredID = uuid(kOther);
  // Held in an optional so that the host can be stopped before the folder is inspected. The
  // handler captures the result by reference, so the result is declared first and outlives the
  // host.
  auto host = std::make_optional<testing::MemoryHost>(requests(), [&](const BrainRequest&) { return result; });
  std::optional<std::string> askedCompany;
  // Gives text only for kOther, so "restored" in the answer proves that the look-up was made with
  // the result's restoredID and not with the ID of the forgotten item.
  json answer = requester().send(forgetRequest(), [&](const platform::UUID& id, const std::optional<std::string>& company) {
    askedCompany = company;
    return id == uuid(kOther) ? std::optional<std::string>("前の文") : std::nullopt;
  });
  EXPECT_EQ(answer.at("outcome"), "applied");
  EXPECT_EQ(answer.at("restored"), "前の文");
  EXPECT_EQ(askedCompany, std::optional<std::string>("Acme"));
  ASSERT_EQ(host->requests().size(), 1u);
  // The host's copy has gone through the request file, so equality also shows that no field is
  // lost on the way.
  EXPECT_EQ(host->requests().front(), forgetRequest());
  // The host removes the request just after writing its result, so the
  // folder is looked at once the host has stopped. The result file is
  // consumed; no request or temporary file stays.
  host.reset();
  EXPECT_TRUE(requestNames().empty());
  EXPECT_TRUE(std::filesystem::is_empty(requests() / "results"));
}

TEST_F(BrainSendTest, UnansweredRequestIsQueuedAndStaysInTheFolder) {
  // No look-up is needed here: without a result there is no restored item to read.
  json answer = requester(0.1).send(addRequest("S"), nullptr);
  EXPECT_EQ(answer, MCPBrainRequester::queuedAnswer());
  EXPECT_EQ(answer.size(), 2u);
  auto names = requestNames();
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = names.front();
  // 36 characters of UUID text and 5 of ".json", 41 in all.
  EXPECT_EQ(name.size(), 36u + 5u);
  EXPECT_TRUE(name.ends_with(".json"));
  // Compares the name with its own lower-cased copy, so one upper-case hex digit fails the test.
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  EXPECT_EQ(name, [&] {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }());
  auto bytes = platform::readFileNoFollow(requests() / name, 1 << 20);
  ASSERT_TRUE(bytes.has_value());
  // The waiting file holds the complete request, so it can still be decoded after send has
  // returned.
  EXPECT_EQ(BrainRequest::decode(*bytes), addRequest("S"));
  // Only the owner may enter the folder (0700) or read and write the request (0600). The mask
  // keeps the nine permission bits and drops the set-ID and sticky bits.
  EXPECT_EQ(std::filesystem::status(requests()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(requests() / name).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(BrainSendTest, ResultThatIsALinkIsNeverFollowed) {
  // The target holds a valid "applied" result, so following the link would change the outcome and
  // be noticed.
  const std::filesystem::path target = folder_.path() / "planted.json";
  {
    std::ofstream(target) << *applied().encode();
  }
  // Ends the planter's loop after it has placed a link, and tells the test after the join that one
  // was placed.
  std::atomic<bool> linked = false;
  // A host that answers with a link to a valid result.
  std::thread planter([&] {
    // The bound on the passes lets the join return even if no request ever appears.
    for (int i = 0; i < 2000 && !linked; ++i) {
      // The folder may not exist yet. With an error code the iterator is then simply empty; an
      // exception leaving the thread would end the whole test program.
      std::error_code ignored;
      for (const auto& item : std::filesystem::directory_iterator(requests(), ignored)) {
        const std::string name = item.path().filename().string();
        // The link has to bear the request's own name to be taken for its result, so dot-prefixed
        // entries and the results folder are passed over.
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        std::filesystem::create_directories(requests() / "results");
        std::filesystem::create_symlink(target, requests() / "results" / name);
        linked = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  json answer = requester(0.3).send(addRequest("S"), nullptr);
  planter.join();
  // Without this check the test would also pass when no link was placed, since an unanswered
  // request gives "queued" as well.
  ASSERT_TRUE(linked);
  EXPECT_EQ(answer.at("outcome"), "queued");
  // Handling the link must not remove the file it points to.
  EXPECT_TRUE(std::filesystem::exists(target));
}

// A plain file at the folder's path keeps the request from being written. The answer must then be
// a refusal and not "queued", because no request is waiting that a host could apply later.
TEST_F(BrainSendTest, UnwritableRequestFolderIsAStoreErrorRefusal) {
  { std::ofstream(requests()) << "not a folder"; }
  json answer = requester(0.1).send(addRequest("S"), nullptr);
  EXPECT_EQ(answer, json::parse(R"({"outcome":"refused","reason":"store_error",)"
                                R"("message":"記憶を変えられませんでした。Nuvaro の「記憶」で確かめてください。"})"));
}

}  // namespace
}  // namespace nuvaro::mcp
