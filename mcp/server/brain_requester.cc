/*
 * Hands a client's wish to add, resolve or forget a memory item to the request box through files,
 * and words the answer. `request` turns the call's arguments into a BrainRequest; `send` writes it
 * under a fresh ID, then polls for a result file of the same name and passes it to `answer`. If
 * none comes within the time limit, the client gets the queued reply. One folder handle, opened at
 * the start of `send`, serves the write and the polls. Argument errors are in English, the
 * answers' messages in Japanese.
 */
#include "mcp/server/brain_requester.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/memory/brain_item.h"
#include "core/memory/brain_policy.h"
#include "core/memory/brain_review.h"
#include "core/memory/brain_source.h"
#include "store/memory/brain_request_box.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using core::BrainRequest;
using core::BrainRequestResult;

// A result file larger than this is no result the box writes.
constexpr std::size_t kMaxResultBytes = 65536;

// Stands in when a refusal has no reason, or one without a text of its own: not found, malformed
// or a store error.
constexpr std::string_view kGeneralRefusal = "記憶を変えられませんでした。Nuvaro の「記憶」で確かめてください。";

// Only the hex letters A to F change; digits and hyphens pass through. `send` takes the names of
// the request file and of the awaited result file from this one string, so the spelling matters on
// file systems that tell case apart.
std::string lowerCaseID(const platform::UUID& id) {
  std::string text = id.text();
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads an enumerated argument that must be given: blank or absent fails
// with `missingMessage`.
template <class Enum, std::size_t N>
ArgumentResult<Enum> requiredEnumerated(std::string_view name, const json& arguments,
                                        const platform::RawValueTable<Enum, N>& table, std::string_view missingMessage) {
  // A value that is given but wrong keeps the error from enumeratedValue; only one that was not
  // given gets `missingMessage`.
  auto value = enumeratedValue(name, arguments, table);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(ArgumentError{std::string(missingMessage)});
  return **value;
}

ArgumentResult<std::int64_t> expectedUpdatedAt(const json& arguments) {
  auto value = optionalInteger("expected_updated_at", arguments);
  if (!value) return std::unexpected(value.error());
  // Does not use the general wording for missing arguments, because this text also tells the
  // client which tool supplies the value.
  if (!*value) {
    return std::unexpected(
        ArgumentError{"Missing argument 'expected_updated_at': expected updated_at from nuvaro_get_brain_item."});
  }
  return **value;
}

// The arguments are read in the order below and the first failure returns, so a call with several
// bad arguments reports only the earliest. The request is filled in once all of them have passed.
ArgumentResult<BrainRequest> addRequest(const json& arguments) {
  // The macro declares `kind` and a helper variable `kind_read` in this scope, and returns from
  // the function on an error. It expands to several statements, so it cannot be the body of an if
  // without braces.
  NUVARO_ARGUMENT(kind, requiredEnumerated("kind", arguments, core::kBrainKindRawValues,
                                           "Missing argument 'kind': expected decision, principle, communication or "
                                           "correction."));
  NUVARO_ARGUMENT(statement, requiredText("statement", arguments));
  NUVARO_ARGUMENT(topic, requiredText("topic", arguments));
  // For the optional texts, blank is the same as not given: a client that sends "" for a field it
  // does not use gets the same request as one that leaves the field out.
  NUVARO_ARGUMENT(reason, optionalText("reason", arguments));
  NUVARO_ARGUMENT(premise, optionalText("premise", arguments));
  NUVARO_ARGUMENT(appliesTo, enumeratedValue("applies_to", arguments, core::kBrainAppliesToRawValues));
  NUVARO_ARGUMENT(company, optionalText("company", arguments));
  NUVARO_ARGUMENT(project, optionalText("project", arguments));
  NUVARO_ARGUMENT(counterpart, optionalText("counterpart", arguments));
  NUVARO_ARGUMENT(counterpartCompany, optionalText("counterpart_company", arguments));
  NUVARO_ARGUMENT(confidential, optionalFlag("is_customer_confidential", arguments));
  NUVARO_ARGUMENT(replacesPolicy, optionalFlag("replaces_policy", arguments));
  BrainRequest::Add add;
  add.kind = kind;
  add.statement = std::move(statement);
  add.topic = std::move(topic);
  add.reason = std::move(reason);
  add.premise = std::move(premise);
  // Arguments left out get their defaults here: global scope, not confidential, not replacing a
  // policy.
  add.appliesTo = appliesTo.value_or(core::BrainAppliesTo::global);
  add.company = std::move(company);
  add.project = std::move(project);
  add.counterpart = std::move(counterpart);
  add.counterpartCompany = std::move(counterpartCompany);
  add.isCustomerConfidential = confidential.value_or(false);
  add.replacesPolicy = replacesPolicy.value_or(false);
  return BrainRequest::adding(std::move(add));
}

ArgumentResult<BrainRequest> resolveRequest(const json& arguments) {
  NUVARO_ARGUMENT(decision, requiredEnumerated("decision", arguments, core::kBrainReviewDecisionRawValues,
                                               "Missing argument 'decision': expected activate or keep_as_reference."));
  NUVARO_ARGUMENT(idText, requiredText("brain_item_id", arguments));
  // Reading the text first and parsing it second gives a missing ID and a malformed one different
  // messages.
  NUVARO_ARGUMENT(id, idArgument("brain_item_id", idText));
  NUVARO_ARGUMENT(updatedAt, expectedUpdatedAt(arguments));
  NUVARO_ARGUMENT(replacingTexts, textList("replacing", arguments, false));
  std::vector<platform::UUID> replacing;
  // An absent list and an empty one both leave `replacing` empty, so the request does not tell
  // them apart.
  for (const std::string& text : replacingTexts.value_or(std::vector<std::string>{})) {
    auto parsed = platform::UUID::parse(text);
    // The wording of idArgument speaks of a single ID, so the list is parsed here with a message
    // of its own. One bad element fails the whole call.
    if (!parsed) return std::unexpected(ArgumentError{"Invalid argument 'replacing': expected IDs from a result."});
    replacing.push_back(*parsed);
  }
  NUVARO_ARGUMENT(company, optionalText("company", arguments));
  BrainRequest::Resolve resolve;
  resolve.brainItemID = id;
  resolve.decision = decision;
  resolve.expectedUpdatedAt = updatedAt;
  resolve.replacing = std::move(replacing);
  resolve.company = std::move(company);
  return BrainRequest::resolving(std::move(resolve));
}

ArgumentResult<BrainRequest> forgetRequest(const json& arguments) {
  // Status and updated_at are both values that nuvaro_get_brain_item showed the client, so the
  // request carries the state on which the client based its decision.
  NUVARO_ARGUMENT(status, requiredEnumerated("expected_status", arguments, core::kBrainEffectiveStatusRawValues,
                                             "Missing argument 'expected_status': expected the status from "
                                             "nuvaro_get_brain_item."));
  NUVARO_ARGUMENT(idText, requiredText("brain_item_id", arguments));
  NUVARO_ARGUMENT(id, idArgument("brain_item_id", idText));
  NUVARO_ARGUMENT(updatedAt, expectedUpdatedAt(arguments));
  NUVARO_ARGUMENT(company, optionalText("company", arguments));
  BrainRequest::Forget forget;
  forget.brainItemID = id;
  forget.expectedUpdatedAt = updatedAt;
  forget.expectedStatus = status;
  forget.company = std::move(company);
  return BrainRequest::forgetting(std::move(forget));
}

// The instruction-like word of an add's texts, which the looks-like-
// instruction explanation names; empty for other requests.
std::string instructionWordOf(const BrainRequest& request) {
  // The payload is an optional beside the action, so both are checked before it is dereferenced.
  if (request.action != BrainRequest::Action::add || !request.add) return {};
  const BrainRequest::Add& add = *request.add;
  auto word = core::BrainPolicy::instructionWord(add.statement, add.reason.value_or(""), add.premise.value_or(""));
  return word ? std::string(*word) : std::string();
}

std::string appliedMessage(const BrainRequest& request, const BrainRequestResult& result,
                           const std::optional<std::string>& restoredStatement) {
  // Has to come before the switch: with a review reason the item is waiting for confirmation, so
  // the plain success texts below would tell the client too much.
  if (result.reviewReason) {
    return "Nuvaro の「記憶」で確認待ちになりました（" +
           core::explanation(*result.reviewReason, instructionWordOf(request), core::NuvaroLanguage::ja) +
           "）。方針にするかは、確かめてから決めてください。";
  }
  switch (request.action) {
    case BrainRequest::Action::add:
      return "記憶に方針として入りました。";
    case BrainRequest::Action::resolve:
      return request.resolve && request.resolve->decision == core::BrainReviewDecision::keepAsReference
                 ? "参考として残しました。"
                 : "方針にしました。";
    case BrainRequest::Action::forget: {
      std::string message = "忘れました。";
      // The two additions are independent of each other. With a restored statement and 3 further
      // items forgotten, the message has three sentences; with neither, only the first.
      if (restoredStatement) message += "前の方針『" + *restoredStatement + "』が有効に戻りました。";
      if (result.alsoForgotten && *result.alsoForgotten > 0) {
        message += "同じ内容の知識 " + std::to_string(*result.alsoForgotten) + " 件もまとめて忘れました。";
      }
      return message;
    }
  }
  // The switch has no default, so a compiler can warn when an action without a text is added. The
  // handled actions have all returned before this point.
  return {};
}

std::string refusedMessage(const BrainRequestResult& result) {
  if (!result.reason) return std::string(kGeneralRefusal);
  switch (*result.reason) {
    case BrainRequestResult::Reason::changed:
      return "この知識は読んだ後に変わりました。読み直してから、もう一度決めてください。";
    case BrainRequestResult::Reason::notActivatable: {
      std::string message = "この知識は Nuvaro の「記憶」の画面で決めてください";
      if (result.reviewReason) {
        // No request is at hand here to take an instruction word from, so the explanation gets an
        // empty one. The full stop is added after the bracket to keep the reason inside the
        // sentence.
        message += "（" + core::explanation(*result.reviewReason, "", core::NuvaroLanguage::ja) + "）";
      }
      return message + "。";
    }
    case BrainRequestResult::Reason::brainWriteOff:
      return "Nuvaro の 設定 › 連携 で「記憶の変更を許可する」をオンにしてください。";
    case BrainRequestResult::Reason::forgotten:
      return "忘れた知識と同じ内容は、入れ直せません。";
    case BrainRequestResult::Reason::tooLong:
      // The limits 280 and 40 are part of the text and not read from a constant, so a change of
      // the limits must be repeated here.
      return "長すぎます（文と理由・前提は 280 字、話題は 40 字まで）。";
    case BrainRequestResult::Reason::secret:
      return "鍵やトークンのような文字列は入れられません。";
    case BrainRequestResult::Reason::missingTarget:
      return "範囲の会社・案件・相手が足りません。";
    // Listed by name instead of caught by a default, so a compiler can point out a new reason that
    // has no text yet.
    case BrainRequestResult::Reason::notFound:
    case BrainRequestResult::Reason::malformed:
    case BrainRequestResult::Reason::storeError:
      break;
  }
  return std::string(kGeneralRefusal);
}

}  // namespace

