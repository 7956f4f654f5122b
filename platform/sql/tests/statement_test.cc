/*
 * Checks Statement, the handle that Connection::prepare returns: binding parameters, stepping
 * through rows, reading typed columns and sharing cached statements. A value is bound by position
 * or name, step moves to a row, and only then can columns be read; fetchOne and fetchAll drive
 * that loop and hand each row to a callback. Reads are strict, so a wrong type, an unknown column
 * or a missing row yields an error kind rather than a silent conversion. The last test covers what
 * happens when the same SQL text is in use twice.
 */
#include "platform/sql/statement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::platform {
namespace {

// Gives each test a table with one column per storage class, plus n, which has no declared type
// and so applies no conversion.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(folder / "test.sqlite", OpenMode::readWriteCreate);
    ASSERT_TRUE(opened) << opened.error().message;
    db.emplace(std::move(*opened));
    ASSERT_TRUE(db->execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n)"));
  }

  platform::testing::TemporaryFolder folder;
  std::optional<Connection> db;
};

TEST_F(StatementTest, BoundValuesReadBackByNameAndIndex) {
  const std::string withNul("a\0b\xE3\x81\x82", 5);
  const std::vector<std::uint8_t> bytes{0x00, 0xFF, 0x10, 0x00};
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  // The text contains a NUL byte and the blob begins with one, so code that measured them as C
  // strings would cut them short.
  ASSERT_TRUE(db->run("INSERT INTO t VALUES (?, ?, ?, ?, ?)", big, 0.1, withNul, bytes, nullptr));
  // NULL is bound in three ways across the two rows: nullptr, std::nullopt and an empty optional.
  ASSERT_TRUE(db->run("INSERT INTO t VALUES (?, ?, ?, ?, ?)", small, std::optional<double>(), std::string(),
                      std::vector<std::uint8_t>(), std::nullopt));

  struct Row {
    std::int64_t i;
    std::optional<double> r;
    std::string s;
    std::vector<std::uint8_t> b;
    bool nIsNull;
  };
  // Ordering by rowid keeps insertion order, so index 0 below is the row with the largest integer
  // and index 1 the one with the smallest.
  auto statement = db->prepare("SELECT i, r AS Real_Value, s, b, n FROM t ORDER BY rowid");
  ASSERT_TRUE(statement);
  auto rows = statement->fetchAll([](Statement& row) -> std::expected<Row, SqlError> {
    auto i = row.int64("I");  // names match without regard to ASCII case
    auto r = row.optionalReal("real_value");
    auto s = row.text(2);
    auto b = row.blob("b");
    auto n = row.isNull("n");
    // A default error is enough here, because the test needs to know only that some read failed.
    if (!i || !r || !s || !b || !n) return std::unexpected(SqlError{});
    return Row{*i, *r, *s, *b, *n};
  });
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].i, big);
  // Exact comparison is right for this double, as SQLite stores a REAL in the same eight-byte
  // form.
  EXPECT_EQ((*rows)[0].r, 0.1);
  EXPECT_EQ((*rows)[0].s, withNul);
  EXPECT_EQ((*rows)[0].b, bytes);
  EXPECT_TRUE((*rows)[0].nIsNull);
  EXPECT_EQ((*rows)[1].i, small);
  EXPECT_EQ((*rows)[1].r, std::nullopt);
  // Empty text and empty blobs stay values, not NULL.
  EXPECT_EQ((*rows)[1].s, "");
  EXPECT_TRUE((*rows)[1].b.empty());

  // An empty vector may have a null data pointer, and sqlite3_bind_blob turns a null pointer into
  // NULL. Asking SQLite for the storage class shows what was really stored.
  auto kinds = db->prepare("SELECT typeof(s), typeof(b) FROM t WHERE i = ?", small);
  ASSERT_TRUE(kinds);
  // This callback returns a plain string, while others return std::expected; fetchOne takes both
  // and gives an optional either way.
  auto kind = kinds->fetchOne([](Statement& row) { return row.text(0).value() + "," + row.text(1).value(); });
  EXPECT_EQ(kind.value(), std::optional<std::string>("text,blob"));
}

TEST_F(StatementTest, NamedParametersAndBooleans) {
  auto insert = db->prepare("INSERT INTO t (i, s) VALUES (:flag, :name)");
  ASSERT_TRUE(insert);
  // Bound in the opposite order to their places in the SQL, so a mix-up of names and positions
  // would show. The colon is part of the name.
  ASSERT_TRUE(insert->bind(":name", "x"));
  ASSERT_TRUE(insert->bind(":flag", true));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(db->changes(), 1);
  EXPECT_EQ(insert->bind(":missing", 1).error().kind, SqlErrorKind::misuse);
  // The statement has two parameters, so index 3 does not exist.
  EXPECT_EQ(insert->bind(3, 1).error().kind, SqlErrorKind::misuse);

  auto select = db->prepare("SELECT i, s FROM t WHERE s = ?", std::string_view("x"));
  ASSERT_TRUE(select);
  // SQLite has no boolean type: true was stored as the integer 1 and is turned back on reading.
  auto flag = select->fetchOne([](Statement& row) { return row.boolean("i"); });
  EXPECT_EQ(flag.value(), std::optional<bool>(true));
}

