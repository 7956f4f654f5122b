#include "core/notes/markup_characters.h"

#include "platform/text/graphemes.h"

namespace nuvaro::core::markup {

bool characterEndsAt(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  // No ASCII character extends an ASCII character before it (the one pair
  // that joins, CR LF, is excluded by the caller), so only a following
  // non-ASCII scalar needs the cluster rules.
  if (static_cast<unsigned char>(text[offset]) < 0x80) return true;
  return platform::graphemePrefix(text.substr(offset - 1), 1).size() == 1;
}

bool startsWithMarker(std::string_view text, std::string_view marker) {
  return text.starts_with(marker) && characterEndsAt(text, marker.size());
}

std::size_t leadingRun(std::string_view text, char c) {
  std::size_t run = 0;
  while (run < text.size() && text[run] == c) ++run;
  if (run > 0 && !characterEndsAt(text, run)) --run;  // the last one joins what follows
  return run;
}

}  // namespace nuvaro::core::markup
