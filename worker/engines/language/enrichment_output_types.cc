/*
 * Defines the structured outputs the language model is asked for: each record can describe its
 * schema, be read from generated content and be written back. Schemas nest, so a list's schema
 * carries that of its element, and reading and writing follow the same nesting. A property name
 * appears in the schema, the reader and the writer of its record, and the three have to agree. The
 * boolean parameter chooses the type name and guide texts; names, types and limits are the same in
 * both languages.
 */
#include "worker/engines/language/enrichment_output_types.h"

#include <memory>
#include <utility>

namespace nuvaro::worker {
namespace {

using Kind = GenerationValueType::Kind;
using Property = GenerationSchema::Property;

// A field's guide text in the two languages.
struct GuideText {
  std::string_view japanese;
  std::string_view english;
};

// Builds one property with the guide text of the chosen language. It sets four members and leaves
// the rest of Property at their defaults, so none of these fields is marked optional here; a value
// that may be missing is asked for as an empty string, an empty list or 0.
Property field(bool english, std::string_view name, GuideText text, GenerationValueType type,
               std::vector<GenerationGuide> guides = {}) {
  return {std::string(name), std::string(english ? text.english : text.japanese), std::move(type), std::move(guides)};
}

// For kinds without a nested record, hence the null schema pointer; listOf supplies the one that
// record lists need.
GenerationValueType of(Kind kind) { return {kind, nullptr}; }

// Asks the element type for its own schema, so a change to the element reaches the lists that hold
// it.
template <class Element>
GenerationValueType listOf() {
  return {Kind::recordList, std::make_shared<const GenerationSchema>(Element::generationSchema())};
}

template <class Record>
GeneratedContent contentList(const std::vector<Record>& records) {
  // Starts as an explicit array, so an empty list of records is still written as a list.
  GeneratedContent list = GeneratedContent::array();
  for (const auto& record : records) list.push_back(record.generatedContent());
  return list;
}

// Guide texts, Japanese and English.
constexpr GuideText kTitle{"会話を一言で表すタイトル（30文字以内）",
                           "A short title that says what the conversation was (60 characters or fewer)"};
// The upper limit of 5 is repeated as a guide in the schema. The lower limit of 1 stands just
// here, so an empty list is not ruled out by the schema.
constexpr GuideText kSentences{
    "会話の要約の文（1〜5文）。1文ずつ、根拠の発言の番号を付ける",
    "Sentences summarizing the conversation (1 to 5). One at a time, each with the numbers of its lines"};
constexpr GuideText kTopics{"会話に実際に出てくる名詞から選んだ話題（最大5つ）",
                            "Topics chosen from nouns that actually appear in the conversation (5 at most)"};
// The examples draw the line between a company or team and a person: the speaker's own name is to
// be left out. An empty string stands for an unknown counterpart.
constexpr GuideText kCounterpart{
    "話の相手の会社名またはチーム名だけ（例:「A社の田中です」なら「A社」、「デザインチームの伊藤です」なら「デザインチーム」）。人の名前は入れない。文字起こしに出てこなければ空の文字列",
    "Only the company or team name of the other side (for \"I'm Tanaka from A Corp\", \"A Corp\"; for \"I'm Ito from the "
    "design team\", \"design team\"). No person's name. An empty string if the transcript does not say it"};
constexpr GuideText kSentenceText{"文", "A sentence"};
// Points the model at the bracketed number at the start of a line. Numbers it cites are later
// compared with the lines it was shown, and draftTexts keeps a sentence even if none of them
// match.
constexpr GuideText kSentenceLines{
    "この文の根拠になった発言の番号（行の先頭の [ ] の中の数字）。1〜3個",
    "The numbers of the lines this sentence rests on (the number in [ ] at the start of a line). 1 to 3"};
constexpr GuideText kActionItems{
    "「自分」がこれからすると言ったこと（〜します・〜送ります・〜作ります・〜直す・〜出す）を1つずつ。1つの発言に2つあれば2つに分ける。「自分は」を付けず、動詞で終わる形。期限は文に入れず due に書く。根拠の発言の番号を付ける。無ければ空",
    "Each thing 自分 said they will do (will do, will send, will make, will fix, will hand in), one at a time. Two in one "
    "line become two. Without \"I\", starting with the verb. The deadline goes in due, not in the text. With the numbers "
    "of its lines. Empty if none"};
// The long list of exclusions is the filter for wishes, requests and vague promises.
// theirCommitments later checks line numbers but no wording, so loosening this text lets such
// items through.
constexpr GuideText kTheirItems{
    "「自分」以外の話者が、相手（自分）のためにこれからすると約束したこと（〜お送りします・〜ご連絡します・〜用意します・〜直します）を1つずつ。動詞で終わる形。期限は文に入れず due に書く。根拠はその話者の行の番号だけ。検討します・確認します・〜かもしれません・〜したい・お願い（〜していただけますか）・動画や発表の案内・予定や事実を述べただけの発言は含めない。無ければ空",
    "Each thing a speaker other than 自分 promised to do for 自分 (will send, will let you know, will prepare, will "
    "fix), one at a time. Starting with the verb. The deadline goes in due, not in the text. Only that speaker's line "
    "numbers. Not \"will consider\", \"will check\", \"might\", wishes, requests (could you…), announcements in a video "
    "or talk, or lines that only state a plan or fact. Empty if none"};
constexpr GuideText kCommitmentText{"これからすること（動詞で終わる形。期限は含めない）",
                                    "What will be done (starting with the verb; without the deadline)"};
// Shared by the user's commitments and the other side's. The numbers are checked differently
// afterwards: against the user's lines for the first, against the summary's lines for the second.
constexpr GuideText kCommitmentLines{
    "根拠になった発言の番号（行の先頭の [ ] の中の数字）。1〜3個",
    "The numbers of the lines it rests on (the number in [ ] at the start of a line). 1 to 3"};
// Asks for the words as spoken, so "next week" stays "next week" and is not turned into a date. An
// empty string means that no deadline was named.
constexpr GuideText kDue{
    "期限の言い方を発言のまま（例:「金曜まで」「来週中」「月末」）。無ければ空の文字列",
    "The deadline as said (such as \"by Friday\", \"next week\", \"end of the month\"). An empty string if none"};
constexpr GuideText kEvents{
    "会話で決まったこと・これからの予定・述べられた事実。1件ずつ。無ければ空",
    "What was decided, what is planned and the facts stated in the conversation. One at a time. Empty if none"};
constexpr GuideText kEventText{"出来事を1文で（発言に書かれていることだけ）",
                               "The event in one sentence (only what the lines say)"};
// The kind words stay Japanese in the English text because the schema's choice lists them that way
// and eventKind translates exactly these three. A new or renamed kind has to change in all three
// places.
constexpr GuideText kKind{"種類", "The kind: 決定 (decided), 予定 (planned), 事実 (a fact)"};
constexpr GuideText kEventLines{
    "この出来事の根拠になった発言の番号（行の先頭の [ ] の中の数字）。1〜3個",
    "The numbers of the lines this event rests on (the number in [ ] at the start of a line). 1 to 3"};
// Like the due of a commitment, this keeps the spoken wording and uses an empty string for none.
constexpr GuideText kWhen{
    "この出来事が指す日の言い方を発言のまま（例:「来週水曜」「9月30日」「月末」）。無ければ空の文字列",
    "The day this event points at, as the lines say it (e.g. \"next Wednesday\", \"September 30\", \"end of the "
    "month\"). An empty string if none"};
// Names are wanted in the spelling of the transcript, here and in the two texts that follow, so
// they can be found again in its lines.
constexpr GuideText kPeople{"登場する人の名前（発言に出てくる表記のまま）",
                            "The names of the people in it (as the lines write them)"};
constexpr GuideText kCompanies{"登場する会社・チームの名前（発言に出てくる表記のまま）",
                               "The names of the companies and teams in it (as the lines write them)"};
constexpr GuideText kProjects{"登場する案件・製品の名前（発言に出てくる表記のまま）",
                              "The names of the projects and products in it (as the lines write them)"};
// Names no number of lines; the limit of 15 stands in the schema alone.
constexpr GuideText kKeyNumbers{
    "会話の要約に欠かせない発言の番号（行の先頭の [ ] の中の数字）",
    "The numbers of the lines the conversation's summary cannot do without (the number in [ ] at the start of a line)"};
// Asks for known speakers alone, so a speaker without an entry is one whose name was not found.
constexpr GuideText kNames{"名前が分かる話者だけ。分からなければ空",
                           "Only the speakers whose names are known. Empty if none"};
// The label is to be copied as shown, in either language, so it can be matched to the speaker it
// came from.
constexpr GuideText kSpeaker{"行の話者の表示のまま（例: 相手A）", "The line's speaker label as shown (e.g. 相手A)"};
constexpr GuideText kName{"その話者の名前（姓だけでよい。会社名は入れない）",
                          "That speaker's name (the family name alone is fine; no company name)"};
// One number rather than a list: speakerNames drops an entry whose line was not among those shown.
constexpr GuideText kNameLine{"名前が分かる行の番号", "The number of the line that tells the name"};
// Uses 0 for "none", so the earlier events offered to the model must not be numbered 0.
constexpr GuideText kOlder{
    "新しい出来事が内容を変えた、前の出来事の番号。どれも同じことの変更でなければ 0",
    "The number of the earlier event whose content the new event changed. 0 if it changes none of them"};
// Lists typical changes and names the opposite case, so two events that merely share a subject
// should come out as false.
constexpr GuideText kIsChange{
    "新しい出来事が、前の出来事で言われたことを別の内容に変えている（交代・金額の変更・延期・人数の増減など）なら true。別の話なら false",
    "true if the new event changes what the earlier event said into something else (a handover, a new amount, a "
    "postponement, more or fewer people). false if it is another matter"};

}  // namespace

// NumberedSentence

template <bool E>
GenerationSchema BasicNumberedSentence<E>::generationSchema() {
  // The guide caps the cited lines at three; the wish for at least one stands in the text alone.
  return {std::string(typeName),
          {field(E, "text", kSentenceText, of(Kind::string)),
           field(E, "lines", kSentenceLines, of(Kind::integerList), {GenerationGuide::maximum(3)})}};
}

// The reads return plain values, so the record is filled before it is known whether it is
// complete. finish then gives either the record or the error, and the readers below work the same
// way.
template <bool E>
auto BasicNumberedSentence<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicNumberedSentence, ContentError> {
  ContentReader read(content);
  BasicNumberedSentence record{.text = read.text("text"), .lines = read.integers("lines")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicNumberedSentence<E>::generatedContent() const {
  // Uses the names and order of the schema, as the other writers here do, so written content can
  // be read back by fromGeneratedContent.
  return {{"text", text}, {"lines", lines}};
}

// SummaryOutput

template <bool E>
GenerationSchema BasicSummaryOutput<E>::generationSchema() {
  // The sentences carry the schema of the sentence type for the same E, so the nested guide texts
  // are in the same language as the outer ones.
  return {std::string(typeName),
          {field(E, "title", kTitle, of(Kind::string)),
           field(E, "sentences", kSentences, listOf<BasicNumberedSentence<E>>(), {GenerationGuide::maximum(5)}),
           field(E, "topics", kTopics, of(Kind::stringList), {GenerationGuide::maximum(5)}),
           field(E, "counterpart", kCounterpart, of(Kind::string))}};
}

template <bool E>
auto BasicSummaryOutput<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicSummaryOutput, ContentError> {
  ContentReader read(content);
  // records reads the nested sentences as the same language twin that the schema described.
  BasicSummaryOutput record{.title = read.text("title"),
                            .sentences = read.records<BasicNumberedSentence<E>>("sentences"),
                            .topics = read.texts("topics"),
                            .counterpart = read.text("counterpart")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicSummaryOutput<E>::generatedContent() const {
  // The sentences go through contentList because each has to be turned into content by its own
  // method; the plain strings and the topics are passed as they are.
  return {{"title", title}, {"sentences", contentList(sentences)}, {"topics", topics}, {"counterpart", counterpart}};
}

// CommitmentLine

template <bool E>
GenerationSchema BasicCommitmentLine<E>::generationSchema() {
  // One shape serves both sides' commitments; which side is meant is said by the list that holds
  // it.
  return {std::string(typeName),
          {field(E, "text", kCommitmentText, of(Kind::string)),
           field(E, "lines", kCommitmentLines, of(Kind::integerList), {GenerationGuide::maximum(3)}),
           field(E, "due", kDue, of(Kind::string))}};
}

template <bool E>
auto BasicCommitmentLine<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicCommitmentLine, ContentError> {
  ContentReader read(content);
  // due is read as a plain text, not an optional one, in keeping with the empty string the guide
  // asks for when no deadline was named.
  BasicCommitmentLine record{.text = read.text("text"), .lines = read.integers("lines"), .due = read.text("due")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicCommitmentLine<E>::generatedContent() const {
  return {{"text", text}, {"lines", lines}, {"due", due}};
}

// ActionItemsOutput and TheirCommitmentsOutput

template <bool E>
GenerationSchema BasicActionItemsOutput<E>::generationSchema() {
  // The limit of 10 applies to one generation. The user's commitments are generated batch by
  // batch, so three batches may give up to 30 items before duplicates are dropped.
  return {std::string(typeName),
          {field(E, "items", kActionItems, listOf<BasicCommitmentLine<E>>(), {GenerationGuide::maximum(10)})}};
}

template <bool E>
auto BasicActionItemsOutput<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicActionItemsOutput, ContentError> {
  ContentReader read(content);
  BasicActionItemsOutput record{.items = read.records<BasicCommitmentLine<E>>("items")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicActionItemsOutput<E>::generatedContent() const {
  return {{"items", contentList(items)}};
}

template <bool E>
GenerationSchema BasicTheirCommitmentsOutput<E>::generationSchema() {
  // Has the same shape as the user's list, but its own guide text and type name. It is generated
  // once, from the summary's lines, so 10 is the limit for the whole transcript.
  return {std::string(typeName),
          {field(E, "items", kTheirItems, listOf<BasicCommitmentLine<E>>(), {GenerationGuide::maximum(10)})}};
}

template <bool E>
auto BasicTheirCommitmentsOutput<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicTheirCommitmentsOutput, ContentError> {
  ContentReader read(content);
  // Items are read as the shared commitment record, so a field added there also has to be in what
  // the model returns for this list.
  BasicTheirCommitmentsOutput record{.items = read.records<BasicCommitmentLine<E>>("items")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicTheirCommitmentsOutput<E>::generatedContent() const {
  return {{"items", contentList(items)}};
}

// EventLine and EventsOutput

template <bool E>
GenerationSchema BasicEventLine<E>::generationSchema() {
  // The choice guide holds the model to the three kind words. The limits of 5 on people, companies
  // and projects stand here alone; their guide texts do not mention them.
  return {std::string(typeName),
          {field(E, "text", kEventText, of(Kind::string)),
           field(E, "kind", kKind, of(Kind::string), {GenerationGuide::choice({"決定", "予定", "事実"})}),
           field(E, "lines", kEventLines, of(Kind::integerList), {GenerationGuide::maximum(3)}),
           field(E, "when", kWhen, of(Kind::string)),
           field(E, "people", kPeople, of(Kind::stringList), {GenerationGuide::maximum(5)}),
           field(E, "companies", kCompanies, of(Kind::stringList), {GenerationGuide::maximum(5)}),
           field(E, "projects", kProjects, of(Kind::stringList), {GenerationGuide::maximum(5)})}};
}

template <bool E>
auto BasicEventLine<E>::fromGeneratedContent(const GeneratedContent& content) -> std::expected<BasicEventLine, ContentError> {
  ContentReader read(content);
  // kind is kept as generated, for example 予定, and becomes "plan" when the wire record is built.
  // The reader does not check it against the choice.
  BasicEventLine record{.text = read.text("text"),
                        .kind = read.text("kind"),
                        .lines = read.integers("lines"),
                        .when = read.text("when"),
                        .people = read.texts("people"),
                        .companies = read.texts("companies"),
                        .projects = read.texts("projects")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicEventLine<E>::generatedContent() const {
  // Writes kind as it was read, in the schema's own word and not the wire name, so the content
  // still fits the schema.
  return {{"text", text},     {"kind", kind},           {"lines", lines},      {"when", when},
          {"people", people}, {"companies", companies}, {"projects", projects}};
}

template <bool E>
GenerationSchema BasicEventsOutput<E>::generationSchema() {
  // With up to 10 events of up to 3 lines each, one answer can cite as many as 30 line numbers.
  return {std::string(typeName),
          {field(E, "events", kEvents, listOf<BasicEventLine<E>>(), {GenerationGuide::maximum(10)})}};
}

template <bool E>
auto BasicEventsOutput<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicEventsOutput, ContentError> {
  ContentReader read(content);
  // Reads the list in the order it was generated; generatedEvents keeps that order.
  BasicEventsOutput record{.events = read.records<BasicEventLine<E>>("events")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicEventsOutput<E>::generatedContent() const {
  return {{"events", contentList(events)}};
}

// KeyLineNumbers

template <bool E>
GenerationSchema BasicKeyLineNumbers<E>::generationSchema() {
  // The limit applies to one chunk of a long transcript: four chunks may give up to 60 numbers,
  // which are then trimmed to the character budget.
  return {std::string(typeName),
          {field(E, "numbers", kKeyNumbers, of(Kind::integerList), {GenerationGuide::maximum(15)})}};
}

template <bool E>
auto BasicKeyLineNumbers<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicKeyLineNumbers, ContentError> {
  ContentReader read(content);
  // The numbers are taken as generated; chosenLines looks them up in the chunk the model was
  // shown.
  BasicKeyLineNumbers record{.numbers = read.integers("numbers")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicKeyLineNumbers<E>::generatedContent() const {
  return {{"numbers", numbers}};
}

// SpeakerNameLine and SpeakerNamesOutput

template <bool E>
GenerationSchema BasicSpeakerNameLine<E>::generationSchema() {
  // The line is a single integer, unlike the number lists of the other records, so it has no guide
  // for a maximum.
  return {std::string(typeName),
          {field(E, "speaker", kSpeaker, of(Kind::string)), field(E, "name", kName, of(Kind::string)),
           field(E, "line", kNameLine, of(Kind::integer))}};
}

template <bool E>
auto BasicSpeakerNameLine<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicSpeakerNameLine, ContentError> {
  ContentReader read(content);
  // speaker holds the label shown in the transcript and name what the speaker is called, so the
  // two must not be swapped.
  BasicSpeakerNameLine record{.speaker = read.text("speaker"), .name = read.text("name"), .line = read.integer("line")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicSpeakerNameLine<E>::generatedContent() const {
  return {{"speaker", speaker}, {"name", name}, {"line", line}};
}

template <bool E>
GenerationSchema BasicSpeakerNamesOutput<E>::generationSchema() {
  // At most 8 named speakers for a transcript, since the names are asked for in one generation.
  return {std::string(typeName),
          {field(E, "names", kNames, listOf<BasicSpeakerNameLine<E>>(), {GenerationGuide::maximum(8)})}};
}

template <bool E>
auto BasicSpeakerNamesOutput<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicSpeakerNamesOutput, ContentError> {
  ContentReader read(content);
  // A list without entries is a valid answer, meaning that no name could be told.
  BasicSpeakerNamesOutput record{.names = read.records<BasicSpeakerNameLine<E>>("names")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicSpeakerNamesOutput<E>::generatedContent() const {
  return {{"names", contentList(names)}};
}

// ChangeOutput and ChangeCheckOutput

template <bool E>
GenerationSchema BasicChangeOutput<E>::generationSchema() {
  // A bare number with no guide for its range, so the schema does not keep it to the events on
  // offer; the number has to be checked where it is used.
  return {std::string(typeName), {field(E, "older", kOlder, of(Kind::integer))}};
}

template <bool E>
auto BasicChangeOutput<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicChangeOutput, ContentError> {
  ContentReader read(content);
  // 0 is read like any other number and keeps its meaning of "changes none of them".
  BasicChangeOutput record{.older = read.integer("older")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicChangeOutput<E>::generatedContent() const {
  return {{"older", older}};
}

template <bool E>
GenerationSchema BasicChangeCheckOutput<E>::generationSchema() {
  // A yes-or-no answer about one pair of events, whereas the output above picks one event out of
  // several.
  return {std::string(typeName), {field(E, "isChange", kIsChange, of(Kind::boolean))}};
}

template <bool E>
auto BasicChangeCheckOutput<E>::fromGeneratedContent(const GeneratedContent& content)
    -> std::expected<BasicChangeCheckOutput, ContentError> {
  ContentReader read(content);
  // Read as a boolean, so the answer has no third state for an undecided pair.
  BasicChangeCheckOutput record{.isChange = read.boolean("isChange")};
  return read.finish(std::move(record));
}

template <bool E>
GeneratedContent BasicChangeCheckOutput<E>::generatedContent() const {
  return {{"isChange", isChange}};
}

// The member templates are defined in this source file, so both twins of each type are
// instantiated here; a type left out can fail to link when another file uses it. The macro
// supplies its own semicolons, which is why the uses below have none.
#define NUVARO_INSTANTIATE_TWINS(Type) \
  template struct Type<false>;         \
  template struct Type<true>;
// A new output type needs its own entry in this list, placed after its member definitions.
NUVARO_INSTANTIATE_TWINS(BasicNumberedSentence)
NUVARO_INSTANTIATE_TWINS(BasicSummaryOutput)
NUVARO_INSTANTIATE_TWINS(BasicCommitmentLine)
NUVARO_INSTANTIATE_TWINS(BasicActionItemsOutput)
NUVARO_INSTANTIATE_TWINS(BasicTheirCommitmentsOutput)
NUVARO_INSTANTIATE_TWINS(BasicEventLine)
NUVARO_INSTANTIATE_TWINS(BasicEventsOutput)
NUVARO_INSTANTIATE_TWINS(BasicKeyLineNumbers)
NUVARO_INSTANTIATE_TWINS(BasicSpeakerNameLine)
NUVARO_INSTANTIATE_TWINS(BasicSpeakerNamesOutput)
NUVARO_INSTANTIATE_TWINS(BasicChangeOutput)
NUVARO_INSTANTIATE_TWINS(BasicChangeCheckOutput)
#undef NUVARO_INSTANTIATE_TWINS

}  // namespace nuvaro::worker
