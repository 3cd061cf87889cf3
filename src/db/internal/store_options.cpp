#include "db/internal/store_options.hpp"

#include <rocksdb/filter_policy.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>

#include <memory>
#include <string_view>

#include "db/internal/count_merge.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/rocks_logger.hpp"
#include "net/descriptor_limit.hpp"

namespace zeve::db {
namespace {

// Where the memtable inserts a key next to the previous one of the same prefix instead of
// searching for its place: "log:<server part>:" of a log record's key (one server's records
// arrive in time order), "_logblock:<part>:" and "_logbloom:<part>:" of its block summaries, and
// the whole key of a per-server count. The summaries' keys are written again with nearly every
// commit of the log writer, and without a hint each of those inserts searched the whole memtable.
// Only a hint: other keys are still inserted correctly.
class LogServerPrefix final : public rocksdb::SliceTransform {
 public:
  const char* Name() const override { return "zeve.LogServerPrefix"; }

  rocksdb::Slice Transform(const rocksdb::Slice& key) const override {
    return rocksdb::Slice(key.data(), prefixLength(key));
  }

  // A log key that is the prefix alone is left out: the store's range deletions of a server's
  // logs begin there, and RocksDB keeps one hint per prefix for a memtable's records and its
  // range deletions alike, so a hint taken from one list and used in the other breaks the
  // insert. No range deletion begins at a summary or count key.
  bool InDomain(const rocksdb::Slice& key) const override {
    std::string_view k(key.data(), key.size());
    if (k.starts_with(kCountPrefix)) return true;
    size_t n = prefixLength(key);
    return n != 0 && key.size() > n;
  }

 private:
  static size_t prefixLength(const rocksdb::Slice& key) {
    std::string_view k(key.data(), key.size());
    if (k.starts_with(kCountPrefix)) return k.size();
    for (std::string_view root : {kAllLogsPrefix, kLogBlockRoot, kLogBloomRoot}) {
      if (!k.starts_with(root)) continue;
      size_t colon = k.find(':', root.size());
      return colon == std::string_view::npos ? 0 : colon + 1;
    }
    return 0;
  }
};

}  // namespace

rocksdb::Options StoreOptions() {
  rocksdb::Options options;
  options.create_if_missing = true;
  // RocksDB's own diagnostics: warnings and errors on stderr, no LOG files in the directory.
  options.info_log = NewStderrRocksLogger();
  options.info_log_level = rocksdb::InfoLogLevel::WARN_LEVEL;

  rocksdb::BlockBasedTableOptions table;
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  table.checksum = rocksdb::kXXH3;
  // Log records take about 1.4 KB each: 4 KB blocks gave a table's index an entry for every two
  // or three of them, which cost memory for as long as the table is open and CPU at each flush
  // and compaction. Tables written with the earlier size are read as they are.
  table.block_size = 16 << 10;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  options.memtable_whole_key_filtering = true;
  options.memtable_prefix_bloom_size_ratio = 0.02;
  options.compression = rocksdb::kLZ4Compression;
  options.memtable_insert_with_hint_prefix_extractor = std::make_shared<LogServerPrefix>();
  // A third memtable (64 MB) to fill while one is being flushed and the next is full: with two,
  // a burst of logs outrunning one flush stops every write until it ends, the log queue fills
  // and game servers are told to back off.
  options.max_write_buffer_number = 3;
  // Optimistic transactions check their keys against the memtables written since they began;
  // left at 0, RocksDB keeps three flushed memtables (192 MB) in memory for that alone. A delta's
  // transaction lasts milliseconds, which the memtables not yet flushed always cover, so the
  // smallest history is asked for: a flushed memtable is freed at the second write after its
  // flush. A commit that still finds the history too short is rerun like any conflict.
  options.max_write_buffer_size_to_maintain = 1;
  options.merge_operator = NewCountAddOperator();
  // Table files kept open stay within the descriptors the connection cap leaves free, so a store
  // that grows for months never meets the descriptor limit (tables past it are reopened on use).
  options.max_open_files = static_cast<int>(net::StoreOpenFilesFor(net::DescriptorLimit()));
  return options;
}

}  // namespace zeve::db
