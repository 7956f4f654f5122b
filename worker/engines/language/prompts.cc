/*
 * Holds the two tables of instruction text for the language model and builds the pieces that
 * depend on a call's input. A caller gets a table from forLanguage and reads its fields as they
 * are, or calls counterpartNames and toolList, which look at isEnglish to phrase their text in the
 * table's language. The fixed texts are views of string literals, while the built ones are new
 * strings. The wording is tied to other code: instructions describe the line format that
 * numberedLines writes and the labels that judgedPairs puts before events.
 */
#include "worker/engines/language/prompts.h"

namespace nuvaro::worker {
namespace {

// Six of the instructions, from summary to speakerNames, describe lines as "[番号] 話者: 発言", the form
// numberedLines produces, so a change of that form has to be made in both places. The changes text
// asks for 0 when nothing applies, which judgedPairs relies on to skip an event. Its quoted names
// match the newEvent and earlierEvents labels below. Designated initializers must follow the
// declaration order in Prompts, and a field left out would compile as an empty text.
constexpr Prompts kJapanese{
    .isEnglish = false,
    .summary =
        "あなたは会話の記録を整理するアシスタントです。各行は「[番号] 話者: 発言」の形の会話の文字起こしです。タイトル・要約の文・話題・相手を日本語で作ります。要約の文には、1文ずつ、その文の根拠になった発言の番号を付けます。発言に書かれていないことは書かないでください。",
    .actionItems =
        "あなたは会話の記録を整理するアシスタントです。各行は「[番号] 話者: 発言」の形です。「相手」の行は文脈です。「自分」の行から、自分がこれからすると言ったこと（〜します・〜送ります・〜作ります・〜直す・〜出す）だけを、1つずつ、その「自分」の行の番号と、期限の言い方（言われたまま。無ければ空）と一緒に日本語で書き出します。1つの発言に2つあれば2つに分けます。相手がすると言ったこと・相手の依頼への相づち（承知しました）・断ったこと・できないと言ったこと・感想・希望（〜したい・〜と思っています）・事実を述べただけの発言は含めません。当てはまるものが無ければ何も書かないでください。",
    .theirActionItems =
        "あなたは会話の記録を整理するアシスタントです。各行は「[番号] 話者: 発言」の形です。「自分」は利用者です。「自分」以外の話者（相手A など）が、自分のためにこれからすると約束したこと（〜お送りします・〜ご連絡します・〜用意します・〜直します）だけを、1つずつ、その話者の行の番号と、期限の言い方（言われたまま。無ければ空）と一緒に日本語で書き出します。1つの約束の根拠は同じ話者の行だけにします。「自分」がすると言ったこと・自分への依頼やお願い（〜していただけますか）・検討します・確認します・〜かもしれません・希望（〜したい）・動画や発表の案内・予定や事実を述べただけの発言・相づちは含めません。当てはまるものが無ければ何も書かないでください。",
    .keyLines =
        "あなたは会話の記録を整理するアシスタントです。各行は「[番号] 話者: 発言」の形の会話の一部です。この部分から、会話の要約に欠かせない発言（決まったこと・約束・数字・相手の名前）の番号を選びます。",
    .events =
        "あなたは会話の記録を整理するアシスタントです。各行は「[番号] 話者: 発言」の形の会話の文字起こしです。会話で決まったこと（決定）・これからの予定（予定）・事実として述べられたこと（事実）を、1つずつ短い1文で書き出します。それぞれに、根拠になった発言の番号、指す日の言い方（言われたまま。無ければ空）、登場する人・会社・案件の名前（発言の表記のまま）を付けます。あいさつ・相づち・感想は含めません。発言に書かれていないことは書かないでください。",
    .speakerNames =
        "あなたは会話の記録を整理するアシスタントです。各行は「[番号] 話者: 発言」の形です。話者が自己紹介した行（「〇〇の△△です」「△△と申します」）と、ほかの人が「△△さん、」と呼びかけてその話者が次に答えた行から、名前が分かる話者をすべて、話者ごとに、話者の表示・名前・その行の番号で書き出します。「自分」は含めません。名前が分からない話者は書かないでください。名前を作らないでください。",
    .changes =
        "あなたは記録を整理するアシスタントです。「新しい出来事」と「前の出来事」の一覧があります。新しい出来事が、前の出来事のどれかと同じこと（同じ役割の担当者・決裁者、同じものの金額・日程・人数・条件）について、内容を変えたものなら、その前の出来事の番号を答えます。話題が違うもの（担当者と金額、日程と場所など）は同じことではありません。同じ内容を言い直しただけなら 0 です。当てはまるものが無ければ 0 です。",
    .changeCheck =
        "あなたは記録を整理するアシスタントです。前の出来事と新しい出来事を比べ、新しい出来事が前の出来事の内容を変えたものかを判定します。例:「担当は山田さん」→「担当は木村さんに交代」は変更（true）。「納期は5月末」→「納期は6月中旬」は変更（true）。別の項目なら、同じ会社・同じ人・同じ案件でも false です。例:「入会金は1万円」→「年会費は5千円」（別の費用）、「説明会は3月10日」→「参加者は15名」（日程と人数）、「作業に毎日2時間かかる」→「承認は鈴木が担当」（別の話）、「案Aを作成した」→「案Aの確認は来週」（続きの話）。言い直し・詳しくしただけ・同じ内容の確認も false です。",
    .newEvent = "新しい出来事",
    .earlierEvent = "前の出来事",
    .earlierEvents = "前の出来事",
};

// Must carry the same rules as the Japanese table, since callers use either one in the same way.
// The speaker labels 自分 and 相手 stay in Japanese, because numberedLines copies each speaker as
// given and the instructions have to name what the lines show. Each instruction also asks for
// English output, as the lines themselves may be in another language. Neighbouring literals are
// joined with nothing between them, so a piece needs its trailing space wherever a word follows in
// the next.
constexpr Prompts kEnglish{
    .isEnglish = true,
    .summary =
        "You are an assistant that organizes records of conversations. Each line is a line of a conversation's "
        "transcript, in the form \"[number] speaker: what was said\"; 自分 is the user. Write the title, the summary "
        "sentences, the topics and the counterpart. Give each summary sentence the numbers of the lines it rests on. Do "
        "not write what the lines do not say. Write in English.",
    .actionItems =
        "You are an assistant that organizes records of conversations. Each line is in the form \"[number] speaker: "
        "what was said\". The lines of 相手 (the other side) are context. From the lines of 自分 (the user), write out "
        "only what the user said they will do (will do, will send, will make, will fix, will hand in), one at a time, "
        "each with the number of that 自分 line and the deadline as said (empty if none). Two in one line become two. "
        "Leave out what the other side said they will do, a reply to the other side's request (understood), what was "
        "declined or said to be impossible, impressions, wishes (would like to, am thinking of) and lines that only "
        "state a fact. If there is none, write nothing. Write in English.",
    .theirActionItems =
        "You are an assistant that organizes records of conversations. Each line is in the form \"[number] speaker: "
        "what was said\"; 自分 is the user. Write out only what a speaker other than 自分 (such as 相手A) promised to do "
        "for 自分 (will send, will let you know, will prepare, will fix), one at a time, each with that speaker's line "
        "numbers and the deadline as said (empty if none). One commitment rests on one speaker's lines only. Leave out "
        "what 自分 said they will do, requests to 自分 (could you…), \"will consider\", \"will check\", \"might\", "
        "wishes, announcements in a video or talk, lines that only state a plan or fact, and replies. If there is none, "
        "write nothing. Write in English.",
    .keyLines =
        "You are an assistant that organizes records of conversations. Each line is part of a conversation, in the "
        "form \"[number] speaker: what was said\". From this part, choose the numbers of the lines the conversation's "
        "summary cannot do without (what was decided, promises, numbers, the other side's names). Write in English.",
    .events =
        "You are an assistant that organizes records of conversations. Each line is a line of a conversation's "
        "transcript, in the form \"[number] speaker: what was said\". Write out, each in one short sentence, what was "
        "decided in the conversation (決定), what is planned from now (予定) and what was stated as a fact (事実). Give "
        "each the numbers of the lines it rests on, how the day it points at was said (as said; empty if none), and the "
        "names of the people, companies and projects in it (as the lines write them). Leave out greetings, replies and "
        "impressions. Do not write what the lines do not say. Write in English.",
    .speakerNames =
        "You are an assistant that organizes records of conversations. Each line is in the form \"[number] speaker: "
        "what was said\". From the lines where a speaker introduced themselves (\"I'm △△ from ○○\", \"My name is "
        "△△\") and the lines where someone called \"△△,\" and that speaker answered next, write out every speaker "
        "whose name is known, one per speaker, with the speaker label, the name and the number of that line. Leave out "
        "自分. Do not write a speaker whose name is not known. Do not make up names. Write in English, with each name as "
        "the lines write it.",
    .changes =
        "You are an assistant that organizes records. There is a \"new event\" and a list of \"earlier events\". If "
        "the new event is about the same thing as one of the earlier events (the person in the same role or the "
        "decision maker; the amount, schedule, number of people or conditions of the same thing) and changed what it "
        "said, answer that earlier event's number. Different topics (the person in charge and an amount, a schedule and "
        "a place) are not the same thing. If it only says the same again, answer 0. If none applies, answer 0. Write in "
        "English.",
    .changeCheck =
        "You are an assistant that organizes records. Compare the earlier event and the new event, and judge whether "
        "the new event changed what the earlier event said. E.g. \"Yamada is in charge\" → \"Kimura takes over from "
        "Yamada\" is a change (true). \"Delivery by the end of May\" → \"Delivery in mid-June\" is a change (true). "
        "Another item is false, even with the same company, person or project. E.g. \"The entrance fee is 10,000 yen\" "
        "→ \"The annual fee is 5,000 yen\" (another fee), \"The briefing is on March 10\" → \"15 people will attend\" "
        "(a date and a number of people), \"The work takes 2 hours a day\" → \"Suzuki approves it\" (another matter), "
        "\"Draft A was made\" → \"Draft A is reviewed next week\" (what follows). Saying it again, giving more detail "
        "or confirming the same is also false. Write in English.",
    .newEvent = "New event",
    .earlierEvent = "Earlier event",
    .earlierEvents = "Earlier events",
};

// Puts the separator only between texts, so one text comes back unchanged and an empty span gives
// an empty string.
std::string joined(std::span<const std::string> texts, std::string_view separator) {
  std::string result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) result += separator;
    result += texts[i];
  }
  return result;
}

}  // namespace

