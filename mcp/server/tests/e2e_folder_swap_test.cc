// The folders the running program writes into, attacked as another program
// of the same user could: swapped for a symbolic link in a tight loop while
// calls run, or with links, FIFOs and damaged answers planted at the names
// it reads. Nothing outside the data folder may ever change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "core/memory/brain_request.h"
#include "mcp/server/tests/e2e_client.h"

namespace nuvaro::mcp::e2e {
namespace {

namespace fs = std::filesystem;

const json kAddArguments = {{"kind", "decision"}, {"statement", "見積もりは税込で出す"}, {"topic", "見積もり"}};

// Exchanges two names as fast as it can until destroyed, then puts them
// back as they were.
class SwapRacer {
 public:
  SwapRacer(fs::path first, fs::path second)
      : first_(std::move(first)), second_(std::move(second)), thread_([this] { run(); }) {}
  ~SwapRacer() {
    stop_ = true;
    thread_.join();
    if (swaps_ % 2 == 1) exchange();
  }
  std::uint64_t swaps() const { return swaps_; }

 private:
  bool exchange() { return ::renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE) == 0; }
  void run() {
    while (!stop_) {
      if (exchange()) ++swaps_;
    }
  }

  fs::path first_;
  fs::path second_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::uint64_t> swaps_ = 0;
  std::thread thread_;
};

// Every item below `folder` (links as links, never followed) with a file's
// bytes, to show that nothing in it changed.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> items;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(item.path(), folder).string();
    if (item.is_symlink()) {
      items[name] = "link to " + fs::read_symlink(item.path()).string();
    } else if (item.is_regular_file()) {
      std::ifstream stream(item.path(), std::ios::binary);
      items[name] = std::string(std::istreambuf_iterator<char>(stream), {});
    } else {
      items[name] = "folder";
    }
  }
  return items;
}

// A folder outside the data folder that the attacker would like written:
// a file, a folder named like the one the box answers in, and an answer.
fs::path makeVictim(const DataHome& home) {
  const fs::path victim = home.path() / "victim";
  fs::create_directories(victim / "results");
  std::ofstream(victim / "kept.txt") << "the attacker's file";
  return victim;
}

// A data home whose folder `name` the attacker swaps with `link`, a link
// to the victim folder outside the data folder.
struct SwapScene {
  explicit SwapScene(const std::string& name)
      : folder(home.dataFolder() / name), victim(makeVictim(home)), before(tree(victim)), link(home.path() / "link") {
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    fs::create_directory_symlink(victim, link);
  }
  DataHome home{Fixture::standard};  // first: the members below are made from it
  fs::path folder;
  fs::path victim;
  std::map<std::string, std::string> before;  // the victim before the race
  fs::path link;
};

TEST(E2EFolderSwapTest, AccessLogLinesNeverLeaveTheDataFolder) {
  SwapScene scene("mcp-access");

  Client client(scene.home.path());
  client.initialize();
  int logged = 0;
  int notLogged = 0;
  std::uint64_t swaps = 0;
  {
    SwapRacer racer(scene.folder, scene.link);
    for (int call = 0; call < 150; ++call) {
      const json reply = client.call("nuvaro_count", {{"terms", {"予算案"}}});
      if (!isToolError(reply)) {
        ++logged;
      } else {
        EXPECT_EQ(resultText(reply),
                  "読み取りを記録できなかったため、返しませんでした。Mac "
                  "の空き容量を確かめてから、もう一度試してください。");
        ++notLogged;
      }
    }
    swaps = racer.swaps();
  }
  EXPECT_EQ(client.finish(), 0);
  EXPECT_GT(swaps, 0u);
  EXPECT_EQ(logged + notLogged, 150);

  EXPECT_EQ(tree(scene.victim), scene.before);
  EXPECT_TRUE(fs::is_symlink(scene.link));
  // Each answered call left exactly its line in the real log folder.
  EXPECT_EQ(static_cast<int>(accessLog(scene.home.dataFolder()).size()), logged);
}

// A memory request waits five seconds for an answer that never comes here,
// so only a few calls run under the race; each one of them, without the
// handle, would put the request behind the link about half the time.
TEST(E2EFolderSwapTest, MemoryRequestsNeverLeaveTheDataFolder) {
  SwapScene scene("brain-requests");

  Client client(scene.home.path());
  client.initialize();
  int queued = 0;
  {
    SwapRacer racer(scene.folder, scene.link);
    for (int call = 0; call < 3; ++call) {
      const json answer = structuredContent(client.call("nuvaro_add_brain_item", kAddArguments));
      const std::string outcome = answer.value("outcome", "");
      // Either the request went into the real folder, or the folder could
      // not be opened safely and nothing was written.
      EXPECT_TRUE(outcome == "queued" || (outcome == "refused" && answer.value("reason", "") == "store_error"))
          << answer.dump();
      if (outcome == "queued") ++queued;
    }
  }
  EXPECT_EQ(client.finish(), 0);
  EXPECT_EQ(tree(scene.victim), scene.before);

  // The queued requests are in the real folder, complete and nothing else.
  int requests = 0;
  for (const auto& item : fs::directory_iterator(scene.folder)) {
    const std::string name = item.path().filename().string();
    ASSERT_TRUE(name.ends_with(".json") && !name.starts_with(".")) << name;
    std::ifstream stream(item.path());
    EXPECT_TRUE(core::BrainRequest::decode(std::string(std::istreambuf_iterator<char>(stream), {})));
    ++requests;
  }
  EXPECT_EQ(requests, queued);
}

