/*
 * Checks how the data folder follows from XDG_DATA_HOME and HOME, and that with neither set an
 * absolute path still comes out. The overrides change the environment of the whole process, so
 * each lives in a scope and is undone in reverse order when that scope ends.
 */
#include "platform/files/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace nuvaro::platform {
namespace {

// Sets or unsets an environment variable for one test, restoring it after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    // Null unsets the variable and "" sets it to an empty value: two different cases for the code
    // under test.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataFolderTest, PrefersAbsoluteXdgDataHome) {
  ScopedEnvironment home("HOME", "/home/someone");
  {
    ScopedEnvironment data("XDG_DATA_HOME", "/tmp/data");
    EXPECT_EQ(applicationSupportFolder(), "/tmp/data");
    EXPECT_EQ(dataFolder(), "/tmp/data/Nuvaro");
  }
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    ScopedEnvironment data("XDG_DATA_HOME", ignored);
    EXPECT_EQ(applicationSupportFolder(), "/home/someone/.local/share");
  }
}

TEST(DataFolderTest, FallsBackToPasswordDatabaseHome) {
  ScopedEnvironment data("XDG_DATA_HOME", nullptr);
  ScopedEnvironment home("HOME", nullptr);
  auto folder = applicationSupportFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_EQ(folder.filename(), "share");
}

TEST(DataFolderTest, DataFolderIsNuvaroInside) {
  EXPECT_EQ(dataFolder("/x/y"), "/x/y/Nuvaro");
  // An empty base stays empty; joining it would give the relative path "Nuvaro".
  EXPECT_EQ(dataFolder(""), "");
}

}  // namespace
}  // namespace nuvaro::platform