TEST_F(StatementTest, ReadsRefuseWrongTypesUnknownColumnsAndMissingRows) {
  ASSERT_TRUE(db->run("INSERT INTO t VALUES (1, 2.5, 'text', x'00', NULL)"));
  auto statement = db->prepare("SELECT i, r, s, b, n, 3.0 AS whole FROM t");
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->int64(0).error().kind, SqlErrorKind::misuse);  // not stepped yet
  ASSERT_TRUE(statement->step().value());

  // Holds a read's outcome without its value, so that reads of different types fit into one table.
  struct Case {
    const char* what;
    std::expected<bool, SqlError> outcome;
    SqlErrorKind kind;
  };
  // Keeps the error and replaces a value with true. No text view survives into the table this way.
  auto ok = [](auto result) -> std::expected<bool, SqlError> {
    if (!result) return std::unexpected(result.error());
    return true;
  };
  // The columns run from i at 0 to whole at 5, so 6 is the first index past the end. These reads
  // all happen while the statement stands on its row.
  const Case cases[] = {
      {"text of NULL", ok(statement->text("n")), SqlErrorKind::wrongType},
      {"integer of a fractional real", ok(statement->int64("r")), SqlErrorKind::wrongType},
      {"integer of text", ok(statement->int64("s")), SqlErrorKind::wrongType},
      {"blob of text", ok(statement->blob("s")), SqlErrorKind::wrongType},
      {"text of a blob", ok(statement->text("b")), SqlErrorKind::wrongType},
      {"text view of NULL", ok(statement->textView("n")), SqlErrorKind::wrongType},
      {"text view of a blob", ok(statement->textView(3)), SqlErrorKind::wrongType},
      {"optional text view of an integer", ok(statement->optionalTextView(0)), SqlErrorKind::wrongType},
      {"real of text", ok(statement->real("s")), SqlErrorKind::wrongType},
      {"unknown name", ok(statement->text("nope")), SqlErrorKind::noSuchColumn},
      {"index past the end", ok(statement->text(6)), SqlErrorKind::noSuchColumn},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome) << c.what;
    EXPECT_EQ(c.outcome.error().kind, c.kind) << c.what;
  }
  // A real is accepted as an integer when nothing is lost: 3.0 gives 3, whereas 2.5 was refused
  // above.
  EXPECT_EQ(statement->int64("whole").value(), 3);
  EXPECT_EQ(statement->real("i").value(), 1.0);
  EXPECT_EQ(statement->optionalText("n").value(), std::nullopt);
  // A view does not own its bytes, and SQLite may release column memory on the next step, so views
  // are compared before moving on.
  EXPECT_EQ(statement->textView("s").value(), "text");
  EXPECT_EQ(statement->optionalTextView(2).value(), std::optional<std::string_view>("text"));
  EXPECT_EQ(statement->optionalTextView(4).value(), std::nullopt);
  // False means there are no more rows. From here a read is misuse again, just as it was before
  // the first step.
  EXPECT_FALSE(statement->step().value());
  EXPECT_EQ(statement->text(0).error().kind, SqlErrorKind::misuse);
}

TEST_F(StatementTest, PrepareTakesExactlyOneStatement) {
  // SQLite compiles only the first statement of a text and leaves the rest, so a second one must
  // be reported or it would be silently skipped.
  EXPECT_EQ(db->prepare("SELECT 1; SELECT 2").error().kind, SqlErrorKind::misuse);
  EXPECT_TRUE(db->prepare("SELECT 1; -- a comment"));
  // Blank text compiles without error but yields no statement to run, hence misuse rather than a
  // syntax error.
  EXPECT_EQ(db->prepare("  ").error().kind, SqlErrorKind::misuse);
  EXPECT_EQ(db->prepare("SELEC 1").error().kind, SqlErrorKind::other);
}

TEST_F(StatementTest, SameTextCanBeUsedTwiceAtOnceAndAgainLater) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(db->run("INSERT INTO t (i) VALUES (?)", i));
  // Both uses need exactly the same text, since that is the key of the cache.
  const char* sql = "SELECT i FROM t WHERE i >= ? ORDER BY i";
  auto outer = db->prepare(sql, 2);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->step().value());
  {
    // The cached statement is lent out; the second one must be a separate statement.
    auto inner = db->prepare(sql, 1);
    ASSERT_TRUE(inner);
    auto all = inner->fetchAll([](Statement& row) { return row.int64(0); });
    EXPECT_EQ(all.value(), (std::vector<std::int64_t>{1, 2, 3}));
  }
  // The outer statement is still at 2 and moves on to 3, so neither its position nor its bound
  // value was disturbed by the inner run from 1.
  EXPECT_EQ(outer->int64(0).value(), 2);
  ASSERT_TRUE(outer->step().value());
  EXPECT_EQ(outer->int64(0).value(), 3);
  outer = db->prepare("SELECT 0");  // hands the first statement back to the cache
  // Reused from the cache: starts afresh, with no stale bindings.
  auto again = db->prepare(sql);
  ASSERT_TRUE(again);
  // An unbound parameter is NULL, and i >= NULL matches no row. If the earlier value 2 had stayed
  // bound, the result would be 2 and 3.
  EXPECT_EQ(again->fetchAll([](Statement& row) { return row.int64(0); }).value(), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace nuvaro::platform
