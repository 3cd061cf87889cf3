#include "db/internal/count_merge.hpp"

#include <cstring>

namespace zeve::db {
namespace {

class CountAdd final : public rocksdb::AssociativeMergeOperator {
 public:
  const char* Name() const override { return "zeve.CountAdd"; }

  bool Merge(const rocksdb::Slice& /*key*/, const rocksdb::Slice* existing,
             const rocksdb::Slice& value, std::string* newValue,
             rocksdb::Logger* /*logger*/) const override {
    // An unreadable stored count is taken as 0 rather than failing reads and compactions: a
    // count is rebuilt from the records it describes, never the other way round.
    int64_t sum = 0;
    if (existing != nullptr) sum = DecodeCount(existing->ToStringView()).value_or(0);
    sum += DecodeCount(value.ToStringView()).value_or(0);
    *newValue = EncodeCount(sum);
    return true;
  }
};

}  // namespace

std::string EncodeCount(int64_t value) {
  auto u = static_cast<uint64_t>(value);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return out;
}

std::optional<int64_t> DecodeCount(std::string_view value) {
  if (value.size() != 8) return std::nullopt;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= uint64_t{static_cast<unsigned char>(value[i])} << (8 * i);
  return static_cast<int64_t>(u);
}

std::shared_ptr<rocksdb::MergeOperator> NewCountAddOperator() {
  return std::make_shared<CountAdd>();
}

}  // namespace zeve::db
