// What kind of session a set of speaker roles makes (a conversation, listening
// only, or a memo), with its label.
#pragma once

#include <set>
#include <string_view>

#include "core/capture/segment.h"
#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

enum class SessionKind {
  talk,    // the user and somebody else spoke
  listen,  // the user did not speak
  memo,    // only the user spoke
};

// `talk` when the roles hold `user` and `remote` or `unknown`, `memo` when
// they hold `user` alone, otherwise (the empty set too) `listen`.
SessionKind sessionKind(const std::set<SpeakerRole>& roles);

// "会話", "視聴" or "メモ", in `language`.
std::string_view label(SessionKind kind, NuvaroLanguage language = NuvaroLanguage::ja);

}  // namespace nuvaro::core
