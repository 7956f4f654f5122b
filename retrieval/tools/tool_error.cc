/*
 * Gives each failure kind one fixed Japanese sentence, mostly advice on how to call again, and
 * pairs the two in a ToolError.
 */
#include "retrieval/tools/tool_error.h"

namespace nuvaro::retrieval {

std::string_view toolErrorMessage(ToolError::Kind kind) {
  switch (kind) {
    case ToolError::Kind::period:
      return "期間を読めませんでした。「先週」「9月30日」「2026-09-01..2026-09-30」のように書いてください。";
    case ToolError::Kind::notFound:
      return "指定された ID は見つかりませんでした。検索の結果にある ID を使ってください。";
    case ToolError::Kind::cursor:
      return "cursor を読めませんでした。同じ道具の前の結果にある nextCursor をそのまま渡してください。";
    case ToolError::Kind::countNeedsPeriod:
      return "3文字未満の語だけで数えるときは、期間も指定してください。";
    // The limits are written out in the sentence, so it has to change together with them.
    case ToolError::Kind::terms:
      return "語は10個まで、1つ100文字までにしてください。";
    case ToolError::Kind::unreadable:
      return "記録を読めませんでした。少し待ってからもう一度お試しください。";
    case ToolError::Kind::arguments:
      return "引数を読めませんでした。道具の説明にある名前と型（文字列・数・true / false・文字列の一覧）で、短く渡してください。";
    case ToolError::Kind::unknownTool:
      return "その道具はありません。説明にある道具の名前を使ってください。";
  }
  // Reached only by a value outside the enumerators, which gets an empty message.
  return {};
}

ToolError toolError(ToolError::Kind kind) { return {kind, std::string(toolErrorMessage(kind))}; }

}  // namespace nuvaro::retrieval
