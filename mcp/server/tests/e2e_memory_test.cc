// The three memory-changing tools through the running program, with the
// test in the application's place: it takes each request file and writes
// the result file the program waits for, or leaves the request unanswered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/memory/brain_request.h"
#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/memory_host.h"

namespace nuvaro::mcp::e2e {
namespace {

using core::BrainRequest;
using core::BrainRequestResult;

// Checks both ends of the exchange of files between the memory tools and the application. In the
// first test a host answers with prepared results; the tool's answer must match them, and the
// requests the host received must match the arguments. In the second nobody answers, so the tool
// reports the request as queued and the file left behind is examined. Both tests work on the
// brain-requests folder inside the data folder. This id is written in lower case, while the
// answers carry it in upper case.
const std::string kItem = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

// Permission bits alone, without the file type. The struct starts zeroed, so a path that does not
// exist gives 0 and fails the comparisons with 0700 and 0600.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

TEST(E2EMemoryTest, TheHostsResultIsTheToolsAnswer) {
  BrainRequestResult applied;
  applied.brainItemID = platform::UUID::parse(kItem);
  applied.status = core::BrainEffectiveStatus::active;
  // A copy, so it names the same item and differs in the status and in the number of other items
  // forgotten with it.
  BrainRequestResult forgotten = applied;
  forgotten.status = core::BrainEffectiveStatus::forgotten;
  forgotten.alsoForgotten = 2;
  // One exchange: the tool and arguments to send, the result the host writes for it, and the
  // complete answer expected back.
  struct Case {
    std::string tool;
    json arguments;
    BrainRequestResult result;
    json answer;
  };
  // Answers are compared whole, so an extra field fails as much as a missing one: the refusal has
  // no item id or status, and `also_forgotten` appears in the forget case alone. The second case
  // sends `expected_updated_at` as an integer and the third as a floating-point number; both have
  // to be accepted.
  const std::vector<Case> cases = {
      {"nuvaro_add_brain_item",
       {{"kind", "decision"}, {"statement", "見積もりは税込で出す"}, {"topic", "見積もり"}},
       applied,
       {{"outcome", "applied"},
        {"message", "記憶に方針として入りました。"},
        {"brain_item_id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"status", "active"}}},
      {"nuvaro_resolve_brain_item",
       {{"decision", "keep_as_reference"}, {"brain_item_id", kItem}, {"expected_updated_at", 1750000000000}},
       BrainRequestResult::refused(BrainRequestResult::Reason::changed),
       {{"outcome", "refused"},
        {"message", "この知識は読んだ後に変わりました。読み直してから、もう一度決めてください。"},
        {"reason", "changed"}}},
      {"nuvaro_forget_brain_item",
       {{"expected_status", "active"}, {"brain_item_id", kItem}, {"expected_updated_at", 1750000000000.0}},
       forgotten,
       {{"outcome", "applied"},
        {"message", "忘れました。同じ内容の知識 2 件もまとめて忘れました。"},
        {"brain_item_id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"status", "forgotten"},
        {"also_forgotten", 2}}},
  };
  DataHome home(Fixture::standard);
  const auto requests = home.dataFolder() / "brain-requests";
  std::atomic<std::size_t> next = 0;  // the case whose request the host answers
  // Answers by position and not by what the request says, so the requests have to arrive one at a
  // time in the order of `cases`. `cases` and `next` are captured by reference and, being declared
  // earlier, outlive the host.
  testing::MemoryHost host(requests, [&](const BrainRequest&) -> std::optional<BrainRequestResult> {
    return cases[next.load()].result;
  });
  Client client(home.path());
  // `next` moves on after the call has returned, so the handler still sees the current case while
  // the program waits for its result.
  for (; next < cases.size(); ++next) {
    const Case& c = cases[next.load()];
    const json reply = client.call(c.tool, c.arguments);
    EXPECT_EQ(structuredContent(reply), c.answer) << c.tool;
    // The text part of the reply has to hold the same JSON as the structured part.
    EXPECT_EQ(json::parse(resultText(reply)), c.answer);
  }
  EXPECT_EQ(client.finish(), 0);

  // The host saw each request whole, as the tool's arguments asked.
  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const BrainRequest& request : seen) EXPECT_EQ(request.schema, "nuvaro.brain.request/1");
  ASSERT_TRUE(seen[0].add.has_value());
  EXPECT_EQ(seen[0].add->statement, "見積もりは税込で出す");
  // The arguments named neither a scope nor confidentiality, so this line and the next check the
  // defaults: global and not confidential.
  EXPECT_EQ(seen[0].add->appliesTo, core::BrainAppliesTo::global);
  EXPECT_FALSE(seen[0].add->isCustomerConfidential);
  ASSERT_TRUE(seen[1].resolve.has_value());
  EXPECT_EQ(seen[1].resolve->decision, core::BrainReviewDecision::keepAsReference);
  EXPECT_EQ(seen[1].resolve->expectedUpdatedAt, 1750000000000);
  // `replacing` was left out of the arguments and arrives as an empty list.
  EXPECT_TRUE(seen[1].resolve->replacing.empty());
  ASSERT_TRUE(seen[2].forget.has_value());
  // Compared as parsed UUIDs, so the case of the letters plays no part.
  EXPECT_EQ(seen[2].forget->brainItemID, platform::UUID::parse(kItem));

  // The program took every result file it waited for.
  EXPECT_TRUE(std::filesystem::is_empty(requests / "results"));
  const auto log = accessLog(home.dataFolder());
  ASSERT_EQ(log.size(), 3u);
  // The refused request counts as ok here too: the log tells that the call went through, not what
  // the host decided.
  for (const json& line : log) EXPECT_EQ(line.at("outcome"), "ok");
}

TEST(E2EMemoryTest, AnUnansweredRequestIsQueuedAndStaysForTheApplication) {
  DataHome home(Fixture::standard);
  Client client(home.path());
  // No host runs in this test, so the program has to stop waiting by itself. It then answers
  // queued, which is not an error.
  const json reply =
      client.call("nuvaro_add_brain_item",
                  {{"kind", "principle"}, {"statement", "会議の前に議題を送る"}, {"topic", "会議"}, {"company", "北斗"},
                   {"applies_to", "company"}, {"is_customer_confidential", true}});
  EXPECT_EQ(structuredContent(reply),
            json({{"outcome", "queued"},
                  {"message", "まだ記憶に入っていません。Nuvaro が開いていればまもなく、開いていなければ開いたときに反映されます。"}}));
  EXPECT_EQ(client.finish(), 0);

  // One request file under its lower-case id, owner-only, no temporary left.
  const auto requests = home.dataFolder() / "brain-requests";
  EXPECT_EQ(modeOf(requests), 0700u);
  std::vector<std::filesystem::path> files;
  // Takes in whatever the folder holds, subfolders included, so a leftover temporary file would
  // make the count exceed one.
  for (const auto& item : std::filesystem::directory_iterator(requests)) files.push_back(item.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.json")))
      << name;
  EXPECT_EQ(modeOf(files[0]), 0600u);
  std::ifstream stream(files[0]);
  const std::string document((std::istreambuf_iterator<char>(stream)), {});
  // The file is decoded with the application's own request type, which shows that the receiving
  // side can read what the program wrote.
  auto request = BrainRequest::decode(document);
  ASSERT_TRUE(request.has_value()) << document;
  ASSERT_TRUE(request->add.has_value());
  EXPECT_EQ(request->add->kind, core::BrainKind::principle);
  // These values differ from the defaults seen in the test above, so the arguments themselves must
  // have reached the file.
  EXPECT_EQ(request->add->appliesTo, core::BrainAppliesTo::company);
  EXPECT_EQ(request->add->company, "北斗");
  EXPECT_TRUE(request->add->isCustomerConfidential);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