// What the attacker plants at the result name once it sees a request file.
using Plant = std::function<void(const fs::path& resultFile)>;

// Waits for the one request file to appear, then plants at its result name.
class Planter {
 public:
  Planter(fs::path requestFolder, Plant plant)
      : folder_(std::move(requestFolder)), plant_(std::move(plant)), thread_([this] { run(); }) {}
  ~Planter() {
    stop_ = true;
    thread_.join();
  }
  bool planted() const { return planted_; }

 private:
  void run() {
    while (!stop_ && !planted_) {
      std::error_code ignored;
      for (const auto& item : fs::directory_iterator(folder_, ignored)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        fs::create_directories(folder_ / "results");
        plant_(folder_ / "results" / name);
        planted_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  fs::path folder_;
  Plant plant_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> planted_ = false;
  std::thread thread_;
};

std::string appliedResult() {
  core::BrainRequestResult result;
  result.brainItemID = platform::UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  result.status = core::BrainEffectiveStatus::active;
  return *result.encode();
}

TEST(E2EFolderSwapTest, PlantedResultsAreNoAnswer) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& resultFile, const fs::path& victim)> plant;
    bool resultNameRemains;  // a planted link or FIFO is left alone, never followed or opened for writing
  };
  const Case cases[] = {
      {"a link to a valid answer outside",
       [](const fs::path& file, const fs::path& victim) {
         std::ofstream(victim / "answer.json") << appliedResult();
         fs::create_symlink(victim / "answer.json", file);
       },
       true},
      {"a FIFO", [](const fs::path& file, const fs::path&) { ::mkfifo(file.c_str(), 0600); }, true},
      {"a valid answer, a NUL and garbage",
       [](const fs::path& file, const fs::path&) {
         std::ofstream(file, std::ios::binary) << appliedResult() << std::string(1, '\0') << "garbage";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataHome home(Fixture::standard);
    const fs::path requestFolder = home.dataFolder() / "brain-requests";
    ASSERT_EQ(::mkdir(requestFolder.c_str(), 0700), 0);
    const fs::path victim = makeVictim(home);
    Client client(home.path());
    std::optional<fs::path> resultFile;
    Planter planter(requestFolder, [&](const fs::path& file) {
      c.plant(file, victim);
      resultFile = file;
    });
    // The victim as it stands once the case planted (its answer file included).
    const auto victimWhenPlanted = [&] {
      while (!planter.planted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return tree(victim);
    };
    client.send(json({{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "tools/call"},
                      {"params", {{"name", "nuvaro_add_brain_item"}, {"arguments", kAddArguments}}}})
                    .dump());
    const auto victimBefore = victimWhenPlanted();
    const json answer = structuredContent(client.reply());
    EXPECT_EQ(answer.value("outcome", ""), "queued") << answer.dump();
    EXPECT_EQ(client.finish(), 0);
    EXPECT_EQ(tree(victim), victimBefore);
    ASSERT_TRUE(resultFile);
    struct stat status {};
    EXPECT_EQ(::lstat(resultFile->c_str(), &status) == 0, c.resultNameRemains);
  }
}

TEST(E2EFolderSwapTest, NulBytesAndHugeIdsOnTheRequestLine) {
  DataHome home(Fixture::empty);
  Client client(home.path());
  client.write(std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + std::string(1, '\0') + "junk\n");
  EXPECT_EQ(client.readLine(), R"({"error":{"code":-32700,"message":"Parse error."},"id":null,"jsonrpc":"2.0"})");
  client.write(std::string(R"({"jsonrpc":"2.0","id":2,"method":"ping"})") + std::string(1, '\0') + "\n");
  EXPECT_EQ(client.readLine(), R"({"error":{"code":-32700,"message":"Parse error."},"id":null,"jsonrpc":"2.0"})");

  // Ids go back exactly as written, numbers the parser holds as doubles or
  // not at all too.
  for (const std::string& id : {std::string("123456789012345678901234567890"), std::string("-18446744073709551617"),
                               std::string("1.0"), std::string("2E3"), std::string("7"), std::string("-0"),
                               std::string("1e400"), std::string("1e99999999999999999999"), std::string(5000, '1')}) {
    client.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    EXPECT_EQ(client.readLine(), R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
  }
  client.send(R"({"jsonrpc":"2.0","id":98765432109876543210,"method":"nope"})");
  EXPECT_EQ(client.readLine(),
            R"({"error":{"code":-32601,"message":"Method not found."},"id":98765432109876543210,"jsonrpc":"2.0"})");
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
