// The tag-like blocks that agent tools put into what the user typed
// ("<system-reminder>…</system-reminder>", "<command_name>…</command_name>"):
// tags whose name begins with a lower-case letter and holds a hyphen or an
// underscore after its first run of letters and digits.
#pragma once

#include <string>
#include <string_view>

namespace nuvaro::core {

// The text with its blocks removed: the first (leftmost) opening tag that has
// a closing tag of its name after it is removed with everything up to and
// including the first such closing tag, and the search starts again until
// none is left. What a removal joins together counts like any other text. One
// pass over the text, with a re-read only of the stretch around each joint.
std::string removingTagBlocks(std::string_view text);

// True when the text still holds an opening or closing tag of such a name.
bool holdsTag(std::string_view text);

}  // namespace nuvaro::core
