/*
 * Supplies the Japanese and English word material for generated meetings and hands it out as
 * spans. Two kinds of data sit behind the accessors: constant tables, and a larger set of
 * occasional counterparts that is put together from word lists on the first request and then kept.
 * Both live until the program ends, so callers can hold on to the views without copying the texts.
 * A counterpart names its meeting app by position in the app table, which ties those two together.
 * Where a table comes in two languages, ja selects the Japanese one and any other value the
 * English one.
 */
#include "bench/generator/vocabulary.h"

#include <deque>
#include <string>
#include <vector>

namespace nuvaro::bench {
namespace {

// The usualApp of a counterpart is an index into this table, so reordering the entries gives
// counterparts a different app. The declared size has to match the number of entries, here and in
// the tables below: too many do not compile, while too few leave blank entries at the end that are
// handed out like real ones. An app with a single window title repeats it to fill both places, as
// the last entry does.
constexpr std::array<MeetingApp, 6> kMeetingApps{{
    {"us.zoom.xos", "zoom.us", {"Zoom Meeting", "Zoom ミーティング"}},
    {"com.microsoft.teams2", "Microsoft Teams", {"会議 | Microsoft Teams", "Weekly sync | Microsoft Teams"}},
    {"com.tinyspeck.slackmacgap", "Slack", {"Huddle: #proj-dev - Slack", "ハドルミーティング: #general - Slack"}},
    {"com.google.Chrome", "Google Chrome", {"Meet - xkp-rtqw-mzd - Google Chrome", "Google Meet - Google Chrome"}},
    {"com.cisco.webexmeetingsapp", "Webex", {"Webex Meetings", "Personal Room - Webex"}},
    {"com.apple.FaceTime", "FaceTime", {"FaceTime", "FaceTime"}},
}};

// The final number of an entry is its usualApp and has to stay below the 6 entries of
// kMeetingApps. The values here run from 0 to 4, so the app at index 5 is the usual one only for
// occasional counterparts. The name and the company can be the same text, a longer and a shorter
// form, or unrelated. People are given in a short and a full form; the short one is the surname in
// Japanese entries and the given name in English ones.
constexpr std::array<Counterpart, 16> kCounterparts{{
    {"株式会社ミナト商事", "ミナト商事", Language::ja,
     {{{"田中", "田中 健"}, {"佐藤", "佐藤 美咲"}, {"鈴木", "鈴木 一郎"}}}, {"新基幹システム", "請求書電子化"}, 1},
    {"北斗システムズ", "北斗システムズ", Language::ja,
     {{{"高橋", "高橋 直子"}, {"伊藤", "伊藤 翔"}, {"渡辺", "渡辺 葵"}}}, {"データ基盤", "モバイルアプリ刷新"}, 0},
    {"さくら精機", "さくら精機", Language::ja,
     {{{"山本", "山本 大輔"}, {"中村", "中村 さくら"}, {"小林", "小林 亮"}}}, {"生産管理システム", "IoTセンサー"}, 0},
    {"Northwind Traders", "Northwind", Language::en,
     {{{"Emily", "Emily Clark"}, {"James", "James Wilson"}, {"Olivia", "Olivia Brown"}}}, {"Aurora", "Q3 roadmap"}, 0},
    {"東雲フーズ", "東雲フーズ", Language::ja,
     {{{"加藤", "加藤 由美"}, {"吉田", "吉田 拓海"}, {"山田", "山田 花子"}}}, {"ECサイト", "店舗アプリ"}, 1},
    {"Contoso", "Contoso", Language::en,
     {{{"Daniel", "Daniel Lee"}, {"Sophia", "Sophia Martin"}, {"Michael", "Michael Chen"}}}, {"Phoenix", "Data Lake"}, 1},
    {"青葉ロジスティクス", "青葉ロジスティクス", Language::ja,
     {{{"松本", "松本 蓮"}, {"井上", "井上 陽菜"}, {"木村", "木村 拓也"}}}, {"配送最適化", "倉庫管理"}, 3},
    {"Globex", "Globex", Language::en,
     {{{"Grace", "Grace Kim"}, {"Noah", "Noah Davis"}, {"Liam", "Liam Walker"}}}, {"Atlas", "billing migration"}, 3},
    {"株式会社ヒカリ電機", "ヒカリ電機", Language::ja,
     {{{"西村", "西村 恵"}, {"清水", "清水 大樹"}, {"森本", "森本 千尋"}}}, {"スマートメーター", "保守ポータル"}, 4},
    {"白樺ソフト", "白樺ソフト", Language::ja,
     {{{"池田", "池田 誠"}, {"橋本", "橋本 彩"}, {"石川", "石川 悠"}}}, {"採用サイト", "社内ポータル"}, 2},
    {"Fabrikam", "Fabrikam", Language::en,
     {{{"Ava", "Ava Thompson"}, {"Ethan", "Ethan Moore"}, {"Mia", "Mia Anderson"}}}, {"Orion", "partner portal"}, 0},
    {"丸の内コンサルティング", "丸の内コンサルティング", Language::ja,
     {{{"岡田", "岡田 隆"}, {"前田", "前田 玲奈"}, {"藤田", "藤田 健太"}}}, {"DX推進", "業務改善"}, 1},
    {"山田さん", "ヌバロ", Language::ja,
     {{{"山田", "山田 太郎"}, {"斎藤", "斎藤 舞"}, {"小川", "小川 航"}}}, {"来期計画", "評価面談"}, 2},
    {"Initech", "Initech", Language::en,
     {{{"Peter", "Peter Gibbons"}, {"Samir", "Samir Nagheenanajar"}, {"Joanna", "Joanna Park"}}}, {"TPS reports", "support desk"}, 4},
    {"光が丘メディカル", "光が丘メディカル", Language::ja,
     {{{"後藤", "後藤 真理"}, {"長谷川", "長谷川 剛"}, {"村上", "村上 葵"}}}, {"電子カルテ連携", "予約システム"}, 3},
    {"Blue Harbor Labs", "Blue Harbor", Language::en,
     {{{"Chloe", "Chloe Martin"}, {"Lucas", "Lucas Garcia"}, {"Hannah", "Hannah Scott"}}}, {"Nebula", "mobile SDK"}, 2},
}};

// Not matched with the English list by position: index 4 is quality here and pricing there.
// Nothing may pair the two lists by index.
constexpr std::array<std::string_view, 12> kTopicsJa{
    "予算", "スケジュール", "採用", "リリース計画", "品質", "契約", "デザインレビュー", "障害対応", "価格改定", "KPI",
    "セキュリティ", "UI"};
constexpr std::array<std::string_view, 12> kTopicsEn{
    "budget", "timeline", "hiring", "release plan", "pricing", "security review", "onboarding", "customer feedback",
    "roadmap", "contract", "QA", "UI"};

// The number says how many days ahead the phrase points: 1 for tomorrow, 3 for in three days. The
// phrases for next Monday and next Friday are 7 and 11, which is counted from a Monday. A phrase
// that names no single day, such as this week or the end of the month, has -1, which has to be
// checked for before any date arithmetic.
constexpr std::array<DayPhrase, 8> kDaysJa{{{"明日", 1},
                                            {"来週の月曜", 7},
                                            {"来週の金曜日", 11},
                                            {"今週中", -1},
                                            {"月末", -1},
                                            {"3日後", 3},
                                            {"再来週", -1},
                                            {"あさって", 2}}};
// Matches kDaysJa entry by entry, in meaning and in number; index 2 is next Friday with 11 in
// both.
constexpr std::array<DayPhrase, 8> kDaysEn{{{"tomorrow", 1},
                                            {"next Monday", 7},
                                            {"next Friday", 11},
                                            {"this week", -1},
                                            {"the end of the month", -1},
                                            {"in three days", 3},
                                            {"the week after next", -1},
                                            {"the day after tomorrow", 2}}};

// Ordinary talk, which leaves nothing to record, so the second text of each entry is empty. A line
// may hold several placeholders or none. {N} does not occur in either body table, so these lines
// can be filled in without picking a person.
constexpr std::array<LineTemplate, 30> kBodyJa{{
    {"{P}の進捗ですが、先週から大きな問題はありません", ""},
    {"{T}について少し相談させてください", ""},
    {"スケジュールは{D}までに固める必要があります", ""},
    {"見積もりは{X}万円くらいを想定しています", ""},
    {"そうですね、{T}はもう少し検討したいです", ""},
    {"{C}さんの方で確認していただけますか", ""},
    {"テスト環境はもう準備できています", ""},
    {"リリースは{D}を目標にしましょう", ""},
    {"資料は共有フォルダに置いておきました", ""},
    {"なるほど、それなら問題なさそうですね", ""},
    {"画面の共有できてますか", ""},
    {"一点だけ確認なんですが、{T}の件はどうなりましたか", ""},
    {"ユーザーからのフィードバックがかなり良かったです", ""},
    {"{P}のデザインレビューを来週やりたいです", ""},
    {"すみません、少し音声が途切れました", ""},
    {"はい、聞こえてます", ""},
    {"予算の上限は{X}万円です", ""},
    {"APIの仕様は先週のままで大丈夫です", ""},
    {"障害の原因はキャッシュの設定ミスでした", ""},
    {"その方向で進めましょう", ""},
    {"来月から新しいメンバーがチームに加わります", ""},
    {"{P}のプロジェクト全体で{X}件の課題が残っています", ""},
    {"ログを見る限りではサーバー側は正常でした", ""},
    {"お客様への説明資料をもう少し分かりやすくしたいです", ""},
    {"{T}の優先度を上げたほうがいいと思います", ""},
    {"先週の定例で話した内容の続きです", ""},
    {"それはいいですね、ぜひやりましょう", ""},
    {"ちょっと確認してから折り返します", ""},
    {"工数はだいたい{X}人日くらいです", ""},
    {"ありがとうございます、助かります", ""},
}};

// Follows kBodyJa line by line with the same placeholders in each entry, so a line added to one
// table belongs at the same place in the other.
constexpr std::array<LineTemplate, 30> kBodyEn{{
    {"The {P} work is on track, nothing blocking since last week", ""},
    {"Can we talk about {T} for a minute", ""},
    {"We need to lock the schedule by {D}", ""},
    {"I'm assuming a budget of around {X} thousand dollars", ""},
    {"Yeah, I'd like to think about {T} a bit more", ""},
    {"Could someone at {C} double-check that", ""},
    {"The staging environment is ready to go", ""},
    {"Let's aim for a release {D}", ""},
    {"I dropped the slides in the shared folder", ""},
    {"Got it, that sounds fine then", ""},
    {"Can you see my screen", ""},
    {"Quick question, where are we on {T}", ""},
    {"The feedback from users was really positive", ""},
    {"I'd like to run a design review for {P} next week", ""},
    {"Sorry, you cut out for a second there", ""},
    {"Yes, I can hear you", ""},
    {"The budget cap is {X} thousand", ""},
    {"The API design is the same as last week", ""},
    {"The outage was caused by a cache misconfiguration", ""},
    {"Let's go with that approach", ""},
    {"We have a new engineer joining the team next month", ""},
    {"There are still {X} open issues across the {P} project", ""},
    {"From the logs the server side looked healthy", ""},
    {"I want the customer deck to be a little clearer", ""},
    {"I think we should raise the priority of {T}", ""},
    {"This continues what we discussed in the last sync", ""},
    {"That's great, let's do it", ""},
    {"Let me check and get back to you", ""},
    {"The effort is roughly {X} person-days", ""},
    {"Thanks, that really helps", ""},
}};

// The first text is what is said, the second the short form of the promise in it. The short form
// may drop a placeholder, as the third entry drops {D}, but it never uses one that its line lacks.
// Keep to that in new entries, or the short form would state something that was not said.
constexpr std::array<LineTemplate, 6> kCommitmentsJa{{
    {"{D}までに見積もりを送ります", "見積もりを送る"},
    {"議事録は私の方でまとめて共有します", "議事録をまとめて共有する"},
    {"{P}の資料を{D}までに修正しておきます", "{P}の資料を修正する"},
    {"{N}さんにはこちらから確認しておきます", "{N}さんに確認する"},
    {"{T}の件は{D}にご連絡します", "{T}の件を連絡する"},
    {"契約書のドラフトを{D}までにお送りします", "契約書のドラフトを送る"},
}};
constexpr std::array<LineTemplate, 6> kCommitmentsEn{{
    {"I'll send the estimate by {D}", "Send the estimate"},
    {"I'll write up the notes and share them", "Share the meeting notes"},
    {"I'll fix the {P} slides by {D}", "Fix the {P} slides"},
    {"I'll check with {N} on that", "Check with {N}"},
    {"I'll get back to you on {T} {D}", "Follow up on {T}"},
    {"We'll send over the draft contract by {D}", "Send the draft contract"},
}};

// Unlike the commitments, the short forms of decisions, plans and facts repeat each placeholder of
// their line, so the day, person, company or amount that was spoken also appears in the short
// form. Both have to be filled with the same values to agree.
constexpr std::array<LineTemplate, 4> kDecisionsJa{{
    {"{P}のリリースは{D}に決定しました", "{P}のリリースを{D}に決定"},
    {"{T}は{C}さんにお願いすることにしました", "{T}を{C}に依頼することに決定"},
    {"{P}は{N}さんが担当することに決まりました", "{P}の担当を{N}さんに決定"},
    {"今回は{T}を見送ることにしましょう", "{T}を見送ることに決定"},
}};
constexpr std::array<LineTemplate, 4> kDecisionsEn{{
    {"So we're shipping {P} {D}, that's decided", "Decided to ship {P} {D}"},
    {"We agreed to hand {T} over to {C}", "Agreed to hand {T} over to {C}"},
    {"{N} will own {P} from now on", "{N} owns {P}"},
    {"Let's drop {T} for this round", "Dropped {T} for this round"},
}};
constexpr std::array<LineTemplate, 3> kPlansJa{{
    {"{D}に{C}さんと打ち合わせをする予定です", "{D}に{C}と打ち合わせ"},
    {"{P}のキックオフを{D}に予定しています", "{P}のキックオフを{D}に実施予定"},
    {"{D}に{N}さんとデモの練習をします", "{D}に{N}さんとデモの練習"},
}};
constexpr std::array<LineTemplate, 3> kPlansEn{{
    {"We're meeting {C} {D}", "Meeting with {C} {D}"},
    {"The {P} kickoff is planned for {D}", "{P} kickoff planned for {D}"},
    {"{N} and I will rehearse the demo {D}", "Demo rehearsal with {N} {D}"},
}};
constexpr std::array<LineTemplate, 3> kFactsJa{{
    {"{C}の担当窓口は{N}さんです", "{C}の担当窓口は{N}さん"},
    {"{P}の予算は{X}万円です", "{P}の予算は{X}万円"},
    {"{C}はもう{P}を本番で使っています", "{C}が{P}を本番利用中"},
}};
constexpr std::array<LineTemplate, 3> kFactsEn{{
    {"{N} is our main contact at {C}", "{N} is the main contact at {C}"},
    {"The {P} budget is {X} thousand", "{P} budget is {X} thousand"},
    {"{C} already runs {P} in production", "{C} runs {P} in production"},
}};

// Each introduction contains {N}, and so does each reference below, so neither kind can be filled
// in without a person. {C} appears in some introductions only.
constexpr std::array<LineTemplate, 3> kIntroductionsJa{{
    {"{N}です、よろしくお願いします", ""},
    {"{C}の{N}です、本日はよろしくお願いいたします", ""},
    {"お疲れさまです、{N}です", ""},
}};
// Two entries against three in Japanese: the tables of a pair can differ in length, so an index
// has to be taken from the size of the span that was returned.
constexpr std::array<LineTemplate, 2> kIntroductionsEn{{
    {"Hi, this is {N} from {C}", ""},
    {"Hey everyone, {N} here", ""},
}};
constexpr std::array<LineTemplate, 2> kReferencesJa{{
    {"{N}さん、どう思いますか", ""},
    {"{N}さん、この点はいかがでしょうか", ""},
}};
constexpr std::array<LineTemplate, 2> kReferencesEn{{
    {"{N}, what do you think", ""},
    {"{N}, any thoughts on this", ""},
}};
// Answers and greetings hold no placeholders and can be used as they stand. The answers fit any
// question, since they do not refer to its subject.
constexpr std::array<LineTemplate, 3> kAnswersJa{{
    {"はい、私もそれでいいと思います", ""},
    {"そうですね、少し懸念はありますが進めましょう", ""},
    {"社内で確認してみます", ""},
}};
constexpr std::array<LineTemplate, 3> kAnswersEn{{
    {"Yeah, I think that works for us", ""},
    {"I have a small concern, but let's move forward", ""},
    {"Let me run it by the team first", ""},
}};
// In both languages the first two greetings suit the start of a meeting and the last two its end.
constexpr std::array<LineTemplate, 4> kGreetingsJa{{
    {"よろしくお願いします", ""},
    {"では始めましょうか", ""},
    {"本日はありがとうございました", ""},
    {"お疲れさまでした", ""},
}};
constexpr std::array<LineTemplate, 4> kGreetingsEn{{
    {"Thanks for joining, everyone", ""},
    {"Okay, let's get started", ""},
    {"Thanks, talk soon", ""},
    {"Great, see you next week", ""},
}};

// Written sentences with their closing punctuation, unlike the spoken lines above, which end
// without any. The English ones carry no trailing space, so joining several needs a separator.
constexpr std::array<LineTemplate, 5> kSummariesJa{{
    {"{C}と{P}の進捗を確認した。", ""},
    {"{T}について議論し、{D}までに方針を決めることになった。", ""},
    {"{P}のスケジュールと予算の見直しを行った。", ""},
    {"課題の優先度を整理し、次回までの対応を確認した。", ""},
    {"{T}に関する懸念点を共有した。", ""},
}};
constexpr std::array<LineTemplate, 5> kSummariesEn{{
    {"Reviewed {P} progress with {C}.", ""},
    {"Discussed {T} and agreed to settle the approach by {D}.", ""},
    {"Went over the {P} schedule and budget.", ""},
    {"Sorted open issues by priority and confirmed next steps.", ""},
    {"Shared concerns about {T}.", ""},
}};

constexpr std::array<std::string_view, 4> kTitlesJa{"{P}定例（{C}）", "{T}の打ち合わせ", "{C}様 {P}ご相談",
                                                    "{P}の進め方について"};
constexpr std::array<std::string_view, 4> kTitlesEn{"{P} weekly sync", "{C} x {T} discussion", "{P} planning with {C}",
                                                    "Check-in on {T}"};
// Memo titles use {P} or {T} but never {C}, so they can be filled in without a counterpart's
// company. The meeting titles above may need it.
constexpr std::array<std::string_view, 2> kMemoTitlesJa{"{P}のメモ", "{T}についての考え"};
constexpr std::array<std::string_view, 2> kMemoTitlesEn{"Notes on {P}", "Thoughts on {T}"};

// Each filler brings its own separator, so it can be put directly in front of a line: the Japanese
// ones end in a comma mark, the English ones in a comma and a space.
constexpr std::array<std::string_view, 5> kFillersJa{"えーと、", "あの、", "まあ、", "そうですね、", "はい、"};
constexpr std::array<std::string_view, 5> kFillersEn{"So, ", "Yeah, ", "Um, ", "Okay, ", "Right, "};

// The parts the occasional counterparts are made of: company names from a
// word and a trade, people from surname and given-name lists, projects from
// a subject and a kind of work.
constexpr std::array<std::string_view, 30> kCompanyWordsJa{
    "朝日", "東和", "双葉", "大和", "富士見", "若葉", "千代田", "三和", "北辰", "南星", "瑞穂", "常盤", "翠光", "菱和", "泉",
    "紅葉", "新緑", "明星", "旭光", "銀河", "太陽", "葵", "桜丘", "緑川", "白山", "青空", "星野", "月光", "秋津", "春日"};
// The trade is the outer loop in makeOccasionalCounterparts, so a trade added at the end leaves
// the Japanese companies before it as they are. A new company word, in contrast, shifts the people
// and projects of the companies that follow.
constexpr std::array<std::string_view, 10> kTradesJa{"商事", "工業",   "電機",   "製作所", "物産",
                                                     "テック", "建設", "化学", "食品", "ホールディングス"};
constexpr std::array<std::string_view, 25> kCompanyWordsEn{
    "Apex",    "Beacon",    "Cedar",     "Summit",    "Harbor",    "Crescent",   "Vertex",   "Pioneer", "Maple",
    "Falcon",  "Granite",   "Lumen",     "Meridian",  "Quantum",   "Redwood",    "Silverline", "Sterling", "Tidewater",
    "Evergreen", "Ironbridge", "Keystone", "Northstar", "Oakridge", "Riverstone", "Skyward"};
constexpr std::array<std::string_view, 10> kTradesEn{"Systems",   "Labs",  "Partners", "Logistics", "Analytics",
                                                     "Foods",     "Health", "Robotics", "Capital",   "Works"};
// The lengths of the name lists matter, not only their contents: the index formulas in
// makeOccasionalCounterparts rely on 40 names in one list and 20 in the other to avoid early
// repeats.
constexpr std::array<std::string_view, 40> kSurnamesJa{
    "阿部", "石井", "上田", "遠藤", "大野", "小野", "金子", "川口", "菊地", "工藤", "久保", "黒田", "近藤", "酒井",
    "坂本", "桜井", "柴田", "島田", "杉山", "関", "高木", "高田", "竹内", "田村", "千葉", "土屋", "中島", "中野",
    "野口", "野村", "原", "平野", "福田", "藤井", "増田", "松井", "丸山", "水野", "宮崎", "矢野"};
constexpr std::array<std::string_view, 20> kGivenNamesJa{"浩", "陽子", "学", "恵美", "聡", "真由美", "修", "裕子", "剛",
                                                         "直美", "亮太", "麻衣", "健二", "智子", "大輝", "結衣",
                                                         "拓真", "美穂", "和也", "遥"};
constexpr std::array<std::string_view, 40> kGivenNamesEn{
    "Aiden",  "Bella",  "Caleb",   "Diana",  "Elijah", "Fiona",  "Gavin",  "Harper", "Isaac", "Jasmine",
    "Kevin",  "Layla",  "Mason",   "Nora",   "Owen",   "Paige",  "Quinn",  "Ruby",   "Simon", "Tessa",
    "Victor", "Wendy",  "Xavier",  "Yara",   "Zach",   "Alice",  "Brian",  "Clara",  "Derek", "Elena",
    "Felix",  "Gemma",  "Henry",   "Iris",   "Jonah",  "Kara",   "Leo",    "Maya",   "Nathan", "Olive"};
constexpr std::array<std::string_view, 20> kSurnamesEn{"Adams", "Baker",  "Carter", "Dixon",  "Evans",
                                                       "Fisher", "Grant", "Hughes", "Irwin",  "Jenkins",
                                                       "Knight", "Lopez", "Mills",  "Nguyen", "Owens",
                                                       "Patel",  "Reed",  "Shaw",   "Turner", "Young"};
constexpr std::array<std::string_view, 24> kSubjectsJa{"会計", "物流", "顧客管理", "在庫", "人事",   "受発注",
                                                       "予約", "決済", "需要予測", "品質管理", "勤怠", "購買",
                                                       "経費精算", "営業支援", "文書管理", "設備保全", "販売",
                                                       "コールセンター", "会員", "配車", "生産計画", "原価管理",
                                                       "契約管理", "教育"};
constexpr std::array<std::string_view, 6> kWorksJa{"システム刷新", "基盤構築", "アプリ開発", "クラウド移行", "自動化",
                                                   "データ連携"};
constexpr std::array<std::string_view, 24> kSubjectsEn{
    "payroll", "checkout", "inventory", "CRM",       "analytics", "fleet",  "loyalty", "onboarding",
    "pricing", "support",  "billing",   "warehouse", "ordering",  "HR",     "claims",  "booking",
    "search",  "identity", "reporting", "scheduling", "procurement", "returns", "catalog", "forecasting"};
constexpr std::array<std::string_view, 6> kWorksEn{"migration", "rollout", "redesign", "platform", "integration",
                                                   "automation"};

// The occasional counterparts and the texts their views point into (a
// deque never moves what it holds).
struct OccasionalCounterparts {
  // A short std::string can keep its characters inside the object itself, so moving it, as a
  // growing vector would, could leave views dangling. Texts may only be added here, never changed
  // or removed.
  std::deque<std::string> texts;
  // A vector is fine here, because moving a party leaves the texts its views point to where they
  // are.
  std::vector<Counterpart> parties;

