/*
 * Builds the running text: a provisional "ab" followed by a final "abc" gives "abc", not "abcab".
 */
#include "worker/engines/speech/preview/preview_text.h"

namespace nuvaro::worker {

std::string PreviewText::add(const speech::SpeechResult& result) {
  if (result.isFinal) {
    finalised_ += result.text;
    provisional_.clear();
  } else {
    provisional_ = result.text;
  }
  return finalised_ + provisional_;
}

}  // namespace nuvaro::worker
