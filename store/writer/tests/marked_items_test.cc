/*
 * Checks that removing listed items spares whatever changed after the listing. Each case lists the
 * marked items of a new data folder, changes a file, folder, link or database row, and then
 * removes with the old list. What is left on disk is compared with the expected paths. The order
 * matters, since a change made before the listing would become part of it.
 */
#include "store/writer/marked_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"

namespace nuvaro::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGone = "0A000000-0000-4000-8000-000000000001";
constexpr std::string_view kNamedAgain = "0A000000-0000-4000-8000-000000000002";
constexpr std::array<std::string_view, 3> kRoots{"Attachments", "inbox", "Box"};
// "Box" is also among the roots, so its contents are removed while the folder itself stays.
constexpr std::array<std::string_view, 1> kKept{"Box"};

// A store whose data folder holds two attachment files and a preview, an
// "inbox" that is a link to a folder outside, and a kept folder "Box" with
// a file and a folder.
struct DataFolder {
  // A constructor cannot use the fatal ASSERT macros, so a failed open leaves the store null and
  // the test checks it before going on.
  DataFolder() {
    auto opened = Store::open(folder.path() / "nuvaro.sqlite");
    EXPECT_TRUE(opened.has_value());
    if (opened) store = *opened;
    fs::create_directories(path("Attachments/.preview"));
    fs::create_directories(path("Box/sub"));
    write("Attachments/" + std::string(kGone), "a");
    write("Attachments/" + std::string(kNamedAgain), "b");
    write("Attachments/.preview/p", "p");
    write("Box/a", "a");
    write("Box/sub/b", "b");
    std::ofstream(outside.path() / "precious") << "keep";
    fs::create_directory_symlink(outside.path(), path("inbox"));
  }
  fs::path path(const std::string& relative) const { return folder.path() / relative; }
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(path(relative), std::ios::binary) << text;
  }
  // The items under the data folder besides the database, as relative paths.
  std::vector<std::string> left() const {
    std::vector<std::string> all;
    // The iterator does not descend into directory links by default, so "inbox" shows up as one
    // name without the file behind it.
    for (const auto& item : fs::recursive_directory_iterator(folder.path())) {
      const std::string name = fs::relative(item.path(), folder.path()).string();
      // The prefix test also drops the files SQLite keeps beside the database, such as the one
      // ending in -wal.
      if (!name.starts_with("nuvaro.sqlite")) all.push_back(name);
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  // Members are destroyed in reverse order, so the store lets go of the database before its folder
  // is deleted.
  platform::testing::TemporaryFolder folder;
  platform::testing::TemporaryFolder outside;
  std::shared_ptr<Store> store;
};

// Whatever changed between the listing and the removal stays; the rest goes.
TEST(MarkedItemsTest, OnlyWhatIsStillTheListedItemIsRemoved) {
  struct Case {
    const char* name;
    std::function<void(DataFolder&)> change;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](DataFolder&) {}, {"Box"}},
      {"a file replaced under its name",
       [](DataFolder& data) {
         // The rename puts a different file under the listed name, so a match by path alone would
         // delete the new one.
         data.write("Box/.a", "new");
         fs::rename(data.path("Box/.a"), data.path("Box/a"));
       },
       {"Box", "Box/a"}},
      {"a file written to", [](DataFolder& data) { std::ofstream(data.path("Box/a"), std::ios::app) << "more"; },
       {"Box", "Box/a"}},
      {"a new file in a listed folder", [](DataFolder& data) { data.write("Box/sub/new", "n"); },
       {"Box", "Box/sub", "Box/sub/new"}},
      {"a row naming an attachment file",
       [](DataFolder& data) {
         // The row appears after the listing, so the removal has to look at the database again.
         // The other attachment file has no row and goes.
         auto done = data.store->write([](platform::Connection& db) {
           return db.execute(
               "INSERT INTO sessions (id, started_at, ended_at) VALUES ('s', 0, 1);"
               "INSERT INTO attachments (id, session_id, file_name, content_type, byte_size, created_at, text_status) "
               "VALUES ('" + std::string(kNamedAgain) + "', 's', 'b.txt', 'text/plain', 1, 0, 'none')");
         });
         ASSERT_TRUE(done.has_value());
       },
       {"Attachments", "Attachments/" + std::string(kNamedAgain), "Box"}},
      {"a listed link replaced by a folder",
       [](DataFolder& data) {
         // The name is the same, but it now stands for a real folder instead of the listed link,
         // so both the folder and its new file must stay.
         fs::remove(data.path("inbox"));
         fs::create_directory(data.path("inbox"));
         data.write("inbox/new", "n");
       },
       {"Box", "inbox", "inbox/new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the changes of one from reaching the next.
    DataFolder data;
    ASSERT_TRUE(data.store);
    const auto items = listMarkedItems(*data.store, kRoots, kKept);
    c.change(data);
    removeMarkedItems(*data.store, items);
    EXPECT_EQ(data.left(), c.left);
    // A link is removed as itself, never followed.
    EXPECT_TRUE(fs::exists(data.outside.path() / "precious"));
  }
}

}  // namespace
}  // namespace nuvaro::store
