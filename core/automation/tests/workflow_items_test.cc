/*
 * Pins the JSON form of a workflow item list in both directions: toJson writes an object whose
 * single key names the case, and workflowItemsFromJson reads it back. One test compares exact
 * texts and values, the other checks that wrong shapes come back as typed errors. Reading starts
 * at the root path "input", so expected error paths begin there.
 */
#include "core/automation/workflow_items.h"

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace nuvaro::core {
namespace {

// The value() call needs text that parses as JSON; only errors of shape come back to the caller.
std::expected<WorkflowItems, DecodingError> read(std::string_view text) {
  return workflowItemsFromJson(platform::parseJson(text).value(), "input");
}

TEST(WorkflowItemsTest, EachCaseIsOneKeyHoldingItsValue) {
  const struct {
    WorkflowItems items;
    std::string_view text;
  } cases[] = {
      {WorkflowItems::sessions({"S1", "S2"}), R"({"sessions":["S1","S2"]})"},
      {WorkflowItems::commitments({"C1"}), R"({"commitments":["C1"]})"},
      {WorkflowItems::text("a/b"), R"({"text":"a/b"})"},
      {WorkflowItems::text(""), R"({"text":""})"},
      {WorkflowItems::notes({}), R"({"notes":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::writeJson(toJson(c.items), {.escapeSlashes = false}).value(), c.text);
    EXPECT_EQ(read(c.text), c.items) << c.text;
  }
  // The same ID under another key is another value, so equality covers the case as well as its
  // content.
  EXPECT_NE(WorkflowItems::sessions({"X"}), WorkflowItems::notes({"X"}));
  EXPECT_TRUE(WorkflowItems::text("t").isText());
  EXPECT_FALSE(WorkflowItems::notes({}).isText());
}

TEST(WorkflowItemsTest, AnythingButExactlyOneKnownKeyFails) {
  for (std::string_view text :
       {R"({"sessions":[],"text":"x"})", R"({})", R"({"events":[]})", R"({"text":"x","extra":null})"}) {
    auto items = read(text);
    ASSERT_FALSE(items.has_value()) << text;
    EXPECT_EQ(items.error(), DecodingError(DecodingErrorKind::dataCorrupted, "input", "expected one known key"))
        << text;
  }
  EXPECT_EQ(read(R"({"text":["x"]})").error().kind, DecodingErrorKind::typeMismatch);
  EXPECT_EQ(read(R"({"notes":"N1"})").error().kind, DecodingErrorKind::typeMismatch);
  // Counting starts at zero, so the number 2 in second place is reported at index 1.
  EXPECT_EQ(read(R"({"sessions":["S1",2]})").error().path, "input.sessions[1]");
  EXPECT_EQ(read(R"(["S1"])").error().kind, DecodingErrorKind::typeMismatch);
  // The enum-with-values scheme of message bodies is not this format.
  EXPECT_FALSE(read(R"({"text":{"_0":"x"}})").has_value());
}

}  // namespace
}  // namespace nuvaro::core
