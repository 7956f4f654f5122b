// How transaction bodies and row decoders report results: helpers shared by the SQL templates.
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/sql/sql_error.h"

namespace nuvaro::platform::sql_detail {

// A body's result as an expected value: `std::expected<T, E>` stays as it is,
// `void` becomes `std::expected<void, SqlError>`, any other `T` becomes
// `std::expected<T, SqlError>`.
template <class R>
struct AsExpected {
  using type = std::expected<R, SqlError>;
};
template <>
struct AsExpected<void> {
  using type = std::expected<void, SqlError>;
};
template <class T, class E>
struct AsExpected<std::expected<T, E>> {
  using type = std::expected<T, E>;
};

template <class F, class... Args>
using ResultOf = typename AsExpected<std::remove_cvref_t<std::invoke_result_t<F&, Args&...>>>::type;

// A failed `R` carrying `error`; the body's error type must be constructible
// from SqlError so that failures of BEGIN, COMMIT or a step can reach it.
template <class R>
R failure(SqlError error) {
  using E = typename R::error_type;
  static_assert(std::is_constructible_v<E, SqlError>,
                "the error type of a database body must be constructible from SqlError");
  return R(std::unexpect, E(std::move(error)));
}

template <class F, class... Args>
ResultOf<F, Args...> invokeAsExpected(F& f, Args&... args) {
  using Raw = std::remove_cvref_t<std::invoke_result_t<F&, Args&...>>;
  if constexpr (std::is_void_v<Raw>) {
    std::invoke(f, args...);
    return {};
  } else if constexpr (std::is_same_v<Raw, ResultOf<F, Args...>>) {
    return std::invoke(f, args...);
  } else {
    return ResultOf<F, Args...>(std::invoke(f, args...));
  }
}

}  // namespace nuvaro::platform::sql_detail