// Only stores its arguments; no folder is opened or created before `send`.
MCPBrainRequester::MCPBrainRequester(std::filesystem::path directory, Timing timing)
    : directory_(std::move(directory)), timing_(timing) {}

// Gives the path only. `send` does not use it, but reaches the folder through handles in
// openRequestFolder.
std::filesystem::path MCPBrainRequester::requestFolder() const { return directory_ / store::brainRequestsFolderName; }

ArgumentResult<BrainRequest> MCPBrainRequester::request(MCPToolName tool, const json& arguments) {
  switch (tool) {
    case MCPToolName::addBrainItem:
      return addRequest(arguments);
    case MCPToolName::resolveBrainItem:
      return resolveRequest(arguments);
    case MCPToolName::forgetBrainItem:
      return forgetRequest(arguments);
    // Tools other than the three writing ones have no request form and end here.
    default:
      return std::unexpected(ArgumentError{"Unknown tool."});
  }
}

// The optional parts of the result become keys only when they are set, so a client must not count
// on them. "outcome" and "reason" carry raw values for programs, while "message" is the sentence
// for people.
json MCPBrainRequester::answer(const BrainRequest& request, const BrainRequestResult& result,
                               const std::optional<std::string>& restoredStatement) {
  json object = json::object();
  object["outcome"] = core::rawValue(result.outcome);
  object["message"] = result.outcome == BrainRequestResult::Outcome::applied
                          ? appliedMessage(request, result, restoredStatement)
                          : refusedMessage(result);
  if (result.reason) object["reason"] = core::rawValue(*result.reason);
  if (result.brainItemID) object["brain_item_id"] = result.brainItemID->text();
  if (result.status) object["status"] = core::rawValue(*result.status);
  if (result.reviewReason) object["review_reason"] = core::rawValue(*result.reviewReason);
  // Needs both the ID, which says that something was restored, and its looked-up text; without the
  // text the key is left out. The next key differs from the message: a count of 0 is still written
  // here, but not mentioned there.
  if (result.restoredID && restoredStatement) object["restored"] = *restoredStatement;
  if (result.alsoForgotten) object["also_forgotten"] = *result.alsoForgotten;
  return object;
}

