/*
 * Checks the tables that tie worker methods and callbacks to their selectors, reply kinds and
 * failure texts. The tests walk the whole method table for rules that apply to each row, then
 * spot-check single rows through declaration. Counts and names are written out, so adding a method
 * or failure text means updating them here.
 */
#include "worker/protocol/xpc_protocols.h"

#include <set>

#include <gtest/gtest.h>

namespace nuvaro::worker {
namespace {

TEST(XPCProtocolsTest, MethodsAreInProtocolOrderWithUniqueSelectors) {
  std::set<std::string_view> selectors;
  for (std::size_t i = 0; i < kWorkerXPC.size(); ++i) {
    // The enum value doubles as the table index, so the enum and the table have to be reordered
    // together.
    EXPECT_EQ(static_cast<std::size_t>(kWorkerXPC[i].method), i);
    EXPECT_EQ(workerMethod(kWorkerXPC[i].selector), kWorkerXPC[i].method);
    selectors.insert(kWorkerXPC[i].selector);
  }
  // The set drops duplicates, so a repeated selector would lower this count.
  EXPECT_EQ(selectors.size(), 18u);
  EXPECT_EQ(kWorkerXPC.front().selector, "pingWithReply:");
  EXPECT_EQ(kWorkerXPC.back().selector, "takeConversationVoicesWithStream:reply:");
  // The trailing colon is part of the selector, and the lookup does not match without it.
  EXPECT_EQ(workerMethod("pingWithReply"), std::nullopt);
  EXPECT_EQ(workerCallback("previewTextWithId:text:"), WorkerCallback::previewText);
}

TEST(XPCProtocolsTest, OneWayMethodsAreTheThreeWithoutReply) {
  std::set<std::string_view> oneWay;
  for (const auto& method : kWorkerXPC) {
    if (method.reply == ReplyKind::none) oneWay.insert(method.selector);
  }
  EXPECT_EQ(oneWay, (std::set<std::string_view>{"cancelTurnWithId:", "transcribePreviewWithId:pcm:", "endPreviewWithId:"}));
}

TEST(XPCProtocolsTest, FallbackTextsAreRawValuesOfTheMethodsFailureType) {
  for (const auto& method : kWorkerXPC) {
    // Rows with no fallback text have nothing to check.
    if (method.fallbackText.empty()) continue;
    bool listed = false;
    for (const auto text : method.failureTexts) listed = listed || text == method.fallbackText;
    EXPECT_TRUE(listed) << method.selector;
  }
  EXPECT_EQ(declaration(WorkerMethod::respond).fallbackText, "invalidOutput");
  EXPECT_EQ(declaration(WorkerMethod::useAnswerModel).fallbackText, "loadFailed");
  EXPECT_EQ(declaration(WorkerMethod::useRememberedVoices).fallbackText, "modelLoadFailed");
  EXPECT_EQ(declaration(WorkerMethod::respond).failureTexts.size(), 16u);  // "cliUsageLimit" never crosses
  EXPECT_EQ(declaration(WorkerMethod::takeConversationVoices).failureTexts.size(), 0u);
}

}  // namespace
}  // namespace nuvaro::worker
