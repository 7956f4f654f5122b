// A server on a temporary data folder with a fixed clock in Asia/Tokyo, a
// store made through the store writer, and helpers that send one request
// and read the reply back as JSON.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/server/mcp_server.h"
#include "platform/time/calendar.h"
#include "platform/testing/temporary_folder.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::testing {

// 2025-06-18T00:30:00Z, 09:30 in Tokyo.
inline constexpr platform::Date kNow = 1750206600.0 - platform::kSecondsFrom1970To2001;

inline platform::Calendar tokyo() { return *platform::Calendar::inTimeZone("Asia/Tokyo"); }

class ServerTest : public ::testing::Test {
 protected:
  std::filesystem::path dataFolder() const { return folder_.path() / "Nuvaro"; }

  MCPServer makeServer(bool readOnly = false, MCPBrainRequester::Timing timing = {0.01, 0.2}) const {
    return MCPServer(dataFolder(), [] { return kNow; }, [] { return tokyo(); }, readOnly, timing);
  }

  // A current database in the data folder with the two permissions set.
  void makeStore(bool accessOn = true, bool brainWriteOn = true) {
    std::filesystem::create_directories(dataFolder());
    auto store = store::Store::open(dataFolder() / store::kDatabaseFileName);
    ASSERT_TRUE(store.has_value());
    store_ = *store;
    ASSERT_TRUE(store_
                    ->setSetting({{"external_tool_access_enabled", accessOn ? "1" : "0"},
                                  {"external_tool_brain_write_enabled", brainWriteOn ? "1" : "0"}})
                    .has_value());
  }

  // The reply to `request` parsed; a null value when there was none.
  static nlohmann::json send(MCPServer& server, const std::string& request) {
    auto reply = server.handle(request);
    if (!reply) return nullptr;
    EXPECT_EQ(reply->find('\n'), std::string::npos);
    return nlohmann::json::parse(*reply);
  }

  static std::string callLine(std::string_view tool, const nlohmann::json& arguments, int id = 1) {
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}};
    request["params"] = {{"name", tool}, {"arguments", arguments}};
    return request.dump();
  }

  // The text of a tool result's one content item.
  static std::string resultText(const nlohmann::json& reply) {
    return reply.at("result").at("content").at(0).at("text").get<std::string>();
  }

  platform::testing::TemporaryFolder folder_;
  std::shared_ptr<store::Store> store_;
};

}  // namespace nuvaro::mcp::testing