// Used when the wait ends without a result. The request file is not withdrawn, so the change may
// still be made later, and the message says so.
json MCPBrainRequester::queuedAnswer() {
  json object = json::object();
  object["outcome"] = "queued";
  object["message"] = "まだ記憶に入っていません。Nuvaro が開いていればまもなく、開いていなければ開いたときに反映されます。";
  return object;
}

std::expected<platform::FolderHandle, platform::FileError> MCPBrainRequester::openRequestFolder() const {
  // Opened once per request through the data folder's handle: the request
  // file, its rename and every poll for the answer happen in this very
  // folder, whatever is renamed or linked in its place meanwhile.
  auto data = platform::FolderHandle::open(directory_, platform::FolderHandle::Missing::create);
  if (!data) return data;
  return data->folder(store::brainRequestsFolderName, platform::FolderHandle::Missing::create);
}

bool MCPBrainRequester::write(const platform::FolderHandle& folder, const BrainRequest& request,
                              const std::string& id) const {
  auto encoded = request.encode();
  if (!encoded) return false;
  // The request is written in full under a name without the .json ending and then renamed, so
  // whoever looks for .json files does not meet a half-written one. If the rename fails, the
  // temporary file is taken away again.
  const std::string temporary = "." + id + ".tmp";
  // Exclusive and without following links: a name planted in the folder is
  // never written through.
  if (!folder.createFile(temporary, *encoded)) return false;
  if (!folder.rename(temporary, id + ".json")) {
    (void)folder.removeFile(temporary);
    return false;
  }
  return true;
}

