// Transcript segments for the grounding tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/capture/segment.h"

namespace nuvaro::core::testing {

inline Segment segment(std::string id, Date startedAt, std::string text, SpeakerRole role = SpeakerRole::remote,
                       std::optional<std::string> speakerID = std::nullopt) {
  Segment s;
  s.id = std::move(id);
  s.startedAt = startedAt;
  s.endedAt = startedAt + 5;
  s.speakerRole = role;
  s.text = std::move(text);
  s.speakerID = std::move(speakerID);
  return s;
}

// `count` segments "s1"… started 10 s apart from `start`, each with `text`.
inline std::vector<Segment> segments(int count, Date start, const std::string& text = "予算の資料を送る") {
  std::vector<Segment> out;
  for (int i = 1; i <= count; ++i) out.push_back(segment("s" + std::to_string(i), start + 10 * i, text));
  return out;
}

}  // namespace nuvaro::core::testing
