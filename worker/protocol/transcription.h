// The transcription wire types: recognised texts, speaker turns, the result
// of a batch transcription, and the transcription and diarization model
// choices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/protocol/remembered_voice.h"
#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

// Offsets are seconds from the first sample of the transcribed audio.
struct TranscribedText {
  std::string text;
  double startOffset = 0;
  double endOffset = 0;
  bool operator==(const TranscribedText& other) const;
};

struct SpeakerTurn {
  double startOffset = 0;
  double endOffset = 0;
  std::string memoryID;  // the diarization memory in which `speaker` is valid
  std::int64_t speaker = 0;
  bool operator==(const SpeakerTurn& other) const;
};

struct TranscriptionResult {
  std::vector<TranscribedText> texts;
  std::vector<SpeakerTurn> turns;              // empty when no diarization ran
  std::vector<std::optional<bool>> isUser;     // per text; empty when no user-voice check ran
  std::vector<VoiceMatch> voiceMatches;
  bool operator==(const TranscriptionResult& other) const;

  // A result of these texts and nothing else.
  static TranscriptionResult of(std::vector<TranscribedText> texts);

  // The isUser entry at `index`; none out of range or for a null entry.
  std::optional<bool> isUserAt(std::int64_t index) const;

  // The JSON document (all four keys); fails on a non-finite offset.
  WireResult<std::string> encoded() const;
  // The value of a JSON document; isUser and voiceMatches absent or null read as empty.
  static WireResult<TranscriptionResult> decode(std::string_view bytes);
};

struct TranscriptionModelChoice {
  std::string id;
  std::string runtime;  // "system" or "coreml"; the loader refuses others
  URL directory;
  bool operator==(const TranscriptionModelChoice& other) const;

  WireResult<std::string> encoded() const;
  static WireResult<TranscriptionModelChoice> decode(std::string_view bytes);
};

struct DiarizationModelChoice {
  std::string id;
  URL directory;
  bool operator==(const DiarizationModelChoice& other) const;

  WireResult<std::string> encoded() const;
  static WireResult<DiarizationModelChoice> decode(std::string_view bytes);
};

template <>
struct WireRecord<TranscribedText> {
  static constexpr auto fields =
      std::tuple{requiredField("text", &TranscribedText::text), requiredField("startOffset", &TranscribedText::startOffset),
                 requiredField("endOffset", &TranscribedText::endOffset)};
};
template <>
struct WireRecord<SpeakerTurn> {
  static constexpr auto fields =
      std::tuple{requiredField("startOffset", &SpeakerTurn::startOffset), requiredField("endOffset", &SpeakerTurn::endOffset),
                 requiredField("memoryID", &SpeakerTurn::memoryID), requiredField("speaker", &SpeakerTurn::speaker)};
};
template <>
struct WireRecord<TranscriptionResult> {
  static constexpr auto fields = std::tuple{
      requiredField("texts", &TranscriptionResult::texts), requiredField("turns", &TranscriptionResult::turns),
      defaultedField("isUser", &TranscriptionResult::isUser, +[] { return std::vector<std::optional<bool>>{}; }),
      defaultedField("voiceMatches", &TranscriptionResult::voiceMatches, +[] { return std::vector<VoiceMatch>{}; })};
};
template <>
struct WireRecord<TranscriptionModelChoice> {
  static constexpr auto fields = std::tuple{requiredField("id", &TranscriptionModelChoice::id),
                                            requiredField("runtime", &TranscriptionModelChoice::runtime),
                                            requiredField("directory", &TranscriptionModelChoice::directory)};
};
template <>
struct WireRecord<DiarizationModelChoice> {
  static constexpr auto fields = std::tuple{requiredField("id", &DiarizationModelChoice::id),
                                            requiredField("directory", &DiarizationModelChoice::directory)};
};

}  // namespace nuvaro::worker