// One look for the answer, without waiting. "results" is opened anew each time, because it may
// appear between two polls. An answer is read once: its file is removed before the bytes are
// decoded.
std::optional<BrainRequestResult> MCPBrainRequester::readResult(const platform::FolderHandle& folder,
                                                                const std::string& id) const {
  // The box makes "results" when it first answers; until then there is no
  // answer. A link in its place is never followed.
  auto results = folder.folder(store::brainResultsFolderName, platform::FolderHandle::Missing::fail);
  if (!results) return std::nullopt;
  const std::string name = id + ".json";
  auto bytes = results->readFile(name, kMaxResultBytes);
  if (!bytes) {
    using Kind = platform::FileErrorKind;
    // Not there yet, or a link or folder planted at the name, which is left
    // alone; an answer too large or unreadable is taken away like a bad one.
    const Kind kind = bytes.error().kind;
    if (kind == Kind::tooLarge || kind == Kind::ioError) (void)results->removeFile(name);
    return std::nullopt;
  }
  (void)results->removeFile(name);
  // The file has been dealt with by now, so bytes that do not decode count as no answer: `send`
  // polls on to its limit and then gives the queued reply.
  auto decoded = BrainRequestResult::decode(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Blocks the calling thread until a result is there or the time limit has passed.
// `restoredStatement` is called at most once, after the result has arrived.
json MCPBrainRequester::send(const BrainRequest& request, const RestoredStatement& restoredStatement) const {
  // A new random ID for each call keeps its answer apart from those of other calls. A client that
  // repeats a call therefore makes a second request.
  const std::string id = lowerCaseID(platform::UUID::random());
  auto folder = openRequestFolder();
  if (!folder || !write(*folder, request, id)) {
    // No request file stands under its final name, so waiting would be pointless. The refusal is
    // built as a result and takes the same way through `answer` as one that was read from a file.
    return answer(request, BrainRequestResult::refused(BrainRequestResult::Reason::storeError), std::nullopt);
  }

  using Clock = std::chrono::steady_clock;
  // A steady clock, so that setting the system time neither shortens nor stretches the wait.
  const auto start = Clock::now();
  const auto poll = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timing_.pollSeconds));
  const auto limit = std::chrono::duration<double>(timing_.limitSeconds);
  std::optional<BrainRequestResult> result = readResult(*folder, id);
  while (!result) {
    std::this_thread::sleep_until(Clock::now() + poll);
    // Checked after the sleep and before the next look. With a poll of 0.5 s and a limit of 2 s,
    // the looks come at about 0, 0.5, 1 and 1.5 s, and waking at 2 s gives the queued reply
    // without another look. The wait can overrun the limit by about one poll.
    if (Clock::now() - start >= limit) return queuedAnswer();
    result = readResult(*folder, id);
  }

  std::optional<std::string> restored;
  // The caller may pass an empty look-up; the answer then leaves out the restored statement even
  // though the result names an ID.
  if (result->restoredID && restoredStatement) {
    std::optional<std::string> company;
    // Only a forget request hands its company on to the look-up; for the other actions the look-up
    // gets none.
    if (request.action == BrainRequest::Action::forget && request.forget) company = request.forget->company;
    restored = restoredStatement(*result->restoredID, company);
  }
  return answer(request, *result, restored);
}

}  // namespace nuvaro::mcp
