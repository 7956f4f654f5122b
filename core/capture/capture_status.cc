/*
 * Turns a capture status into localized headline, second line, symbol and warning flag.
 * basicDisplay picks one case in a fixed order: a pause, then an excluded application, then both
 * sources off, then the problem and listening lines. display adds the settings problem on top,
 * while plainHeadline takes only the headline. Permission problems and recovery outrank the
 * excluded application and the off case, and take over the headline of a pause.
 */
#include "core/capture/capture_status.h"

#include <string_view>

#include "core/localization/localized_template.h"
#include "core/localization/localized_text.h"

namespace nuvaro::core {
namespace {

using SourceState = CaptureStatus::SourceState;
using Phase = CaptureStatus::Phase;

constexpr std::string_view kWarningSymbol = "exclamationmark.triangle";
constexpr std::string_view kRecoveringSymbol = "arrow.triangle.2.circlepath";
constexpr std::string_view kListeningSymbol = "waveform";
constexpr std::string_view kPausedSymbol = "pause.circle";
// isCaptureOff recognizes its state by this value alone, so a display in which capture is still
// running must not use it.
constexpr std::string_view kCaptureOffSymbol = "waveform.slash";

// The Japanese wording itself is what the translation is looked up by, so editing a literal here
// also changes its lookup.
std::string text(std::string_view japanese, NuvaroLanguage language) {
  return std::string(localized(japanese, language));
}

// "9:05": the hour on the 24-hour clock without a leading zero, then the
// minutes in two digits, in every language.
std::optional<std::string> clockTime(platform::Date date, const platform::Calendar& calendar) {
  const platform::DateComponents parts = calendar.components(date);
  // Either part may be absent for a date the calendar cannot place; the caller then falls back to
  // the wording for a manual pause.
  if (!parts.hour || !parts.minute) return std::nullopt;
  std::string out = std::to_string(*parts.hour) + ":";
  if (*parts.minute < 10) out += '0';
  return out + std::to_string(*parts.minute);
}

std::string resumeText(const Pause& pause, const platform::Calendar& calendar, NuvaroLanguage language) {
  // A time the calendar cannot place (NaN, infinite) is never reached, so
  // such a pause lasts until the user resumes.
  if (!pause.isManual()) {
    if (auto time = clockTime(*pause.until, calendar)) return localizedFormat("%@に再開", {*time}, language);
  }
  return text("手動で再開するまで", language);
}

// The order is the priority: basicDisplay uses the first line as headline and at most one more as
// second line. With both permissions missing while recovering, three lines come back and the
// reconnecting one is not shown.
std::vector<std::string> problemLines(const CaptureStatus& status, NuvaroLanguage language) {
  std::vector<std::string> lines;
  if (status.mic == SourceState::noPermission) lines.push_back(text("マイクの許可がありません", language));
  if (status.system == SourceState::noPermission) lines.push_back(text("画面収録の許可がありません", language));
  if (status.phase == Phase::recovering) lines.push_back(text("再接続中", language));
  return lines;
}

// None when neither source is on, so a status with problems only gets no listening line after
// them.
std::optional<std::string> listeningLine(const CaptureStatus& status, NuvaroLanguage language) {
  const bool mic = status.mic == SourceState::on;
  const bool system = status.system == SourceState::on;
  if (mic && system) return text("聞き取り中", language);
  if (mic) return text("マイクのみ聞き取り中", language);
  if (system) return text("システム音声のみ聞き取り中", language);
  return std::nullopt;
}

// Decides the warning flag as well as the symbol. Recovery is left out because it is not something
// the user has to fix, so recovering alone shows its own symbol without a warning.
bool hasPermissionProblem(const CaptureStatus& status) {
  return status.mic == SourceState::noPermission || status.system == SourceState::noPermission;
}

std::string symbol(const CaptureStatus& status) {
  if (hasPermissionProblem(status)) return std::string(kWarningSymbol);
  if (status.phase == Phase::recovering) return std::string(kRecoveringSymbol);
  if (!status.pause) return std::string(kListeningSymbol);
  return std::string(kPausedSymbol);
}

StatusDisplay basicDisplay(const CaptureStatus& status, bool namingApp, const platform::Calendar& calendar,
                           NuvaroLanguage language) {
  const std::vector<std::string> problems = problemLines(status, language);
  const bool warning = hasPermissionProblem(status);
  if (status.pause) {
    const std::string resume = resumeText(*status.pause, calendar, language);
    if (problems.empty()) return {text("一時停止中", language), resume, std::nullopt, std::string(kPausedSymbol), false};
    // The problem takes the headline and the pause moves to the second line. The spoken variant
    // has the same content with "、" in place of the "·" separator.
    return {problems.front(), localizedFormat("一時停止中 · %@", {resume}, language),
            localizedFormat("一時停止中、%@", {resume}, language), symbol(status), warning};
  }
  // Shown only without problems: while recovering or lacking a permission, the excluded
  // application is not mentioned at all.
  if (problems.empty() && status.excludedAppInUse) {
    std::string headline = namingApp ? localizedFormat("記録しないアプリを使用中（%@）", {status.excludedAppInUse->name}, language)
                                     : text("記録しないアプリを使用中", language);
    return {std::move(headline), text("この間はマイクもシステム音声も記録しません", language), std::nullopt,
            std::string(kCaptureOffSymbol), false};
  }
  if (problems.empty() && status.phase == Phase::listening && status.mic == SourceState::off &&
      status.system == SourceState::off) {
    return {text("聞き取りはオフ", language), text("マイクかシステム音声をオンにすると聞き取りを始めます", language),
            std::nullopt, std::string(kCaptureOffSymbol), false};
  }
  std::vector<std::string> lines = problems;
  if (status.phase == Phase::listening) {
    // Appended after the problems so that these keep the headline. With the microphone denied and
    // system audio on, the headline is the missing microphone permission, the second line says
    // only system audio is heard, and the symbol is the warning triangle.
    if (auto line = listeningLine(status, language)) lines.push_back(std::move(*line));
  }
  // There is always a line here: without problems and a listening line both
  // sources are off while listening, which the case above took.
  StatusDisplay display{lines.empty() ? std::string() : lines[0], std::nullopt, std::nullopt, symbol(status), warning};
  if (lines.size() > 1) display.secondLine = lines[1];
  return display;
}

}  // namespace

// A source that is switched off is not listed even if access to it was refused, since its state is
// then off rather than noPermission.
std::vector<AudioSource> CaptureStatus::missingPermissions() const {
  std::vector<AudioSource> missing;
  if (mic == SourceState::noPermission) missing.push_back(AudioSource::mic);
  if (system == SourceState::noPermission) missing.push_back(AudioSource::system);
  return missing;
}

CaptureStatus::SourceState CaptureStatus::state(AudioSource source) const {
  return source == AudioSource::mic ? mic : system;
}

// Gives write access to the field itself, which lets CaptureTracker set a source's state without
// branching on the source.
CaptureStatus::SourceState& CaptureStatus::state(AudioSource source) {
  return source == AudioSource::mic ? mic : system;
}

StatusDisplay CaptureStatus::display(const platform::Calendar& calendar, NuvaroLanguage language) const {
  StatusDisplay display = basicDisplay(*this, true, calendar, language);
  if (settingsProblem) {
    display.secondLine = std::string(message(*settingsProblem, language));
    // spokenText prefers the spoken line, so one left over from a pause with a problem would be
    // read out instead of the settings message. Headline, symbol and warning flag stay as
    // basicDisplay set them.
    display.spokenSecondLine.reset();
  }
  return display;
}

std::string CaptureStatus::plainHeadline(NuvaroLanguage language) const {
  // Headlines never show the resume time, so any calendar serves.
  return basicDisplay(*this, false, platform::Calendar::utc(), language).headline;
}

// With neither line present only the headline is spoken, without a trailing "、".
std::string StatusDisplay::spokenText(NuvaroLanguage language) const {
  const std::optional<std::string>& second = spokenSecondLine ? spokenSecondLine : secondLine;
  if (second) return localizedFormat("Nuvaro: %@、%@", {headline, *second}, language);
  return localizedFormat("Nuvaro: %@", {headline}, language);
}

bool StatusDisplay::isCaptureOff() const { return symbol == kCaptureOffSymbol; }

}  // namespace nuvaro::core
