/*
 * Opens a store's directory with plain RocksDB, beneath the database layer, to read or write exact
 * keys and values, and drives the fixture's opening and closing. Raw reads and writes share one
 * set of options, so merged counts resolve on both paths. Planting has a fixed order: close the
 * store, write the raw batch, open the store again, because a writable RocksDB open needs the
 * directory's lock for itself.
 */
#include "store_fixture.hpp"

#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

#include "db/internal/count_merge.hpp"
#include "db/internal/rocks_logger.hpp"

namespace zeve::db::testing {
namespace {

rocksdb::Options rawOptions() {
  rocksdb::Options options;
  options.info_log = NewStderrRocksLogger();
  options.merge_operator = NewCountAddOperator();  // the store's counts are merged values
  return options;
}

}  // namespace

KeyValues RawEntries(const std::string& path, std::string_view prefix) {
  rocksdb::DB* raw = nullptr;
  // The store may be open beside this read-only look: a file its manifest names can be deleted
  // by a background flush or compaction while the look opens, which the next try does not see.
  rocksdb::Status s;
  for (int attempt = 0; attempt < 10; ++attempt) {
    s = rocksdb::DB::OpenForReadOnly(rawOptions(), path, &raw);
    if (s.ok()) break;
  }
  EXPECT_TRUE(s.ok()) << s.ToString();
  KeyValues out;
  // The EXPECT above records the failure without leaving, so the caller gets an empty list and the
  // null raw pointer is never used.
  if (!s.ok()) return out;
  std::unique_ptr<rocksdb::DB> db(raw);
  std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
  for (it->Seek(rocksdb::Slice(prefix.data(), prefix.size()));
       it->Valid() && it->key().starts_with(rocksdb::Slice(prefix.data(), prefix.size()));
       it->Next()) {
    out.emplace_back(it->key().ToString(), it->value().ToString());
  }
  return out;
}

// Scans the entries that have key as a prefix and takes the exact match: asking for "log:a" also
// brings up "log:ab", which the comparison passes over.
std::optional<std::string> RawValue(const std::string& path, std::string_view key) {
  for (auto& [k, v] : RawEntries(path, key)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void RawWrite(const std::string& path, const KeyValues& puts,
              const std::vector<std::string>& deletes) {
  rocksdb::Options options = rawOptions();
  options.create_if_missing = true;
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, path, &raw);
  ASSERT_TRUE(s.ok()) << s.ToString();
  std::unique_ptr<rocksdb::DB> db(raw);
  // One batch applies as a whole, in order: a key in both puts and deletes ends up deleted.
  rocksdb::WriteBatch batch;
  for (const auto& [k, v] : puts) ASSERT_TRUE(batch.Put(k, v).ok());
  for (const auto& k : deletes) ASSERT_TRUE(batch.Delete(k).ok());
  s = db->Write(rocksdb::WriteOptions(), &batch);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_TRUE(db->Close().ok());
}

Time At(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(Time{});
}

void StoreTest::Open() {
  auto opened = NewDatabase(StorePath());
  ASSERT_TRUE(opened) << opened.error().message();
  db = std::move(*opened);
}

void StoreTest::Reopen() {
  ASSERT_TRUE(db->Close());
  db.reset();
  Open();
}

void StoreTest::Plant(const KeyValues& puts, const std::vector<std::string>& deletes) {
  ASSERT_TRUE(db->Close());
  db.reset();
  RawWrite(StorePath(), puts, deletes);
  Open();
}

}  // namespace zeve::db::testing
