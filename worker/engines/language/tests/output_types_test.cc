#include "worker/engines/language/enrichment_output_types.h"

#include <gtest/gtest.h>

#include "worker/engines/language/answer_step.h"

namespace nuvaro::worker {
namespace {

TEST(OutputTypesTest, SummaryConstructsFromContentIgnoringExtras) {
  GeneratedContent content = {{"title", "t"},
                              {"sentences", {{{"text", "s"}, {"lines", {1, 2.0}}, {"extra", 1}}}},
                              {"topics", GeneratedContent::array()},
                              {"counterpart", ""},
                              {"unknown", true}};
  auto summary = SummaryOutput::fromGeneratedContent(content);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->title, "t");
  ASSERT_EQ(summary->sentences.size(), 1u);
  EXPECT_EQ(summary->sentences[0].lines, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace nuvaro::worker
