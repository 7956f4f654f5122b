// The text a live preview reports: everything the recogniser has finalised,
// followed directly by its latest provisional guess.
#pragma once

#include <string>

#include "worker/engines/speech/recognizer/speech_transcriber.h"

namespace nuvaro::worker {

class PreviewText {
 public:
  // Takes the next result in order and returns the whole text so far: a final
  // result joins the finalised text and clears the guess, a provisional one
  // replaces the guess. Nothing is added between texts and nothing trimmed.
  std::string add(const speech::SpeechResult& result);

 private:
  std::string finalised_;
  std::string provisional_;
};

}  // namespace nuvaro::worker
