#include "db/store_options.hpp"

#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>

#include "db/rocks_logger.hpp"

namespace zeve::db {

rocksdb::Options StoreOptions() {
  rocksdb::Options options;
  options.create_if_missing = true;
  // RocksDB's own diagnostics: warnings and errors on stderr, no LOG files in the directory.
  options.info_log = NewStderrRocksLogger();
  options.info_log_level = rocksdb::InfoLogLevel::WARN_LEVEL;

  rocksdb::BlockBasedTableOptions table;
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  table.checksum = rocksdb::kXXH3;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  options.memtable_whole_key_filtering = true;
  options.memtable_prefix_bloom_size_ratio = 0.02;
  options.compression = rocksdb::kLZ4Compression;
  return options;
}

}  // namespace zeve::db
