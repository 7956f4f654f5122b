// MCPBrainRequester: the three memory-changing tools, carried out by the
// host application. A call becomes one request file in the data folder's
// "brain-requests" folder; the requester then waits briefly for the
// application's result file and words the answer the tool returns.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/memory/brain_request.h"
#include "mcp/log/tool_name.h"
#include "mcp/server/argument_readers.h"
#include "platform/files/folder_handle.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::mcp {

// How long a memory request waits for its result: a first read at once,
// then one read per `pollSeconds` until `limitSeconds` have passed.
struct BrainRequestTiming {
  double pollSeconds = 0.2;
  double limitSeconds = 5.0;
};

class MCPBrainRequester {
 public:
  using Timing = BrainRequestTiming;

  // The statement of the memory item `id` as the store shows it to a
  // request for `company` (none when it cannot be read or is not shown).
  using RestoredStatement =
      std::function<std::optional<std::string>(const platform::UUID& id, const std::optional<std::string>& company)>;

  // The requester on the data folder `directory` (the folder of the database).
  explicit MCPBrainRequester(std::filesystem::path directory, Timing timing = {});

  // The request that a call of `tool` with `arguments` asks for. Fails with
  // the argument error the client sees; "Unknown tool." for a tool that does
  // not change memory.
  static ArgumentResult<core::BrainRequest> request(MCPToolName tool, const nlohmann::json& arguments);

  // Hands `request` to the application and returns the tool's answer object:
  // "applied" or "refused" with the result's details when a result arrives
  // in time, "queued" otherwise, and "refused" with reason "store_error"
  // when the request file cannot be written. `restoredStatement` words an
  // item that the change put back into force. Never fails.
  nlohmann::json send(const core::BrainRequest& request, const RestoredStatement& restoredStatement) const;

  // The answer object for `result` of `request`, with the restored item's
  // statement when one was read.
  static nlohmann::json answer(const core::BrainRequest& request, const core::BrainRequestResult& result,
                               const std::optional<std::string>& restoredStatement);

  // The "queued" answer: no result arrived in time.
  static nlohmann::json queuedAnswer();

  // The request folder.
  std::filesystem::path requestFolder() const;

 private:
  // The request folder, made when missing and opened from the data folder.
  std::expected<platform::FolderHandle, platform::FileError> openRequestFolder() const;
  // Writes the request as "<id>.json" into `folder`; false when any step
  // fails (a temporary file it made is removed again).
  bool write(const platform::FolderHandle& folder, const core::BrainRequest& request, const std::string& id) const;
  // The result of request `id` in `folder`'s "results" when its file is
  // there and decodes; the file is removed once read, whether or not it
  // decoded.
  std::optional<core::BrainRequestResult> readResult(const platform::FolderHandle& folder, const std::string& id) const;

  std::filesystem::path directory_;
  Timing timing_;
};

}  // namespace nuvaro::mcp
