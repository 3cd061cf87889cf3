// The RocksDB options the store opens its directory with.
#pragma once

#include <rocksdb/options.h>

namespace zeve::db {

// Tuned for the node's work: many point reads of player records that often do not exist yet
// (bloom filters on the tables and the memtables answer those without searching), and a steady
// stream of small log records (LZ4 is cheaper than Snappy at a similar ratio; XXH3 block
// checksums are computed fast where the library's CRC32c falls back to software). Each table
// file records its own checksum and compression type, so stores written with other settings
// open unchanged.
rocksdb::Options StoreOptions();

}  // namespace zeve::db
