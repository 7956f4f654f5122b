/*
 * Chooses the application and window title that a chunk's transcribed segments are credited to.
 * segmentContext first drops the host's own entries and finds the longest-front application, then
 * follows one path for the microphone and another for system audio. Lookups work through pointers
 * into the chunk's own lists, so nothing is copied until a result is built.
 */
#include "core/capture/capture_context.h"

#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

// The entry with the most seconds: a later entry replaces the best only when
// strictly greater, so ties go to the earliest and NaN never wins.
template <class Entry>
const Entry* greatest(const std::vector<const Entry*>& entries) {
  const Entry* best = nullptr;
  for (const Entry* entry : entries) {
    if (best == nullptr || entry->seconds > best->seconds) best = entry;
  }
  return best;
}

SegmentContext observed(const AppIdentity& app, const std::optional<std::string>& windowTitle) {
  return {app, windowTitle, false};
}

}  // namespace

const std::string_view hostAppBundleID = NUVARO_HOST_APP_BUNDLE_ID;

const ChunkContext& ChunkContext::empty() {
  static const ChunkContext value{};
  return value;
}

const SegmentContext& SegmentContext::empty() {
  static const SegmentContext value{};
  return value;
}

SegmentContext ChunkContext::segmentContext(AudioSource source) const {
  std::vector<const Frontmost*> fronts;
  for (const Frontmost& entry : frontmost) {
    if (entry.app.bundleID != hostAppBundleID) fronts.push_back(&entry);
  }
  const Frontmost* front = greatest(fronts);

  if (source == AudioSource::mic) {
    if (front == nullptr) return SegmentContext::empty();
    // Both outcomes below give the same context, so this loop matters only when the user is away:
    // a front application that also made sound, however briefly, still gets the microphone's
    // segments.
    for (const AudioOutput& output : audioOutput) {
      if (output.app == front->app) return observed(front->app, front->windowTitle);
    }
    if (isUserAway) return SegmentContext::empty();
    return observed(front->app, front->windowTitle);
  }

  // System audio: the host's own sound counts like any other producer.
  std::vector<const AudioOutput*> producers;
  for (const AudioOutput& entry : audioOutput) {
    if (entry.app) producers.push_back(&entry);
  }
  const AudioOutput* producer = greatest(producers);
  if (producer == nullptr) {
    if (front == nullptr) return SegmentContext::empty();
    // Sound without a named producer is credited to the front application, and the flag marks that
    // as presumed.
    return {front->app, front->windowTitle, true};
  }
  if (front != nullptr && *producer->app == front->app) return observed(front->app, front->windowTitle);
  // Window titles are known only for front applications, so a producer in the background goes
  // without one.
  return observed(*producer->app, std::nullopt);
}

bool ChunkContext::userWasAway(std::optional<platform::Date> lastActivity, platform::Date chunkStart,
                               platform::Date /*chunkEnd*/) {
  if (!lastActivity) return false;
  return chunkStart - *lastActivity >= 120.0;
}

std::optional<std::string> enclosingAppBundlePath(std::string_view path) {
  std::size_t pieceStart = 0;
  while (true) {
    const std::size_t slash = path.find('/', pieceStart);
    const std::size_t pieceEnd = slash == std::string_view::npos ? path.size() : slash;
    // Compared as characters: ".app" must be the piece's last four clusters.
    if (platform::graphemeSuffix(path.substr(pieceStart, pieceEnd - pieceStart), 4) == ".app") {
      // Pieces are tried from the left and the prefix keeps its leading slash:
      // "/Apps/A.app/Contents/B.app/x" gives "/Apps/A.app", not the inner bundle.
      return std::string(path.substr(0, pieceEnd));
    }
    if (slash == std::string_view::npos) return std::nullopt;
    pieceStart = slash + 1;
  }
}

}  // namespace nuvaro::core
