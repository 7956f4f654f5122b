// The diarization engine's memory of the stream it follows, and the reasons
// for which that memory is forgotten.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "worker/protocol/audio.h"

namespace nuvaro::worker {

enum class ForgetReason { idle, newStream, resent, timeout, failure, reload };

inline constexpr platform::RawValueTable<ForgetReason, 6> kForgetReasonRawValues{{
    {ForgetReason::idle, "idle"},
    {ForgetReason::newStream, "newStream"},
    {ForgetReason::resent, "resent"},
    {ForgetReason::timeout, "timeout"},
    {ForgetReason::failure, "failure"},
    {ForgetReason::reload, "reload"},
}};

// Speaker numbers are comparable only between turns made under one `id`.
struct SpeakerMemory {
  std::string id;                       // a fresh UUID's text at every reset
  double idleLimit = 300;               // seconds without use before the memory is forgotten
  std::optional<std::string> stream;    // the stream followed since the last reset
  std::set<platform::UUID> segments;    // diarized segments since the last reset
  std::optional<platform::Date> lastAt; // the last use by an admitted request

  // A fresh memory with a new id.
  static SpeakerMemory fresh(double idleLimit);

  // Admits `request` at `now`: returns the reason for which the memory was
  // reset first, or none when it carries on.
  std::optional<ForgetReason> admit(const SpeakerRequest& request, platform::Date now);

  // A new id and nothing remembered; the idle limit stays.
  void reset();
};

}  // namespace nuvaro::worker
