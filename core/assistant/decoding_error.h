// Typed failures of the strict JSON readers of workflows and connector reads:
// the kind of failure as a decoder names it, where it happened, and the fixed
// message some formats give.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/json/reader.h"

namespace nuvaro::core {

enum class DecodingErrorKind {
  keyNotFound,    // a required member is absent (or null)
  typeMismatch,   // a value of another JSON type (a number where text belongs, ...)
  dataCorrupted,  // not JSON, a number that does not fit, an unknown raw text,
                  // an unknown member of a strict object, a broken one-key object
};

// Why a document did not read. `path` names the value ("steps[2].query") and
// is empty for the document itself. `description` says what was wrong; the
// readers never put a value into it that the document holds as a secret.
struct DecodingError {
  DecodingErrorKind kind = DecodingErrorKind::dataCorrupted;
  std::string path;
  std::string description;

  DecodingError() = default;
  DecodingError(DecodingErrorKind kind, std::string path, std::string description)
      : kind(kind), path(std::move(path)), description(std::move(description)) {}
  // A failure of the platform's typed readers, under the kind a decoder gives
  // it (a missing member is keyNotFound, a wrong type typeMismatch, the rest
  // dataCorrupted). Implicit, so those readers' results pass straight up.
  DecodingError(const platform::JsonError& error);  // NOLINT(google-explicit-constructor)

  bool operator==(const DecodingError&) const = default;
};

// The message of an object that breaks the one-key rule.
inline constexpr std::string_view kExpectedOneKnownKeyDescription = "expected one known key";

// dataCorrupted at `path` with "unknown key " and the key.
DecodingError unknownKeyError(std::string_view key, std::string_view path);
// dataCorrupted at `path` with "unknown value " and the text read.
DecodingError unknownValueError(std::string_view text, std::string_view path);
// dataCorrupted at `path` with kExpectedOneKnownKeyDescription.
DecodingError expectedOneKnownKeyError(std::string_view path);

}  // namespace nuvaro::core

// Assigns the value of an expected to `target`, or returns its error, as a
// DecodingError, from the enclosing function (which returns some
// std::expected<_, DecodingError>).
#define NUVARO_DECODE(target, expression)                                                    \
  do {                                                                                       \
    auto decoded_ = (expression);                                                            \
    if (!decoded_) return std::unexpected(::nuvaro::core::DecodingError(decoded_.error()));  \
    target = std::move(*decoded_);                                                           \
  } while (false)
