// Statement arguments built from query values: times, limits, LIKE patterns,
// full-text phrases and the session-scope condition shared by the reader's reads
// (the condition and argument types themselves are in store/schema).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/intelligence/date_interval.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/schema/sql_condition.h"

namespace nuvaro::store {

// The date as a statement argument: milliseconds since 1970, rounded half away
// from zero. Fails with `misuse` for a date that is not finite or out of range,
// which no stored row could be compared with.
std::expected<std::int64_t, platform::SqlError> millisecondsArgument(platform::Date date);

// The two arguments of an interval-overlap condition, in this order: the
// interval's end, then its start (see millisecondsArgument for failures).
std::expected<std::array<std::int64_t, 2>, platform::SqlError> intervalOverlapArguments(
    const core::DateInterval& interval);

// The two arguments of a "(? IS NULL OR column > ?)" (or "<") bound: both NULL when
// `bound` is absent, else its milliseconds twice.
std::expected<std::array<std::optional<std::int64_t>, 2>, platform::SqlError> optionalTimeBoundArguments(
    const std::optional<platform::Date>& bound);

// A LIMIT argument: SQLite reads a negative LIMIT as "no limit", so a
// negative limit is taken as 0.
std::int64_t clampedLimit(std::int64_t limit);

// The number of Unicode scalar values of `text` (not characters, not bytes);
// terms below 3 are matched with LIKE, longer ones through the trigram index.
std::size_t unicodeScalarCount(std::string_view text);

// `text` with "\" doubled first, then "%" and "_" each preceded by "\", for a
// LIKE with ESCAPE '\'.
std::string escapedLikeText(std::string_view text);

// The LIKE pattern ("%" + escaped text + "%") matching every text that
// contains `text` literally; used with "LIKE ? ESCAPE '\'".
std::string likeContainsPattern(std::string_view text);

// The condition that `column` contains `text` literally, as
// "column LIKE likeContainsPattern(text) ESCAPE '\'" decides it: LIKE folds
// ASCII letters alone, so for a text without any the plain byte search
// "instr(column, text) > 0" gives the same answer, many times faster than
// LIKE's pattern walk.
SqlCondition containsCondition(std::string_view column, std::string_view text);

// Whether `text` has an ASCII letter, the only characters LIKE folds: one
// without any is contained exactly where "instr" finds it.
bool hasASCIILetter(std::string_view text);

// `text` as one quoted full-text phrase: inner double quotes doubled, the
// whole wrapped in double quotes, so no word of it is read as an operator.
std::string fullTextPhrase(std::string_view text);

// The stored counterpart of the `sessions` alias `alias` in SQL, cut of
// spaces, U+3000, tabs, line feeds and carriage returns at both ends: the
// form that counterpart names are compared and grouped by.
std::string counterpartNameSQL(std::string_view alias);

// The condition that keeps the sessions of `scope` for the `sessions` alias
// `alias`: a counterpart compares the stored counterpart as
// counterpartNameSQL cuts it with the name cut of all white space; a session
// compares the id; everything is "1".
SqlCondition counterpartCondition(const core::RetrievalScope& scope, std::string_view alias);

}  // namespace nuvaro::store
