// Test support for the store: a unique temp directory per test, a store opened in it, and raw
// RocksDB access to look at (or plant) exactly what is stored.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.hpp"
#include "db/testing.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"

namespace zeve::db::testing {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

using testsupport::TempDir;

// Keys and values that begin with prefix, read through a read-only view of the directory (works
// while the store is open).
KeyValues RawEntries(const std::string& path, std::string_view prefix);
std::optional<std::string> RawValue(const std::string& path, std::string_view key);
// Writes and deletes directly; the directory must not be open.
void RawWrite(const std::string& path, const KeyValues& puts,
              const std::vector<std::string>& deletes = {});

// A joined player with no optional facts.
inline BridgePlayerInfo Joiner(std::string externalId) {
  BridgePlayerInfo info;
  info.ExternalId = std::move(externalId);
  return info;
}

// A time from RFC 3339 text; the test fails on unreadable text.
Time At(std::string_view rfc3339);

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    if (db) (void)db->Close();
  }

  std::string StorePath() const { return dir.path() + "/store"; }
  void Open();
  void Reopen();
  // Closes the store, applies raw writes and deletes, opens it again.
  void Plant(const KeyValues& puts, const std::vector<std::string>& deletes = {});
  KeyValues Entries(std::string_view prefix) { return RawEntries(StorePath(), prefix); }
  std::optional<std::string> Value(std::string_view key) { return RawValue(StorePath(), key); }

  TempDir dir;
  std::unique_ptr<Database> db;
};

}  // namespace zeve::db::testing