// Returning a copy is cheap and has no lifetime to watch: the views inside point at string
// literals, which last for the whole program.
Prompts Prompts::forLanguage(std::string_view language) { return language == LanguageCode::english ? kEnglish : kJapanese; }

// For the names A and B, the English note lists "A, B" and the Japanese one "A、B" in full-width
// brackets. The leading blank line is part of the note, so a caller can append it directly to a
// prompt that does not end in a line break.
std::string Prompts::counterpartNames(std::span<const std::string> names) const {
  // Without this return, an empty list would still produce the sentence around it, telling the
  // model to reuse names that are not there.
  if (names.empty()) return {};
  if (isEnglish) return "\n\n(Names used for counterparts so far: " + joined(names, ", ") + ". Use the same name for the same counterpart.)";
  return "\n\n（これまでの相手の名前: " + joined(names, "、") + "。同じ相手ならこの名前を使う）";
}

// An empty list is meaningful here: it does not leave the section out but tells the model to stop
// calling tools and answer.
std::string Prompts::toolList(std::span<const ToolSpec> tools) const {
  if (tools.empty()) {
    // The words action and answer are the same in both languages because they name a field and its
    // value in the model's output, not prose to be translated.
    return isEnglish ? "\nNo more tools can be called. Set action to answer." : "\nもう道具は呼べません。action を answer にしてください。";
  }
  std::string section = isEnglish ? "\nTools (arguments follow this JSON Schema):\n" : "\n道具（arguments はこの JSON Schema に合わせる）：\n";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    // The header already ends in a line feed, so one is needed only before the second and later
    // tools, and the section ends without one.
    if (i > 0) section += '\n';
    section += "- ";
    section += tools[i].name;
    section += isEnglish ? ": " : "：";
    section += tools[i].description;
    section += ' ';
    // Inserted as it stands, so a line break inside the schema text would break the form of one
    // line per tool.
    section += tools[i].schemaJSON;
  }
  return section;
}

}  // namespace nuvaro::worker
