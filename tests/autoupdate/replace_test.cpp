// Putting a verified download in place of the executable, with its backup, in a temporary
// directory holding a stand-in executable.
#include <gtest/gtest.h>

#include "autoupdate/updater.hpp"
#include "test_support.hpp"

namespace zeve::autoupdate {
namespace {

using testing::FakeTransport;
using testing::filesIn;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::TestKey;
using testing::writeFile;

// Calls replaceBinary directly, with no check or download before it. Each test starts from an
// executable holding "old" and, next to it, a download holding "new".
class ReplaceBinary : public ::testing::Test {
 protected:
  ReplaceBinary() {
    writeFile(executable, "old", 0755);
    writeFile(download, "new", 0755);
  }

  Status replace(const std::string& path) {
    UpdaterHooks hooks;
    hooks.printLine = [](std::string_view) {};
    hooks.exitProcess = [](int) {};
    // The lambda reads the member when it is called, so a test can swap in an error before it
    // calls replace.
    hooks.executablePath = [this]() -> Result<std::string> { return executablePath; };
    Updater updater("http://backend.test", "1.0.0", TestKey().raw(), kCheckInterval,
                    std::make_shared<FakeTransport>(), hooks);
    return updater.replaceBinary(path);
  }

  // dir has to stay the first member, since the paths below are built from it during construction.
  TempDir dir;
  const std::string executable = dir.Join("zeve");
  const std::string download = dir.Join("zeve-sdk-update-abc123");
  Result<std::string> executablePath = executable;
};

TEST_F(ReplaceBinary, ReplacesABackupLeftByAnEarlierAttempt) {
  // A leftover backup must neither block the replacement nor survive it: afterwards the directory
  // holds just "zeve".
  writeFile(executable + ".backup", "stale backup");
  ASSERT_TRUE(replace(download).has_value());
  EXPECT_EQ(ReadWholeFile(executable), "new");
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"zeve"});
}

TEST_F(ReplaceBinary, RestoresTheExecutableWhenTheDownloadCannotBeMoved) {
  // This path was never created, so moving it over the executable fails. The old content must then
  // be back under its own name with no ".backup" beside it; the fixture's own download stays
  // because it wasn't the file passed in.
  const std::string missing = dir.Join("zeve-sdk-update-gone");
  auto replaced = replace(missing);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(),
            "rename " + missing + " " + executable + ": no such file or directory");
  EXPECT_EQ(ReadWholeFile(executable), "old");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"zeve", "zeve-sdk-update-abc123"}));
}

TEST_F(ReplaceBinary, ChangesNothingWithoutTheExecutablePath) {
  // The hook's error must come back unchanged, and both files must keep their content.
  executablePath = std::unexpected(Error("readlink /proc/self/exe: no such file or directory"));
  auto replaced = replace(download);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(), "readlink /proc/self/exe: no such file or directory");
  EXPECT_EQ(ReadWholeFile(executable), "old");
  EXPECT_EQ(ReadWholeFile(download), "new");
}

}  // namespace
}  // namespace zeve::autoupdate
