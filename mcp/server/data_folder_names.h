// Names inside the data folder that the server reads, beside the database
// file itself (store/writer/store.h) and the memory request folder, whose
// names belong to the request box (store/memory/brain_request_box.h).
#pragma once

#include <string_view>

namespace nuvaro::mcp {

// The attachment files' folder, handed to the read tools.
inline constexpr std::string_view kAttachmentsFolderName = "Attachments";

}  // namespace nuvaro::mcp
