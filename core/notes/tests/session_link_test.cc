/*
 * Checks the text form of links to a recorded session, with or without a segment. One test writes
 * links and reads them back, which must give an equal value; the other feeds the parser texts that
 * each break the accepted form and expects no link from them.
 */
#include "core/notes/session_link.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace nuvaro::core {
namespace {

// The trailing "A" is the only letter here, so it alone shows whether the session id's case is
// normalised on reading.
constexpr std::string_view kSession = "11111111-2222-4333-8444-55555555555A";
constexpr std::string_view kSegment = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

std::string link(std::string_view tail) { return "nuvaro://session/" + std::string(tail); }

TEST(SessionLink, WritesAndReadsBack) {
  const SessionLink plain{std::string(kSession), std::nullopt};
  EXPECT_EQ(plain.urlText(), link(kSession));
  EXPECT_EQ(SessionLink::parse(plain.urlText()), plain);

  const SessionLink withSegment{std::string(kSession), std::string(kSegment)};
  EXPECT_EQ(withSegment.urlText(), link(std::string(kSession) + "?segment=" + std::string(kSegment)));
  EXPECT_EQ(SessionLink::parse(withSegment.urlText()), withSegment);

  // Ids come back upper-case whatever case they were written in.
  EXPECT_EQ(SessionLink::parse(link("11111111-2222-4333-8444-55555555555a?segment=aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")),
            withSegment);
  // Needs a hash that agrees with equality: the repeated plain link collapses, leaving two of
  // three.
  std::unordered_set<SessionLink> links{plain, withSegment, plain};
  EXPECT_EQ(links.size(), 2u);
}

TEST(SessionLink, RefusesEverythingElse) {
  const std::string session(kSession);
  const std::string segment(kSegment);
  // The parser accepts one spelling only. For example, "%31" is the percent-encoded "1" that
  // starts the id, so decoding would give a valid link, yet it is refused. A bare "#" or "?" with
  // nothing after it is refused too.
  const std::string refused[] = {
      "https://session/" + session,
      "Nuvaro://session/" + session,
      "nuvaro://other/" + session,
      "nuvaro://session:8080/" + session,
      "nuvaro://user@session/" + session,
      "nuvaro://session/" + session + "#top",
      "nuvaro://session/" + session + "#",
      "nuvaro://session/not-a-uuid",
      "nuvaro://session/" + session + "/",
      "nuvaro://session/" + session + "/x",
      "nuvaro://session/%31" + session.substr(1),
      "nuvaro://session/" + session + "?",
      "nuvaro://session/" + session + "?segment",
      "nuvaro://session/" + session + "?segment=",
      "nuvaro://session/" + session + "?segment=x",
      "nuvaro://session/" + session + "?other=" + segment,
      "nuvaro://session/" + session + "?segment=" + segment + "&segment=" + segment,
      "nuvaro://session/" + session + "?segment=" + segment + "&",
      "",
  };
  for (const auto& text : refused) EXPECT_EQ(SessionLink::parse(text), std::nullopt) << text;
}

}  // namespace
}  // namespace nuvaro::core
