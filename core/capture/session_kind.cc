/*
 * Derives a session's kind from the roles of its speakers, and from that kind both a localized
 * label and the fallback title of an untitled session.
 */
#include "core/capture/session_kind.h"

#include "core/localization/localized_template.h"
#include "core/capture/session.h"
#include "core/localization/localized_text.h"

namespace nuvaro::core {

SessionKind sessionKind(const std::set<SpeakerRole>& roles) {
  if (!roles.contains(SpeakerRole::user)) return SessionKind::listen;
  if (roles.contains(SpeakerRole::remote) || roles.contains(SpeakerRole::unknown)) return SessionKind::talk;
  return SessionKind::memo;
}

std::string_view label(SessionKind kind, NuvaroLanguage language) {
  switch (kind) {
    case SessionKind::talk:
      return localized("会話", language);
    case SessionKind::listen:
      return localized("視聴", language);
    case SessionKind::memo:
      return localized("メモ", language);
  }
  // Each enumerator returns above, so only a value outside the enum gets here and has an empty
  // label.
  return {};
}

SessionKind Session::kind() const { return sessionKind(speakerRoles); }

std::string Session::displayTitle(NuvaroLanguage language) const {
  if (title && !title->empty()) return *title;  // the same in every language
  const std::string_view kindLabel = label(kind(), language);
  // The label is already in `language` when it goes in as the second argument.
  if (primaryApp) return localizedFormat("%@ · %@", {primaryApp->name, kindLabel}, language);
  return std::string(kindLabel);
}

}  // namespace nuvaro::core
