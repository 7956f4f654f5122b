// The key under which the connection graph compares names and makes the ids
// of people, companies and projects.
#pragma once

#include <string>
#include <string_view>

namespace nuvaro::core {

// The name's NFKC form, cut of white space and line breaks at both ends, then
// lower-cased (root locale); inner white space is kept. Never fails.
std::string connectionKey(std::string_view name);

// "company:" followed by the name's connectionKey: the node id of a company.
std::string companyNodeID(std::string_view name);
// The same from the name's connectionKey.
std::string companyNodeIDOfKey(std::string_view key);

}  // namespace nuvaro::core