  // Takes over the text and returns a view of the stored string, valid as long as this deque
  // lives. A copy of the whole struct would still have its parties point into the texts of the
  // original.
  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }
};

// Combines each trade with each company word, first for Japanese and then for English: 10 x 30 =
// 300 and 10 x 25 = 250, so 550 parties. Nothing here is random, so each run of the program gets
// the same list in the same order. The person and project counters run on from one company to the
// next within a language, so neighbouring companies get different people and projects.
OccasionalCounterparts makeOccasionalCounterparts() {
  OccasionalCounterparts made;
  std::size_t person = 0;
  std::size_t project = 0;
  for (std::size_t trade = 0; trade < kTradesJa.size(); ++trade) {
    for (std::size_t word = 0; word < kCompanyWordsJa.size(); ++word) {
      Counterpart party;
      const std::string company = std::string(kCompanyWordsJa[word]) + std::string(kTradesJa[trade]);
      // The local string ends with this pass of the loop, so the view has to come from the stored
      // copy.
      party.company = made.keep(company);
      // Words 0, 3, 6 and so on get the prefix, which is 10 of the 30 in each trade. For the
      // others the name and the company are views of the same stored text.
      party.name = word % 3 == 0 ? made.keep("株式会社" + company) : party.company;
      party.language = Language::ja;
      for (Person& someone : party.people) {
        const std::string_view surname = kSurnamesJa[person % kSurnamesJa.size()];
        // Persons 0 and 40 share surname 0, but get given names 0 and (280 + 1) % 20 = 1. The
        // added quotient moves the pairing on by one for each pass through the surnames, so a full
        // name first repeats after 40 x 20 = 800 persons. Without it the same 40 pairs would come
        // round again and again.
        const std::string_view given = kGivenNamesJa[(person * 7 + person / kSurnamesJa.size()) % kGivenNamesJa.size()];
        // The surname needs no keep, since it points into a constant table; only the joined name
        // is a new text.
        someone = {surname, made.keep(std::string(surname) + " " + std::string(given))};
        ++person;
      }
      for (std::string_view& name : party.projects) {
        name = made.keep(std::string(kSubjectsJa[project % kSubjectsJa.size()]) +
                         std::string(kWorksJa[(project / kSubjectsJa.size()) % kWorksJa.size()]));
        // The step of 5 shares no factor with the 24 x 6 = 144 combinations, so each is used
        // before one repeats. Counter 0 gives subject 0 with work 0, counter 5 subject 5 with work
        // 0, and counter 25 subject 1 with work 1.
        project += 5;
      }
      // Neighbouring words get neighbouring apps, and each trade starts one app later: trade 2
      // with word 5 gives 7 % 6 = 1. The modulo keeps the index valid when the app table changes
      // size.
      party.usualApp = (trade + word) % kMeetingApps.size();
      made.parties.push_back(party);
    }
  }
  // Starting over keeps the people and projects of the English parties independent of how many
  // Japanese ones came before.
  person = 0;
  project = 0;
  for (std::size_t trade = 0; trade < kTradesEn.size(); ++trade) {
    for (std::size_t word = 0; word < kCompanyWordsEn.size(); ++word) {
      Counterpart party;
      party.name = made.keep(std::string(kCompanyWordsEn[word]) + " " + std::string(kTradesEn[trade]));
      party.company = party.name;
      party.language = Language::en;
      for (Person& someone : party.people) {
        const std::string_view given = kGivenNamesEn[person % kGivenNamesEn.size()];
        // The same scheme with the roles swapped, as here the 40 given names cycle and the
        // surnames shift: persons 0 and 40 share given name 0, but get surnames 0 and (120 + 1) %
        // 20 = 1.
        const std::string_view surname = kSurnamesEn[(person * 3 + person / kGivenNamesEn.size()) % kSurnamesEn.size()];
        someone = {given, made.keep(std::string(given) + " " + std::string(surname))};
        ++person;
      }
      for (std::string_view& name : party.projects) {
        // Unlike the Japanese names, these need a space between the parts: counter 0 gives
        // "payroll migration", 5 "fleet migration" and 25 "checkout rollout".
        name = made.keep(std::string(kSubjectsEn[project % kSubjectsEn.size()]) + " " +
                         std::string(kWorksEn[(project / kSubjectsEn.size()) % kWorksEn.size()]));
        project += 5;
      }
      party.usualApp = (trade + word) % kMeetingApps.size();
      made.parties.push_back(party);
    }
  }
  // Returning the local by name builds it in place or moves it. A move hands over the deque's
  // storage without touching the strings, so the views in the parties stay valid.
  return made;
}

}  // namespace

