/*
 * Answers retrieval tool calls by turning a tool name and JSON arguments into a typed argument
 * record, running the matching operation and shaping its page into a JSON object with an item
 * count. Both run and runStep go through runWith, which gathers the runner's sources and limits
 * into a RetrievalTools; dispatch then pairs an argument reader with an operation. The difference
 * is state: runStep hands down a CallMemory that lasts between calls, so repeated steps of one
 * call can share reads and notice an unchanged page, while run passes null. Failures travel as
 * values, and failureMessage turns them into the text a client reads.
 */
#include "mcp/server/tool_runner.h"

#include <algorithm>
#include <utility>

#include "core/intelligence/action_item.h"
#include "core/intelligence/events.h"
#include "core/intelligence/search_query.h"
#include "core/memory/brain_source.h"
#include "mcp/catalog/brain_item_filter.h"
#include "platform/time/iso8601.h"
#include "retrieval/tools/brain_tools.h"
#include "retrieval/tools/conversation_arguments.h"
#include "retrieval/tools/retrieval_tools.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using Failure = MCPToolRunner::Failure;
using Output = MCPToolRunner::Output;
using retrieval::ToolError;

// The default and largest page the search and list tools ask for.
constexpr std::int64_t kDefaultLimit = 50;
// Fills in 'before' and 'after' separately, so a call that gives just before = 3 asks for 3
// segments before and 10 after.
constexpr std::int64_t kDefaultContext = 10;

// The action-item statuses a client may filter by ("dismissed" is not one).
inline constexpr platform::RawValueTable<core::ActionStatus, 2> kListedStatusRawValues{{
    {core::ActionStatus::open, "open"},
    {core::ActionStatus::done, "done"},
}};

// Whose action items: "any" lists both sides.
enum class OwnerChoice { me, them, any };
// The word "any" is accepted here but has no counterpart among the core owners;
// actionItemArguments turns it into an empty filter.
inline constexpr platform::RawValueTable<OwnerChoice, 3> kOwnerChoiceRawValues{{
    {OwnerChoice::me, "me"},
    {OwnerChoice::them, "them"},
    {OwnerChoice::any, "any"},
}};

// The session parts as a client names them.
inline constexpr platform::RawValueTable<retrieval::SessionPart, 4> kIncludeRawValues{{
    {retrieval::SessionPart::summary, "summary"},
    {retrieval::SessionPart::actionItems, "action_items"},
    {retrieval::SessionPart::events, "events"},
    {retrieval::SessionPart::segments, "segments"},
}};

// ---- Argument records of the conversation tools ----

