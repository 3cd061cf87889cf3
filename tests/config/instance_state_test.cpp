/*
 * Checks how a node's id and its current and previous API tokens are saved to a JSON state file
 * and merged back into the configuration. The fixture points the state path into a directory that
 * does not exist yet, so a save has to create it and a test that needs a file there first makes
 * the directory itself. Saving takes the values as arguments and leaves the record alone; loading
 * goes the other way and writes into the record. Later tests run the same file through the whole
 * configuration loader and check how a token pair behaves when its owner is copied.
 */
#include "config/instance_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zeve::config {
namespace {

using testsupport::FileMode;
using testsupport::ReadTextFile;
using testsupport::ScopedChdir;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// Sorted because directory iteration has no fixed order. Comparing the full list is what reveals a
// leftover temporary file, whatever its name.
std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fixes the process-wide umask at 022, so the permission checks do not depend on the shell that
// starts the tests, and puts the old mask back at the end. oldMask_ is declared last, so the mask
// changes only after dir_ has been created.
class InstanceStateTest : public ::testing::Test {
 protected:
  InstanceStateTest() : oldMask_(::umask(022)) {
    cfg_.Instance.StatePath = dir_.Join("state/instance.json");
  }
  ~InstanceStateTest() override { ::umask(oldMask_); }

  TempDir dir_;
  Config cfg_;
  mode_t oldMask_;
};

// 2023-11-14T22:13:20.12345Z shown at +01:00.
const Time kSaved{1700000000, 123450000, 3600};

TEST_F(InstanceStateTest, SaveWritesExactTextAndPermissionBits) {
  struct Row {
    std::string prev;
    std::string want;
  };
  const Row rows[] = {
      {"",
       "{\n"
       "  \"id\": \"inst-1\",\n"
       "  \"api_token\": \"tok\\u003c\\u0026\\u003e\\\"\",\n"
       "  \"registered_at\": \"2023-11-14T23:13:20.12345+01:00\"\n"
       "}"},
      {"old-token",
       "{\n"
       "  \"id\": \"inst-1\",\n"
       "  \"api_token\": \"tok\\u003c\\u0026\\u003e\\\"\",\n"
       "  \"prev_api_token\": \"old-token\",\n"
       "  \"registered_at\": \"2023-11-14T23:13:20.12345+01:00\"\n"
       "}"},
  };
  for (const Row& r : rows) {
    // The second row saves over the first row's file, so it also shows that replacing keeps the
    // modes and leaves one entry.
    ASSERT_TRUE(SaveInstanceState(cfg_, "inst-1", "tok<&>\"", r.prev, kSaved));
    EXPECT_EQ(ReadTextFile(cfg_.Instance.StatePath), r.want);
    EXPECT_EQ(FileMode(dir_.Join("state")), 0700);
    EXPECT_EQ(FileMode(cfg_.Instance.StatePath), 0600);
    // The temporary file of the atomic replace is gone.
    EXPECT_EQ(dirEntries(dir_.Join("state")), std::vector<std::string>{"instance.json"});
  }
  // Saving does not touch the record.
  EXPECT_EQ(cfg_.Instance.Id, "");
  EXPECT_EQ(cfg_.Instance.ApiToken(), "");
}

TEST_F(InstanceStateTest, SaveUsesTheTimesOwnOffsetAndTrimsTheFraction) {
  ASSERT_TRUE(SaveInstanceState(cfg_, "i", "t", "", Time{1700000000, 0, 0}));
  EXPECT_NE(
      ReadTextFile(cfg_.Instance.StatePath)->find("\"registered_at\": \"2023-11-14T22:13:20Z\""),
      std::string::npos);
  // Half a second is written as ".5", and the offset of minus five hours moves 22:13:20 to
  // 17:13:20. The save above has no nanoseconds and offset 0, hence no decimal point and a plain
  // "Z".
  ASSERT_TRUE(SaveInstanceState(cfg_, "i", "t", "", Time{1700000000, 500000000, -5 * 3600}));
  EXPECT_NE(ReadTextFile(cfg_.Instance.StatePath)
                ->find("\"registered_at\": \"2023-11-14T17:13:20.5-05:00\""),
            std::string::npos);

  // The current time reads back as what was written.
  Time now = Time::Now();
  ASSERT_TRUE(SaveInstanceState(cfg_, "i", "t", "", now));
  auto state = ParseInstanceState(*ReadTextFile(cfg_.Instance.StatePath));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->RegisteredAt, now);
  // The offset gets its own check, so the zone as well as the moment has to survive the trip
  // through text.
  EXPECT_EQ(state->RegisteredAt.offsetSeconds, now.offsetSeconds);
}

