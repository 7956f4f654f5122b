#include "store/memory/memory_name_inputs.h"

#include <array>
#include <string_view>

#include "store/kept/row_hash.h"

namespace nuvaro::store {
namespace {

// What the names the memory knows are read from: the status and scope of
// every item they are read from, in the order of the scope index (no table
// rows). The order of the items has no such index: a look at every item's
// time costs about what reading the order again does, so it is kept only
// while nothing was committed.
constexpr std::array<std::string_view, 1> kMemoryNameInputs = {
    "SELECT nuvaro_rows_hash(status, applies_to, company, project, counterpart_name, counterpart_company) "
    "FROM brain_items WHERE status IN ('active', 'example', 'reference')",
};

}  // namespace

std::expected<std::uint64_t, platform::SqlError> readMemoryNameInputs(platform::Connection& connection) {
  return statementsHash(connection, kMemoryNameInputs);
}

}  // namespace nuvaro::store
