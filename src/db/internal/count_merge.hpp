// Per-server counts kept by the store itself: 8-byte little-endian signed values that writers
// change by adding to them through RocksDB's merge, so that writers never read a count first.
#pragma once

#include <rocksdb/merge_operator.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zeve::db {

std::string EncodeCount(int64_t value);
// nullopt for a value that is not 8 bytes.
std::optional<int64_t> DecodeCount(std::string_view value);

// The add operator every opening of the store must carry (its name is recorded in the store).
std::shared_ptr<rocksdb::MergeOperator> NewCountAddOperator();

}  // namespace zeve::db
