// English period phrases ("last week", "end of next month", "3 days ago",
// "june 5th") rewritten into the Japanese period forms that mean the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::core {

// The Japanese period form of an English phrase ("last friday" → "先週金曜",
// "in 2 months" → "2か月後", "sept" → "9月"); none when the text is no phrase
// this table knows (the caller then keeps its own text). Letter case and runs
// of white space do not matter; a leading "the " is ignored once; spaces at
// the ends are not trimmed.
std::optional<std::string> rewriteEnglishDatePhrase(std::string_view text);

// The month (1–12) whose English name begins with `word`, for words of at
// least three characters ("mar" → 3, "sept" → 9); none otherwise ("ma",
// "junee").
std::optional<int> englishMonthNumber(std::string_view word);

}  // namespace nuvaro::core
