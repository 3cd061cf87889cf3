// The marks a log record leaves in its block's filter: each 3-byte sequence of its lower-cased
// message, its category and its module, hashed to one bit of a fixed-size bloom filter. A
// search derives the marks its filters need and skips every block whose filter lacks one.
//
// One bit per mark and a one-multiply hash: every record's marks are made on the log route, and
// two bits with a stronger mix cost twice as much there. A query of n sequences still needs n
// bits, so its false hits fall as fast with its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeve::db {

// 64 Ki bits: a block of 4,096 records with up to about 10,000 distinct sequences keeps a false
// hit rate per sequence near one in seven, which a query of several sequences multiplies away.
inline constexpr size_t kLogBloomBytes = 8192;

// One mark: a bit position.
using LogMark = uint16_t;

// The marks of a record (repeats left in): those of its message lower-cased as the text filter
// lower-cases it, so that a query's marks are found in the blocks of the records it matches.
std::vector<LogMark> RecordMarks(std::string_view message, std::string_view category,
                                 std::string_view module);
// The marks every record matching these filters has left; empty when the filters rule no block
// out (every filter off, or a query shorter than 3 bytes alone).
std::vector<LogMark> FilterMarks(std::string_view loweredQuery, std::string_view category,
                                 std::string_view module);

// A filter with no bit set.
std::string EmptyLogBloom();
// A filter of any other size (kUnknownLogBloom for a block whose filter is missing) rules nothing
// out, and adding to it leaves it so.
inline constexpr std::string_view kUnknownLogBloom = "*";
void AddToLogBloom(std::string& bloom, std::span<const LogMark> marks);
// False only when some mark is certainly absent.
bool LogBloomMayHold(std::string_view bloom, std::span<const LogMark> marks);

}  // namespace zeve::db