std::span<const Counterpart> counterparts() { return kCounterparts; }

std::span<const Counterpart> occasionalCounterparts() {
  // Built on the first call and only once, even when several threads call at the same time. Being
  // static, it also keeps the texts alive behind the returned span.
  static const OccasionalCounterparts made = makeOccasionalCounterparts();
  return made.parties;
}
std::span<const MeetingApp> meetingApps() { return kMeetingApps; }

std::span<const std::string_view> topics(Language language) {
  // One branch is spelled out as a span to give both a common type; the other converts to it.
  // Arrays of different lengths could not be the two branches by themselves.
  return language == Language::ja ? std::span<const std::string_view>(kTopicsJa) : kTopicsEn;
}

std::span<const DayPhrase> dayPhrases(Language language) {
  return language == Language::ja ? std::span<const DayPhrase>(kDaysJa) : kDaysEn;
}

// Gives the templates of one kind in one language. Just commitments, decisions, plans and facts
// come with a short form in the second text; for the other kinds it is empty.
std::span<const LineTemplate> lineTemplates(Language language, LineKind kind) {
  const bool ja = language == Language::ja;
  switch (kind) {
    case LineKind::body: return ja ? std::span<const LineTemplate>(kBodyJa) : kBodyEn;
    case LineKind::commitment: return ja ? std::span<const LineTemplate>(kCommitmentsJa) : kCommitmentsEn;
    case LineKind::decision: return ja ? std::span<const LineTemplate>(kDecisionsJa) : kDecisionsEn;
    case LineKind::plan: return ja ? std::span<const LineTemplate>(kPlansJa) : kPlansEn;
    case LineKind::fact: return ja ? std::span<const LineTemplate>(kFactsJa) : kFactsEn;
    case LineKind::introduction: return ja ? std::span<const LineTemplate>(kIntroductionsJa) : kIntroductionsEn;
    case LineKind::reference: return ja ? std::span<const LineTemplate>(kReferencesJa) : kReferencesEn;
    case LineKind::answer: return ja ? std::span<const LineTemplate>(kAnswersJa) : kAnswersEn;
    case LineKind::greeting: return ja ? std::span<const LineTemplate>(kGreetingsJa) : kGreetingsEn;
  }
  // Reached only for a value outside the listed kinds. The empty span has no entry to pick, so a
  // new LineKind needs its own case above.
  return {};
}

std::span<const LineTemplate> summaryTemplates(Language language) {
  return language == Language::ja ? std::span<const LineTemplate>(kSummariesJa) : kSummariesEn;
}

std::span<const std::string_view> titleTemplates(Language language, bool isMemo) {
  // Memos are handled first, since their lists are separate and shorter: 2 titles for each
  // language against 4 for meetings.
  if (isMemo) return language == Language::ja ? std::span<const std::string_view>(kMemoTitlesJa) : kMemoTitlesEn;
  return language == Language::ja ? std::span<const std::string_view>(kTitlesJa) : kTitlesEn;
}

std::span<const std::string_view> fillers(Language language) {
  return language == Language::ja ? std::span<const std::string_view>(kFillersJa) : kFillersEn;
}

}  // namespace nuvaro::bench
