// Names inside the data folder that the server reads or writes, beside the
// database file itself (store/writer/store.h) and the attachment folder
// (store/writer/attachment_files.h).
#pragma once

#include <string_view>

namespace nuvaro::mcp {

// The folder shared with the application's memory request box: requests go
// in it, and the box writes its answers into its "results" folder.
inline constexpr std::string_view kBrainRequestsFolderName = "brain-requests";
inline constexpr std::string_view kBrainResultsFolderName = "results";

}  // namespace nuvaro::mcp
