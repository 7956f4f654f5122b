/*
 * Writes enrichment columns straight into session rows and checks what the reader makes of their
 * texts: the destination and fallback of one session, and the fallback of the enriched session
 * that ended last. Expectations hinge on the end times 10, 20 and 30.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/assistant/ai_destination.h"
#include "store/reader/store_reader.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using core::AIDestination;
using core::EnrichmentFallback;
using testing::valueOf;

using EnrichmentSourceTest = testing::ReaderTest;

TEST_F(EnrichmentSourceTest, ReadsTheRecordedDestinationAndFallback) {
  addSession({.id = "local", .startedAt = 0, .endedAt = 10});
  addSession({.id = "cloud", .startedAt = 0, .endedAt = 20});
  addSession({.id = "plain", .startedAt = 0, .endedAt = 30});  // never enriched, ended last
  run("UPDATE sessions SET enriched_by = 'local', enriched_fallback = 'timeout' WHERE id = 'local'");
  // "Timeout" differs from the known text only in its capital, and it reads back as no fallback,
  // so the match is case-sensitive.
  run("UPDATE sessions SET enriched_by = 'cloud:google', enriched_fallback = 'Timeout' WHERE id = 'cloud'");
  run("UPDATE sessions SET enriched_fallback = 'offline' WHERE id = 'plain'");

  auto reader = openReader();
  EXPECT_EQ(valueOf(reader.enrichmentSource("local")),
            (EnrichmentSource{AIDestination::onDevice(), EnrichmentFallback::timeout}));
  EXPECT_EQ(valueOf(reader.enrichmentSource("cloud")),
            (EnrichmentSource{AIDestination::cloud(core::CloudProvider::google), std::nullopt}));
  // An id without a row gives the default value, not an error.
  EXPECT_EQ(valueOf(reader.enrichmentSource("missing")), EnrichmentSource{});
  // The enriched session that ended last holds a text that is no fallback.
  EXPECT_EQ(valueOf(reader.lastEnrichmentFallback()), std::nullopt);

  // Moving the end from 20 to 5 puts "cloud" before "local", which ended at 10, so the fallback of
  // "local" now decides. "plain" ended at 30 but stays passed over, having no enriched_by.
  run("UPDATE sessions SET ended_at = 5 WHERE id = 'cloud'");
  EXPECT_EQ(valueOf(openReader().lastEnrichmentFallback()), EnrichmentFallback::timeout);
}

}  // namespace
}  // namespace nuvaro::store
