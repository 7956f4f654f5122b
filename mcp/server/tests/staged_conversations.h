// Conversations written straight into a data home's database, for the tests
// that need utterances of chosen lengths at fixed ids and times: one remote
// system-audio segment a minute from 2025-06-18 10:00 in Tokyo, each 50 s long.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/capture/segment.h"
#include "mcp/server/tests/e2e_client.h"
#include "store/writer/capture_writes.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::e2e {

class StagedConversations {
 public:
  // Segment ids are `idPrefix` followed by the segment's number.
  explicit StagedConversations(std::string idPrefix) : idPrefix_(std::move(idPrefix)) {}

  // Adds one utterance to `session`; a session begins where the previous
  // utterance belonged to another one.
  void add(const std::string& session, const std::string& text) {
    store::CaptureWrite capture;
    capture.sessionID = session;
    capture.isNewSession = captures_.empty() || captures_.back().sessionID != session;
    capture.segment.id = idPrefix_ + std::to_string(captures_.size());
    capture.segment.startedAt = kStart + 60.0 * static_cast<double>(captures_.size());
    capture.segment.endedAt = capture.segment.startedAt + 50.0;
    capture.segment.source = core::AudioSource::system;
    capture.segment.speakerRole = core::SpeakerRole::remote;
    capture.segment.text = text;
    captures_.push_back(std::move(capture));
  }

  // Writes every added utterance into `home`'s database.
  void save(const DataHome& home) const {
    auto store = store::Store::open(home.database());
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store::saveCaptures(**store, captures_).has_value());
  }

  static std::string repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
  }

 private:
  static constexpr platform::Date kStart = 771901200.0;  // 2025-06-18 10:00 in Tokyo, seconds since 2001

  std::string idPrefix_;
  std::vector<store::CaptureWrite> captures_;
};

}  // namespace nuvaro::mcp::e2e
