/*
 * Prints, for four sample period texts, whether parsePeriod reads them or which error message it
 * gives; the output is for reading.
 */
#include <gtest/gtest.h>
#include "retrieval/tools/tests/tool_fixtures.h"
namespace nuvaro::retrieval {
namespace {
class ProbeTest : public testing::ToolTest {};
TEST_F(ProbeTest, Period) {
  for (auto t : {"2025-01-01..2025-12-31", "2026-03-02", "先週", "2026-09-01..2026-09-30"}) {
    auto p = tools().parsePeriod(std::string(t));
    std::cerr << t << " -> " << (p ? "ok" : p.error().message) << "\n";
  }
}
}  // namespace
}  // namespace nuvaro::retrieval