ArgumentResult<retrieval::SearchArguments> searchArguments(const json& arguments) {
  // The flag true asks for a required list. The record below dereferences terms without a check,
  // so it relies on a missing list having ended the read as an error by then.
  NUVARO_ARGUMENT(terms, textList("terms", arguments, true));
  NUVARO_ARGUMENT(period, optionalText("period", arguments));
  NUVARO_ARGUMENT(app, optionalText("app", arguments));
  NUVARO_ARGUMENT(speaker, enumeratedValue("speaker", arguments, retrieval::kToolSpeakerRawValues));
  NUVARO_ARGUMENT(counterpart, optionalText("counterpart", arguments));
  NUVARO_ARGUMENT(sessionID, optionalText("session_id", arguments));
  NUVARO_ARGUMENT(speakerName, optionalText("speaker_name", arguments));
  NUVARO_ARGUMENT(order, enumeratedValue("order", arguments, retrieval::kSearchOrderRawValues));
  NUVARO_ARGUMENT(limit, optionalInteger("limit", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  retrieval::SearchArguments record;
  record.terms = std::move(*terms);
  record.period = std::move(period);
  record.app = std::move(app);
  // A missing speaker stays an empty optional, meaning no speaker filter, whereas order and limit
  // get concrete defaults here.
  record.speaker = speaker;
  record.counterpart = std::move(counterpart);
  record.sessionID = std::move(sessionID);
  record.speakerName = std::move(speakerName);
  record.order = order.value_or(retrieval::SearchOrder::time);
  // A limit outside the range is adjusted rather than refused: 0 or -5 becomes 1, 500 becomes 50,
  // 20 stays 20, and a missing limit becomes 50.
  record.limit = std::clamp<std::int64_t>(limit.value_or(kDefaultLimit), 1, kDefaultLimit);
  record.cursor = std::move(cursor);
  return record;
}

ArgumentResult<retrieval::ContextArguments> contextArguments(const json& arguments) {
  NUVARO_ARGUMENT(segmentID, requiredText("segment_id", arguments));
  NUVARO_ARGUMENT(before, optionalInteger("before", arguments));
  NUVARO_ARGUMENT(after, optionalInteger("after", arguments));
  return retrieval::ContextArguments{std::move(segmentID), before.value_or(kDefaultContext),
                                     after.value_or(kDefaultContext)};
}

ArgumentResult<retrieval::SessionArguments> sessionArguments(const json& arguments) {
  // With the flag false the list may be missing, and the code has to tell that apart from a list
  // that was given: a given list replaces the default parts, it does not add to them.
  NUVARO_ARGUMENT(include, textList("include", arguments, false));
  std::set<retrieval::SessionPart> parts;
  if (!include) {
    // Segments are left out of the default, so a client that wants them must name them, along with
    // the other parts it still wants.
    parts = {retrieval::SessionPart::summary, retrieval::SessionPart::actionItems, retrieval::SessionPart::events};
  } else {
    for (const std::string& text : *include) {
      // One unknown word fails the whole call: ["summary", "notes"] yields the error, not a
      // session with just its summary. This check comes before session_id is read, so a bad
      // include is reported first when both are wrong.
      auto part = platform::caseForRawValue(kIncludeRawValues, text);
      if (!part) {
        return std::unexpected(
            ArgumentError{"Invalid argument 'include': expected summary, action_items, events or segments."});
      }
      // The set absorbs repeats, so ["events", "events"] asks for the same as ["events"], and the
      // order in which the client wrote the parts is lost.
      parts.insert(*part);
    }
  }
  NUVARO_ARGUMENT(sessionID, requiredText("session_id", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  return retrieval::SessionArguments{std::move(sessionID), std::move(parts), std::move(cursor)};
}

ArgumentResult<retrieval::SessionListArguments> sessionListArguments(const json& arguments) {
  NUVARO_ARGUMENT(period, optionalText("period", arguments));
  NUVARO_ARGUMENT(counterpart, optionalText("counterpart", arguments));
  NUVARO_ARGUMENT(topic, optionalText("topic", arguments));
  NUVARO_ARGUMENT(app, optionalText("app", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  return retrieval::SessionListArguments{std::move(period), std::move(counterpart), std::move(topic), std::move(app),
                                         std::move(cursor)};
}

ArgumentResult<retrieval::ActionItemArguments> actionItemArguments(const json& arguments) {
  // A missing status is passed on as an empty optional, so items are not narrowed by status unless
  // the client asks, unlike the owner below.
  NUVARO_ARGUMENT(status, enumeratedValue("status", arguments, kListedStatusRawValues));
  NUVARO_ARGUMENT(owner, enumeratedValue("owner", arguments, kOwnerChoiceRawValues));
  NUVARO_ARGUMENT(period, optionalText("period", arguments));
  NUVARO_ARGUMENT(counterpart, optionalText("counterpart", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  // Empty means no restriction by owner. A call without 'owner' is read as "me", so the client has
  // to write "any" to get both sides; leaving the argument out is not enough.
  std::optional<core::ActionOwner> ownerFilter;
  switch (owner.value_or(OwnerChoice::me)) {
    case OwnerChoice::me:
      ownerFilter = core::ActionOwner::me;
      break;
    case OwnerChoice::them:
      ownerFilter = core::ActionOwner::them;
      break;
    case OwnerChoice::any:
      break;
  }
  return retrieval::ActionItemArguments{status, ownerFilter, std::move(period), std::move(counterpart),
                                        std::move(cursor)};
}

ArgumentResult<retrieval::EventArguments> eventArguments(const json& arguments) {
  NUVARO_ARGUMENT(name, optionalText("name", arguments));
  NUVARO_ARGUMENT(entityKind, enumeratedValue("entity_kind", arguments, core::kEntityKindRawValues));
  NUVARO_ARGUMENT(kind, enumeratedValue("kind", arguments, core::kEventKindRawValues));
  NUVARO_ARGUMENT(period, optionalText("period", arguments));
  // Settles which date of an event the period is compared with. Without it the record falls back
  // to EventDateBasis::said, even when no period is given.
  NUVARO_ARGUMENT(periodOf, enumeratedValue("period_of", arguments, retrieval::kEventDateBasisRawValues));
  NUVARO_ARGUMENT(term, optionalText("term", arguments));
  NUVARO_ARGUMENT(includeSuperseded, optionalFlag("include_superseded", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  retrieval::EventArguments record;
  record.name = std::move(name);
  record.entityKind = entityKind;
  record.kind = kind;
  record.period = std::move(period);
  record.periodOf = periodOf.value_or(retrieval::EventDateBasis::said);
  record.term = std::move(term);
  // Superseded events have to be asked for; a missing flag counts as false, as it does in
  // brainLookupArguments.
  record.includeSuperseded = includeSuperseded.value_or(false);
  record.cursor = std::move(cursor);
  return record;
}

ArgumentResult<retrieval::CountArguments> countArguments(const json& arguments) {
  // As in searchArguments, terms must be present because it is dereferenced unchecked below. There
  // is no cursor or limit to read for a count.
  NUVARO_ARGUMENT(terms, textList("terms", arguments, true));
  NUVARO_ARGUMENT(period, optionalText("period", arguments));
  NUVARO_ARGUMENT(app, optionalText("app", arguments));
  NUVARO_ARGUMENT(speaker, enumeratedValue("speaker", arguments, retrieval::kToolSpeakerRawValues));
  NUVARO_ARGUMENT(counterpart, optionalText("counterpart", arguments));
  retrieval::CountArguments record;
  record.terms = std::move(*terms);
  record.period = std::move(period);
  record.app = std::move(app);
  record.speaker = speaker;
  record.counterpart = std::move(counterpart);
  return record;
}

// ---- Arguments of the workflow results tool ----

ArgumentResult<retrieval::WorkflowResultArguments> workflowResultArguments(const json& arguments) {
  NUVARO_ARGUMENT(period, optionalText("period", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  return retrieval::WorkflowResultArguments{std::move(period), std::move(cursor)};
}

// ---- Argument records of the note tools ----

ArgumentResult<retrieval::NoteSearchArguments> noteSearchArguments(const json& arguments) {
  NUVARO_ARGUMENT(terms, textList("terms", arguments, true));
  NUVARO_ARGUMENT(limit, optionalInteger("limit", arguments));
  NUVARO_ARGUMENT(counterpart, optionalText("counterpart", arguments));
  // A missing limit becomes 50. As elsewhere, the fields are filled by position, so the order here
  // has to follow the order of the members in NoteSearchArguments.
  return retrieval::NoteSearchArguments{std::move(*terms), limit.value_or(kDefaultLimit), std::move(counterpart)};
}

// The limit is the one argument this tool takes, so the bare number stands in for a record;
// dispatch passes it straight to listNotes.
ArgumentResult<std::int64_t> noteListArguments(const json& arguments) {
  NUVARO_ARGUMENT(limit, optionalInteger("limit", arguments));
  return limit.value_or(kDefaultLimit);
}

ArgumentResult<retrieval::NoteArguments> noteArguments(const json& arguments) {
  // Read as raw text so that a blank note_id can count as not given: {"note_id": "  ",
  // "session_id": "s1"} looks the note up by session instead of failing on an ID that cannot be
  // parsed.
  NUVARO_ARGUMENT(noteText, rawText("note_id", arguments));
  std::optional<platform::UUID> noteID;
  if (noteText && !isBlank(*noteText)) {
    // The ID is parsed only once the text is known to be non-blank. The result is copied out to
    // noteID because parsed ends with this block.
    NUVARO_ARGUMENT(parsed, idArgument("note_id", *noteText));
    noteID = parsed;
  }
  NUVARO_ARGUMENT(sessionID, optionalText("session_id", arguments));
  // The two flags are equal both when neither ID was given and when both were, so this one
  // comparison refuses both cases. What passes on holds exactly one of them.
  if (noteID.has_value() == sessionID.has_value()) {
    return std::unexpected(ArgumentError{"Pass exactly one of 'note_id' and 'session_id'."});
  }
  return retrieval::NoteArguments{noteID, std::move(sessionID)};
}

ArgumentResult<retrieval::AttachmentTextArguments> attachmentTextArguments(const json& arguments) {
  NUVARO_ARGUMENT(idText, requiredText("attachment_id", arguments));
  // Parsing is a second step after the presence check, and the argument's name is passed again so
  // that an error about the format can name it too.
  NUVARO_ARGUMENT(id, idArgument("attachment_id", idText));
  NUVARO_ARGUMENT(offset, optionalInteger("offset", arguments));
  // Without an offset the text is read from its start, at 0.
  return retrieval::AttachmentTextArguments{id, offset.value_or(0)};
}

ArgumentResult<retrieval::ConnectionArguments> connectionArguments(const json& arguments) {
  NUVARO_ARGUMENT(name, optionalText("name", arguments));
  NUVARO_ARGUMENT(id, optionalText("id", arguments));
  // Same test as in noteArguments: equal flags mean none or both were given. It runs before the
  // cursor is read, so a wrong choice of name and id is reported ahead of a bad cursor.
  if (name.has_value() == id.has_value()) {
    return std::unexpected(ArgumentError{"Pass exactly one of 'name' and 'id'."});
  }
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  return retrieval::ConnectionArguments{std::move(name), std::move(id), std::move(cursor)};
}

ArgumentResult<retrieval::ConnectionTimelineArguments> connectionTimelineArguments(const json& arguments) {
  NUVARO_ARGUMENT(id, requiredText("id", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  return retrieval::ConnectionTimelineArguments{std::move(id), std::move(cursor)};
}

ArgumentResult<retrieval::BrainLookupArguments> brainLookupArguments(const json& arguments) {
  NUVARO_ARGUMENT(task, requiredText("task", arguments));
  NUVARO_ARGUMENT(company, optionalText("company", arguments));
  NUVARO_ARGUMENT(project, optionalText("project", arguments));
  NUVARO_ARGUMENT(counterpart, optionalText("counterpart", arguments));
  NUVARO_ARGUMENT(counterpartCompany, optionalText("counterpart_company", arguments));
  NUVARO_ARGUMENT(purpose, enumeratedValue("purpose", arguments, core::kBrainPurposeRawValues));
  NUVARO_ARGUMENT(includeSuperseded, optionalFlag("include_superseded", arguments));
  NUVARO_ARGUMENT(includeReferences, optionalFlag("include_references", arguments));
  // Filled by position. The company, project, counterpart and counterpart company all have the
  // same type, so swapping two of them would still compile and would search by the wrong field;
  // keep this order in step with the struct.
  return retrieval::BrainLookupArguments{std::move(task),         std::move(company),
                                         std::move(project),      std::move(counterpart),
                                         std::move(counterpartCompany), purpose,
                                         includeSuperseded.value_or(false), includeReferences.value_or(false)};
}

ArgumentResult<retrieval::BrainItemListArguments> brainItemListArguments(const json& arguments) {
  NUVARO_ARGUMENT(filter, enumeratedValue("filter", arguments, kBrainItemFilterRawValues));
  NUVARO_ARGUMENT(term, optionalText("term", arguments));
  NUVARO_ARGUMENT(company, optionalText("company", arguments));
  NUVARO_ARGUMENT(cursor, optionalText("cursor", arguments));
  // The catalog's filter and the store's list the same raw texts.
  const auto storeFilter = platform::caseForRawValue(store::kBrainItemMatchFilterRawValues,
                                                     rawValue(filter.value_or(BrainItemFilter::all)));
  return retrieval::BrainItemListArguments{storeFilter.value_or(store::BrainItemMatch::Filter::all), std::move(term),
                                           std::move(company), std::move(cursor)};
}

// Carries the two values from brainItemArguments to dispatch, which unpacks them again because
// getBrainItem takes the ID and the company as separate parameters.
struct BrainItemRequest {
  platform::UUID id;
  std::optional<std::string> company;
};

ArgumentResult<BrainItemRequest> brainItemArguments(const json& arguments) {
  NUVARO_ARGUMENT(idText, requiredText("brain_item_id", arguments));
  NUVARO_ARGUMENT(id, idArgument("brain_item_id", idText));
  NUVARO_ARGUMENT(company, optionalText("company", arguments));
  return BrainItemRequest{id, std::move(company)};
}

// ---- Running ----

// `shape(page, previous, memory)` unless the call's last page (kept in
// `memory` by a ladder) is this very page; the page is kept there for the
// next step once shaped.
template <class Page, class Shape>
std::expected<Output, Failure> shapedOnce(Page page, MCPToolRunner::CallMemory* memory, Shape&& shape) {
  // A single run has nothing to compare with, so it is shaped directly. The cast gives the null
  // pointer its page type; a shape that declares the parameter as const auto* could not deduce a
  // type from a bare nullptr.
  if (memory == nullptr) return shape(page, static_cast<const Page*>(nullptr), memory);
  // The pointer form of any_cast gives null instead of throwing when nothing is stored yet or when
  // the stored page has another type, so the first step of a call lands in the normal path.
  const Page* last = std::any_cast<Page>(&memory->lastPage);
  // The repeated page is not encoded again. The object is empty and the count 0, so the caller
  // must look at the flag set to true before it uses either of them.
  if (last != nullptr && *last == page) return Output{JsonObjectText(), 0, true};
  // The page may be moved into memory only after shape has returned: last points into
  // memory->lastPage, and an earlier assignment would overwrite the previous page while shape is
  // still reading it.
  auto output = shape(page, last, memory);
  memory->lastPage = std::move(page);
  return output;
}

template <class Page>
std::expected<Output, Failure> pageOf(const MCPToolRunner& runner, std::expected<Page, ToolError> page,
                                      MCPToolRunner::CallMemory* memory) {
  // Only the kind of the tool error is carried over; failureMessage later picks its text from that
  // kind.
  if (!page) return std::unexpected(Failure::tool(page.error().kind));
  // The type of the page decides which pageObject is called, so one helper serves the tools whose
  // page needs no special layout. The session and connection tools call shapedOnce themselves.
  return shapedOnce(std::move(*page), memory, [&](const Page& built, const Page* previous, auto* kept) {
    return runner.pageObject(built, previous, kept);
  });
}

// Reads the arguments with `read`, then runs `operation` on them.
template <class Read, class Operation>
std::expected<Output, Failure> readThenRun(const json& arguments, Read&& read, Operation&& operation) {
  // The operation is reached only with a complete record, so invalid arguments end here, before
  // any retrieval is started.
  auto record = read(arguments);
  if (!record) return std::unexpected(Failure(std::move(record.error())));
  return operation(*record);
}

}  // namespace

// Builds the fields that go ahead of a page's own content. The current time is written in the
// runner's calendar and the time zone is named beside it, so that a client can relate dates in the
// result to now.
JsonObjectText MCPToolRunner::pageFields(const std::optional<std::string>& nextCursor) const {
  JsonObjectText object;
  object.set("notice", JsonText::of(kConversationNotice));
  object.set("now", JsonText::of(encodeDate(now, calendar)));
  object.set("time_zone", JsonText::of(calendar.timeZoneID()));
  // The key is present on the last page too, with null as its value, so a client can test the
  // value instead of the presence of the key.
  object.set("next_cursor", JsonText::of(nextCursor ? json(*nextCursor) : json(nullptr)));
  return object;
}

// Lays the page out as a single "session" value rather than a list, which is why getSession does
// not go through pageOf.
std::expected<Output, Failure> MCPToolRunner::sessionPageObject(
    const retrieval::ToolPage<retrieval::SessionDetail>& page,
    const retrieval::ToolPage<retrieval::SessionDetail>* previous, CallMemory* memory) const {
  // Only the first detail is shown (and encoded).
  using Details = std::span<const retrieval::SessionDetail>;
  // The minimum is needed because taking the first 1 of an empty span is undefined; an empty list
  // gives an empty span instead. The span only refers to the vector, so the page must outlive it,
  // as both pages do here.
  const auto first = [](const std::vector<retrieval::SessionDetail>& items) {
    return Details(items).first(std::min<std::size_t>(items.size(), 1));
  };
  JsonText session = JsonText::of(nullptr);
  // When there is no detail, the "session" key is still written, with null, and
  // texts->texts.front() is not touched.
  if (!page.items.empty()) {
    auto texts = encodeEach(first(page.items), "session", previous ? first(previous->items) : Details(), memory);
    if (!texts) return std::unexpected(texts.error());
    session = JsonText().append(texts->texts.front());
  }
  JsonObjectText object = pageFields(page.nextCursor);
  object.set("session", std::move(session));
  // The count is the number of details on the page, not the number shown: a page with 3 details
  // shows one and reports 3.
  return Output{std::move(object), static_cast<std::int64_t>(page.items.size())};
}

// Takes the object built for the inner page and adds the node and the candidates to it, so the
// fields of the inner page stay as they are for other tools.
std::expected<Output, Failure> MCPToolRunner::connectionPageObject(const retrieval::ConnectionPage& page,
                                                                  const retrieval::ConnectionPage* previous,
                                                                  CallMemory* memory) const {
  // The previous page is null on the first step and without memory, so its inner page may be
  // addressed only after this test.
  auto items = pageObject(page.page, previous ? &previous->page : nullptr, memory);
  if (!items) return std::unexpected(items.error());
  // Stays null when the page has no node, so the "node" key is present either way.
  JsonText node = JsonText::of(nullptr);
  if (page.node) {
    auto text = encode(*page.node);
    if (!text) return std::unexpected(text.error());
    node = JsonText().append(std::move(*text));
  }
  using Candidates = std::span<const retrieval::ConnectionNodeRecord>;
  auto candidates = encodeAll<retrieval::ConnectionNodeRecord>(
      page.candidates, "connection_candidates", previous ? Candidates(previous->candidates) : Candidates(), memory);
  if (!candidates) return std::unexpected(candidates.error());
  items->object.set("node", std::move(node));
  items->object.set("candidates", std::move(*candidates));
  // Candidates count as items but the node does not: 3 connections and 2 candidates give 5, and a
  // page that holds only candidates is not reported as empty.
  items->itemCount += static_cast<std::int64_t>(page.candidates.size());
  return items;
}

std::expected<Output, Failure> MCPToolRunner::run(MCPToolName tool, const json& arguments, int characterBudget,
                                                  int itemLimit) const {
  // Null memory makes this call independent of earlier ones: nothing is compared with a previous
  // page and callMemory is left alone.
  return runWith(tool, arguments, characterBudget, itemLimit, nullptr);
}

std::expected<Output, Failure> MCPToolRunner::runStep(MCPToolName tool, const json& arguments, int characterBudget,
                                                      int itemLimit) const {
  // The memory belongs to one tool with one set of arguments, and any change to either starts it
  // afresh. The budget and the item limit are left out of the test on purpose of sharing: steps
  // that differ only in those keep their reads and last page. Key order does not matter, so
  // {"a":1,"b":2} equals {"b":2,"a":1}. Though the method is const, it changes what callMemory
  // points to, which must not be null.
  if (callMemory->tool != tool || callMemory->arguments != arguments) {
    *callMemory = CallMemory{};
    callMemory->tool = tool;
    callMemory->arguments = arguments;
  }
  return runWith(tool, arguments, characterBudget, itemLimit, callMemory.get());
}

std::expected<Output, Failure> MCPToolRunner::runWith(MCPToolName tool, const json& arguments, int characterBudget,
                                                      int itemLimit, CallMemory* memory) const {
  // Built anew for each call, since the budget and limit can differ from step to step; what
  // carries over between steps is memory->reads. Designated initializers must follow the order in
  // which the members are declared.
  const retrieval::RetrievalTools tools{
      .reader = reader,
      .scope = core::RetrievalScope::all(),
      .now = now,
      .calendar = calendar,
      .embed = std::nullopt,
      .characterBudget = characterBudget,
      .itemLimit = itemLimit,
      .attachmentsDirectory = attachmentsDirectory,
      .connectionReads = connectionReads,
      .reads = memory != nullptr ? memory->reads : nullptr,
      .storeReads = storeReads,
      .chunkPairs = chunkPairs,
      .segmentTrigrams = segmentTrigrams,
  };
  // The operations report their failures as ToolError; anything thrown all
  // the same is a record that could not be read, never a dead server.
  try {
    // Reading the arguments and encoding the page happen inside this call as well, so an exception
    // from either is also reported as unreadable.
    return dispatch(tool, arguments, tools, memory);
  } catch (...) {
    return std::unexpected(Failure::tool(ToolError::Kind::unreadable));
  }
}

std::expected<Output, Failure> MCPToolRunner::dispatch(MCPToolName tool, const json& arguments,
                                                       const retrieval::RetrievalTools& tools,
                                                       CallMemory* memory) const {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at
  // this switch when a tool is added. A new tool needs an argument reader and an operation here.
  switch (tool) {
    case MCPToolName::search:
      return readThenRun(arguments, searchArguments,
                         [&](const auto& record) { return pageOf(*this, tools.search(record), memory); });
    case MCPToolName::getContext:
      return readThenRun(arguments, contextArguments, [&](const retrieval::ContextArguments& record) {
        return pageOf(*this, tools.getContext(record.segmentID, record.before, record.after), memory);
      });
    case MCPToolName::getSession:
      // The return type is spelled out because the body returns both an unexpected and an
      // expected, from which a lambda cannot deduce one common type.
      return readThenRun(arguments, sessionArguments, [&](const auto& record) -> std::expected<Output, Failure> {
        auto page = tools.getSession(record);
        if (!page) return std::unexpected(Failure::tool(page.error().kind));
        return shapedOnce(std::move(*page), memory, [&](const auto& built, const auto* previous, auto* kept) {
          return sessionPageObject(built, previous, kept);
        });
      });
    case MCPToolName::listSessions:
      return readThenRun(arguments, sessionListArguments,
                         [&](const auto& record) { return pageOf(*this, tools.listSessions(record), memory); });
    case MCPToolName::listActionItems:
      return readThenRun(arguments, actionItemArguments,
                         [&](const auto& record) { return pageOf(*this, tools.listActionItems(record), memory); });
    case MCPToolName::listEvents:
      return readThenRun(arguments, eventArguments,
                         [&](const auto& record) { return pageOf(*this, tools.listEvents(record), memory); });
    case MCPToolName::count:
      return readThenRun(arguments, countArguments,
                         [&](const auto& record) { return pageOf(*this, tools.count(record), memory); });
    case MCPToolName::searchNotes:
      return readThenRun(arguments, noteSearchArguments,
                         [&](const auto& record) { return pageOf(*this, tools.searchNotes(record), memory); });
    case MCPToolName::listNotes:
      return readThenRun(arguments, noteListArguments,
                         [&](std::int64_t limit) { return pageOf(*this, tools.listNotes(limit), memory); });
    case MCPToolName::getNote:
      return readThenRun(arguments, noteArguments,
                         [&](const auto& record) { return pageOf(*this, tools.getNote(record), memory); });
    case MCPToolName::getAttachmentText:
      return readThenRun(arguments, attachmentTextArguments,
                         [&](const auto& record) { return pageOf(*this, tools.getAttachmentText(record), memory); });
    case MCPToolName::listWorkflowResults:
      return readThenRun(arguments, workflowResultArguments,
                         [&](const auto& record) { return pageOf(*this, tools.listWorkflowResults(record), memory); });
    case MCPToolName::getConnections:
      // Handled like getSession, with its own layout function, because a ConnectionPage carries a
      // node and candidates around its inner page.
      return readThenRun(arguments, connectionArguments, [&](const auto& record) -> std::expected<Output, Failure> {
        auto page = tools.getConnections(record);
        if (!page) return std::unexpected(Failure::tool(page.error().kind));
        return shapedOnce(std::move(*page), memory, [&](const auto& built, const auto* previous, auto* kept) {
          return connectionPageObject(built, previous, kept);
        });
      });
    case MCPToolName::getConnectionTimeline:
      return readThenRun(arguments, connectionTimelineArguments,
                         [&](const auto& record) { return pageOf(*this, tools.getConnectionTimeline(record), memory); });
    case MCPToolName::lookUpBrain:
      // The brain operations are free functions that take the tools as their first argument, but
      // their pages are shaped in the same way as the others.
      return readThenRun(arguments, brainLookupArguments,
                         [&](const auto& record) { return pageOf(*this, retrieval::lookUpBrain(tools, record), memory); });
    case MCPToolName::listBrainItems:
      return readThenRun(arguments, brainItemListArguments,
                         [&](const auto& record) { return pageOf(*this, retrieval::listBrainItems(tools, record), memory); });
    case MCPToolName::getBrainItem:
      return readThenRun(arguments, brainItemArguments, [&](const BrainItemRequest& record) {
        return pageOf(*this, retrieval::getBrainItem(tools, record.id, record.company), memory);
      });
    // These names are not run by this runner and get the same answer as an unknown tool, whatever
    // their arguments are.
    case MCPToolName::addBrainItem:
    case MCPToolName::resolveBrainItem:
    case MCPToolName::forgetBrainItem:
      break;
  }
  return std::unexpected(Failure::argument("Unknown tool."));
}

// An argument failure already has its own wording and is returned unchanged; the other kinds get a
// fixed text that tells the client what to try next.
std::string MCPToolRunner::failureMessage(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::argument:
      return failure.message;
    case Failure::Kind::tooLarge:
      return "The result is too large for one reply. Narrow the request: a shorter period or other terms.";
    case Failure::Kind::tool:
      break;
  }
  // Reached only for Kind::tool, as the other two kinds have returned above, so toolKind is
  // consulted just where it applies.
  switch (failure.toolKind) {
    case ToolError::Kind::period:
      return "Invalid argument 'period': write it like 2026-09-01..2026-09-30, 2026-09-30, or 先週.";
    case ToolError::Kind::notFound:
      return "No such ID. Use an ID from a previous result.";
    case ToolError::Kind::cursor:
      return "Pass next_cursor from the previous result of the same tool as cursor.";
    case ToolError::Kind::countNeedsPeriod:
      return "Counting only words shorter than 3 characters needs a period too.";
    case ToolError::Kind::terms:
      return "Invalid argument 'terms': up to 10 words, 100 characters each.";
    case ToolError::Kind::unreadable:
      return "The record could not be read. Try again in a moment.";
    case ToolError::Kind::arguments:
      return "Invalid arguments: use the names and types in the tool's input schema (the result names the one that "
             "is wrong when it can).";
    case ToolError::Kind::unknownTool:
      return "Unknown tool.";
  }
  // Covers a value outside the listed kinds, so that the function returns a text on every path; it
  // repeats the wording for unreadable.
  return "The record could not be read. Try again in a moment.";
}

}  // namespace nuvaro::mcp
