// The three memory read tools: the look-up of the items that apply to a
// task, the list of memory items by status, and one item in full.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid/uuid.h"
#include "retrieval/tools/brain_item_records.h"
#include "retrieval/tools/call_reads.h"
#include "retrieval/tools/retrieval_tools.h"
#include "retrieval/tools/tool_error.h"
#include "retrieval/tools/tool_page.h"
#include "store/reader/brain_reads.h"
#include "store/reader/store_reader.h"

namespace nuvaro::retrieval {

// Task length limits, in characters, and the record limits of a look-up.
inline constexpr std::size_t kBrainTaskCharacterLimit = 2000;
inline constexpr std::size_t kBrainPolicyLimit = 3;
inline constexpr std::size_t kBrainHistoryLimit = 10;
inline constexpr std::size_t kBrainReferenceLimit = 3;
// The largest page of the list tool.
inline constexpr std::int64_t kBrainItemPageSize = 50;

// The user's items in force that apply to the task (at most 3, or 10 with
// the history), with references apart when asked for, or a stop reason.
// Under an item limit smaller than the records found, references go first,
// then the lowest-ranked items. Never a cursor. Fails with `arguments` for a
// task of no or more than 2000 characters, `unreadable` for a failed read.
std::expected<ToolPage<BrainRecord>, ToolError> lookUpBrain(const RetrievalTools& tools,
                                                            const BrainLookupArguments& arguments);

// One page of memory items (newest change first, at most 50 and at most
// the item limit), with a cursor when more follow. Fails with `cursor` or
// `unreadable`.
std::expected<ToolPage<BrainItemRecord>, ToolError> listBrainItems(const RetrievalTools& tools,
                                                                   const BrainItemListArguments& arguments);

// One item in full, or a page with no item and the stop reason "not_found"
// for an item the call cannot see. Fails with `unreadable`.
std::expected<ToolPage<BrainItemDetailRecord>, ToolError> getBrainItem(const RetrievalTools& tools,
                                                                       const platform::UUID& id,
                                                                       const std::optional<std::string>& company);

// The stored spellings of `company` whose confidential items the call may
// see; empty without a company or for an empty company key. Fails with
// `unreadable`.
std::expected<std::vector<std::string>, ToolError> confidentialCompanies(const RetrievalTools& tools,
                                                                         const std::optional<std::string>& company);

// The reads the memory's tools keep between calls (RetrievalTools::storeReads):
// the names the look-up resolves its subject against, and the order the list
// pages through. Each is read into `reads` once and given from there after;
// a caller keeping them reads them ahead with these, as the tools would.
// Fail with `unreadable`.
std::expected<std::shared_ptr<const std::vector<store::BrainKnownName>>, ToolError> keptBrainKnownNames(
    CallReads* reads, const store::StoreReader& reader);
std::expected<std::shared_ptr<const store::BrainItemOrder>, ToolError> keptBrainItemOrder(
    CallReads& reads, const store::StoreReader& reader);

// Whether `reads` holds the kept names, or the kept order.
bool holdsBrainKnownNames(const CallReads& reads);
bool holdsBrainItemOrder(const CallReads& reads);

}  // namespace nuvaro::retrieval