TEST_F(InstanceStateTest, SaveReplacesALooserExistingFile) {
  ASSERT_EQ(::mkdir(dir_.Join("state").c_str(), 0755), 0);
  // The old text is longer than the new file and its mode is looser. Writing in place could leave
  // a tail of old text and would keep 0644; a renamed new file brings its own length and mode.
  WriteTextFile(cfg_.Instance.StatePath, "{\"id\":\"old\"} and much more text than the new file");
  ASSERT_EQ(::chmod(cfg_.Instance.StatePath.c_str(), 0644), 0);
  ASSERT_TRUE(SaveInstanceState(cfg_, "new", "t", "", kSaved));
  EXPECT_EQ(FileMode(cfg_.Instance.StatePath), 0600);
  auto state = ParseInstanceState(*ReadTextFile(cfg_.Instance.StatePath));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Id, "new");
}

TEST_F(InstanceStateTest, SaveFailuresNameTheStepAndLeaveNothingBehind) {
  // The state path is a directory: the rename fails and the temporary file is removed.
  ASSERT_EQ(::mkdir(dir_.Join("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(cfg_.Instance.StatePath.c_str(), 0700), 0);
  auto s = SaveInstanceState(cfg_, "i", "t", "", kSaved);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to write state: rename "))
      << s.error().message();
  EXPECT_EQ(dirEntries(dir_.Join("state")), std::vector<std::string>{"instance.json"});

  // A regular file stands where the parent directory should be, so the save stops at creating the
  // directory, before any file is written.
  WriteTextFile(dir_.Join("blocker"), "x");
  Config other;
  other.Instance.StatePath = dir_.Join("blocker/instance.json");
  s = SaveInstanceState(other, "i", "t", "", kSaved);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to create state directory: mkdir "))
      << s.error().message();

  // RFC 3339 has room for four year digits only. cfg_ still has a directory at its state path, so
  // getting the encoding error rather than the rename error shows that encoding comes first.
  s = SaveInstanceState(cfg_, "i", "t", "", Time{253402300800, 0, 0});  // year 10000
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to encode state: ")) << s.error().message();
}

TEST_F(InstanceStateTest, LoadMergesNonEmptyValues) {
  struct Row {
    std::optional<std::string> file;  // nullopt: no file
    std::string wantId, wantToken, wantPrev;
    std::string wantError = {};  // empty: success
  };
  const std::string parseErr = "failed to parse instance state: ";
  // Keys match in any letter case; a null or empty value, or an absent key, leaves the record as
  // it was. An empty file is a parse error, unlike a missing one. Rows whose error is only the
  // prefix leave the rest of the message open.
  const Row rows[] = {
      {std::nullopt, "from-config", "", ""},
      {R"({"id":"s1","api_token":"t1","prev_api_token":"p1","registered_at":"2024-01-02T03:04:05Z"})",
       "s1", "t1", "p1"},
      {R"({"ID":"s1","Api_Token":"t1","PREV_API_TOKEN":"p1","Registered_At":"2024-01-02T03:04:05.5+02:00"})",
       "s1", "t1", "p1"},
      {R"({"id":"s1","api_token":"t1"})", "s1", "t1", ""},
      {R"({"id":"","api_token":"","prev_api_token":""})", "from-config", "", ""},
      {R"({"id":null,"registered_at":null,"other":[1,2]})", "from-config", "", ""},
      {"null", "from-config", "", ""},
      {"", "", "", "", parseErr + "unexpected end of JSON input"},
      {"  \n", "", "", "", parseErr + "unexpected end of JSON input"},
      {R"({"id":"s1","api_tok)", "", "", "", parseErr + "unexpected end of JSON input"},
      {R"({"id":"s1","registered_at":"yesterday"})", "", "", "", parseErr},
      {R"({"id":"s1","registered_at":"2024-01-02 03:04:05Z"})", "", "", "", parseErr},
      {R"({"id":"s1","registered_at":1700000000})", "", "", "", parseErr},
      {R"({"id":5})", "", "", "", parseErr},
      {R"(["s1"])", "", "", "", parseErr},
      {R"({"id":"s1"} {"id":"s2"})", "", "", "",
       parseErr + "invalid character '{' after top-level value"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file.value_or("<no file>"));
    // Removes the whole directory, so no row sees the file of the row before and the first row
    // really has none.
    std::filesystem::remove_all(dir_.Join("state"));
    if (r.file) {
      ASSERT_EQ(::mkdir(dir_.Join("state").c_str(), 0700), 0);
      WriteTextFile(cfg_.Instance.StatePath, *r.file);
    }
    // A fresh copy per row: since empty values do not overwrite, tokens merged by one row would
    // otherwise show up in the next.
    Config cfg = cfg_;
    cfg.Instance.Id = "from-config";
    auto s = LoadInstanceState(cfg);
    if (!r.wantError.empty()) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().message().starts_with(r.wantError)) << s.error().message();
      // What a failed load leaves in the record is not checked.
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(cfg.Instance.Id, r.wantId);
    EXPECT_EQ(cfg.Instance.ApiToken(), r.wantToken);
    EXPECT_EQ(cfg.Instance.PrevApiToken(), r.wantPrev);
  }
}

TEST_F(InstanceStateTest, UnreadableFileIsNoError) {
  // A directory where the file should be cannot be read as a file.
  ASSERT_EQ(::mkdir(dir_.Join("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(cfg_.Instance.StatePath.c_str(), 0700), 0);
  cfg_.Instance.Id = "kept";
  ASSERT_TRUE(LoadInstanceState(cfg_));
  EXPECT_EQ(cfg_.Instance.Id, "kept");
}

TEST_F(InstanceStateTest, SaveThenLoadRoundTrips) {
  ASSERT_TRUE(SaveInstanceState(cfg_, "inst-9", "new-token", "old-token", kSaved));
  Config loaded;
  // Only the path is carried over, so the id and both tokens can have come from nowhere but the
  // file.
  loaded.Instance.StatePath = cfg_.Instance.StatePath;
  ASSERT_TRUE(LoadInstanceState(loaded));
  EXPECT_EQ(loaded.Instance.Id, "inst-9");
  EXPECT_EQ(loaded.Instance.ApiToken(), "new-token");
  EXPECT_EQ(loaded.Instance.PrevApiToken(), "old-token");
}

// Through the whole loader: the state file's identity wins over the configuration file and
// satisfies validation without a registration code; its parse error is passed on unprefixed.
TEST_F(InstanceStateTest, ConfigurationLoaderMergesTheStateFile) {
  ScopedEnv env;
  // A code in the environment could satisfy validation and hide whether the state file's id does.
  env.Unset("REGISTRATION_CODE");
  // The YAML below names no state path, so the default data/instance.json applies, relative to the
  // working directory.
  ScopedChdir cwd(dir_.path());
  ASSERT_EQ(::mkdir(dir_.Join("data").c_str(), 0700), 0);
  WriteTextFile(dir_.Join("data/instance.json"), R"({"id":"state-id","api_token":"tok"})");

  WriteTextFile(dir_.Join("config.yaml"), "instance:\n  id: file-id\n");
  auto cfg = LoadWithBaseUrl("config.yaml", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Instance.Id, "state-id");
  EXPECT_EQ(cfg->Instance.ApiToken(), "tok");

  // With an empty configuration file, the state file is the only source of an id.
  WriteTextFile(dir_.Join("config.yaml"), "");
  cfg = LoadWithBaseUrl("config.yaml", "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Instance.Id, "state-id");

  WriteTextFile(dir_.Join("data/instance.json"), R"({"id":"state-id","registered_at":"soon"})");
  cfg = LoadWithBaseUrl("config.yaml", "");
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(cfg.error().message().starts_with("failed to parse instance state: "))
      << cfg.error().message();
}

// A copy takes the pair as it is at that moment: b keeps t1 and t0 after a moves on to t2 and t1,
// until it is assigned again. Both values read through one Load come from the same Store, so a new
// token is not paired with an outdated previous one.
TEST(EdgeTokens, CopiesSnapshotAndStoresReplaceWhole) {
  InstanceConfig a;
  a.Tokens.Store({"t1", "t0"});
  InstanceConfig b = a;
  a.Tokens.Store({"t2", "t1"});
  EXPECT_EQ(b.ApiToken(), "t1");
  EXPECT_EQ(b.PrevApiToken(), "t0");
  auto pair = a.Tokens.Load();
  EXPECT_EQ(pair->ApiToken, "t2");
  EXPECT_EQ(pair->PrevApiToken, "t1");
  b = a;
  EXPECT_EQ(b.ApiToken(), "t2");
}

}  // namespace
}  // namespace zeve::config
