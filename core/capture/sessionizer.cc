/*
 * Keeps at most one open session and files each segment under it or replaces it with a new one.
 * The decision reads the state left by earlier segments, and only afterwards is the current
 * segment added to it, so a segment is never compared with itself. The same bookkeeping feeds the
 * choice of the primary application.
 */
#include "core/capture/sessionizer.h"

#include <algorithm>
#include <utility>

namespace nuvaro::core {

Sessionizer::Sessionizer(std::function<std::string()> makeID) : makeID_(std::move(makeID)) {}

SessionDecision Sessionizer::assign(const Segment& segment, const SegmentContext& context) {
  if (current_ && !startsNewSession(segment.startedAt, segment.source, context)) {
    // Out-of-order segments only ever move the end forward.
    if (segment.endedAt > current_->endedAt) current_->endedAt = segment.endedAt;
    note(segment, context);
    return SessionDecision::continueCurrent(current_->id);
  }
  current_ = Current{makeID_(), segment.endedAt, std::nullopt, {}, {}};
  note(segment, context);
  return SessionDecision::startNew(current_->id);
}

bool Sessionizer::startsNewSession(platform::Date startedAt, AudioSource source, const SegmentContext& context) const {
  if (!current_) return true;
  // A negative or NaN gap falls through to the application test.
  if (startedAt - current_->endedAt >= gap) return true;
  // Without an earlier observed system application there is nothing to differ from, so the first
  // one seen joins the open session.
  if (source != AudioSource::system || context.isAppInferred || !context.app || !current_->lastSystemApp) return false;
  return *context.app != *current_->lastSystemApp;
}

void Sessionizer::note(const Segment& segment, const SegmentContext& context) {
  if (!current_ || !context.app) return;
  // Inferred and non-system applications still count below but never become the reference for a
  // switch.
  if (segment.source == AudioSource::system && !context.isAppInferred) current_->lastSystemApp = context.app;
  auto [entry, isNew] = current_->appCounts.try_emplace(*context.app, 0);
  if (isNew) current_->appOrder.push_back(*context.app);
  ++entry->second;
}

std::optional<std::string> Sessionizer::currentID() const {
  if (!current_) return std::nullopt;
  return current_->id;
}

std::optional<AppIdentity> Sessionizer::primaryApp() const {
  if (!current_ || current_->appCounts.empty()) return std::nullopt;
  std::int64_t highest = 0;
  for (const auto& [app, count] : current_->appCounts) highest = std::max(highest, count);
  // appCounts has no dependable iteration order, so ties are settled by first appearance: counts A
  // 2, B 2 with B seen first give B.
  for (const AppIdentity& app : current_->appOrder) {
    if (current_->appCounts.at(app) == highest) return app;
  }
  return std::nullopt;
}

void Sessionizer::end() { current_.reset(); }

}  // namespace nuvaro::core
