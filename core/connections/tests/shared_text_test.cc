/*
 * Checks that copies of a SharedText use one buffer, which lives as long as a copy needs it, and
 * that empty texts compare equal however they were made.
 */
#include "core/connections/shared_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(SharedText, CopiesShareOneTextThatOutlivesTheOriginal) {
  std::optional<SharedText> original(SharedText(std::string(40, 'x') + "-id"));
  const SharedText copy = *original;
  // Compares addresses, not contents: equal characters in two buffers would fail here.
  EXPECT_EQ(copy.view().data(), original->view().data());
  original.reset();
  EXPECT_EQ(copy, std::string(40, 'x') + "-id");

  SharedText moved = copy;
  SharedText target(std::string_view("other"));
  target = std::move(moved);
  EXPECT_EQ(target, copy);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): a moved text is empty
  // Assigning a text to itself must not release the buffer before taking it again.
  target = target;
  EXPECT_EQ(std::string(target), std::string(copy));
}

TEST(SharedText, EmptyTextsAreEqualAndHoldNothing) {
  EXPECT_TRUE(SharedText().empty());
  EXPECT_TRUE(SharedText(std::string_view()).empty());
  EXPECT_EQ(SharedText(), SharedText(std::string_view("")));
  EXPECT_EQ(SharedText(), "");
  EXPECT_FALSE(SharedText(std::string_view("a")) == SharedText(std::string_view("b")));
  // Three copies of one temporary, which is gone by the time they are read.
  std::vector<SharedText> texts(3, SharedText(std::string_view("same")));
  for (const SharedText& text : texts) EXPECT_EQ(text.view(), "same");
}

}  // namespace
}  // namespace nuvaro::core
