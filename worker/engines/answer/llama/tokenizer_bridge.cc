/*
 * Turns text into token ids and back through llama.cpp calls that fill a buffer of the caller's
 * size. Each method first tries a guessed size; a negative result gives the size needed, and the
 * call is repeated once with that. If the repeat fails too, the result is empty.
 */
#include "worker/engines/answer/llama/tokenizer_bridge.h"

#include <llama.h>

#include <climits>

namespace nuvaro::worker::llama {

std::vector<std::int32_t> TokenizerBridge::encode(std::string_view text, bool addSpecialTokens) const {
  // Keeps the length and the buffer size below within int32_t; a longer text gives no tokens.
  if (text.size() > INT32_MAX / 2) return {};
  const auto length = static_cast<int32_t>(text.size());
  // Room for one token per byte plus two added special ones: 5 bytes get 7 slots.
  std::vector<llama_token> tokens(text.size() + 2);
  int32_t count = llama_tokenize(upstream_, text.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()),
                                 addSpecialTokens, /*parse_special=*/true);
  // A count of -12 means 12 slots are needed. INT32_MIN cannot be negated in 32 bits, so it skips
  // the retry and ends as an empty list.
  if (count < 0 && count != INT32_MIN) {
    tokens.resize(static_cast<std::size_t>(-count));
    count = llama_tokenize(upstream_, text.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()),
                           addSpecialTokens, true);
  }
  tokens.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
  return tokens;
}

std::string TokenizerBridge::decode(std::span<const std::int32_t> tokens, bool skipSpecialTokens) const {
  std::string text(tokens.size() * 8 + 16, '\0');
  const auto count = static_cast<int32_t>(tokens.size());
  // The last two flags are opposites: special tokens are either removed or written out as text.
  int32_t written = llama_detokenize(upstream_, tokens.data(), count, text.data(), static_cast<int32_t>(text.size()),
                                     skipSpecialTokens, !skipSpecialTokens);
  if (written < 0) {
    text.resize(static_cast<std::size_t>(-written));
    written = llama_detokenize(upstream_, tokens.data(), count, text.data(), static_cast<int32_t>(text.size()),
                               skipSpecialTokens, !skipSpecialTokens);
  }
  text.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return text;
}

std::string TokenizerBridge::piece(std::int32_t token) const {
  char buffer[256];
  const int32_t written = llama_token_to_piece(upstream_, token, buffer, sizeof buffer, 0, /*special=*/false);
  // The buffer is not null-terminated, so the length has to come from the result.
  if (written >= 0) return std::string(buffer, static_cast<std::size_t>(written));
  std::string text(static_cast<std::size_t>(-written), '\0');
  const int32_t again = llama_token_to_piece(upstream_, token, text.data(), static_cast<int32_t>(text.size()), 0, false);
  text.resize(again < 0 ? 0 : static_cast<std::size_t>(again));
  return text;
}

}  // namespace nuvaro::worker::llama
