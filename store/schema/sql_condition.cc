/*
 * Binds a run-time list of values by visiting each variant with its own type, counting the index
 * up from firstIndex; an empty list returns firstIndex unchanged.
 */
#include "store/schema/sql_condition.h"

namespace nuvaro::store {

std::expected<int, platform::SqlError> bindArguments(platform::Statement& statement,
                                                     const std::vector<SqlArgument>& arguments, int firstIndex) {
  int index = firstIndex;
  for (const auto& argument : arguments) {
    auto bound = std::visit([&](const auto& value) { return statement.bind(index, value); }, argument);
    if (!bound) return std::unexpected(bound.error());
    ++index;
  }
  return index;
}

}  // namespace nuvaro::store
