#include "db/internal/log_marks.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace zeve::db {
namespace {

// Fibonacci hashing: the top 16 bits of the sequence times 2^32 / phi. Sequences are 24 bits, so
// one 32-bit multiply spreads them over the filter.
LogMark sequenceMark(uint32_t sequence) {
  return static_cast<LogMark>((sequence * 0x9E3779B1u) >> 16);
}

// A whole text (category or module), with a tag that keeps the two apart from each other and
// from the sequences.
LogMark textMark(char tag, std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ull ^ static_cast<unsigned char>(tag);
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<LogMark>(h >> 48);
}

// The marks of text's sequences, each byte first mapped by map. Each step is independent of the
// last, so that the compiler may do several at once.
template <typename ByteMap>
void addSequencesMapped(std::vector<LogMark>& marks, std::string_view text, ByteMap map) {
  if (text.size() < 3) return;
  const size_t first = marks.size();
  const size_t n = text.size() - 2;
  marks.resize(first + n);
  LogMark* out = marks.data() + first;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < n; ++i) {
    out[i] = sequenceMark(map(in[i]) | map(in[i + 1]) << 8 | map(in[i + 2]) << 16);
  }
}

void addSequences(std::vector<LogMark>& marks, std::string_view text) {
  addSequencesMapped(marks, text, [](unsigned char c) -> uint32_t { return c; });
}

// The sequences of an ASCII text lower-cased, without making the lower-cased copy: the marks of
// every record are made on the log route, and the copy cost as much as the marks.
void addAsciiSequencesLowered(std::vector<LogMark>& marks, std::string_view text) {
  addSequencesMapped(marks, text, [](unsigned char c) -> uint32_t {
    return uint32_t{c} - 'A' < 26u ? c + 32u : c;
  });
}

void sortUnique(std::vector<LogMark>& marks) {
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
}

bool bitSet(std::string_view bloom, uint32_t bit) {
  return (static_cast<unsigned char>(bloom[bit >> 3]) >> (bit & 7)) & 1;
}

}  // namespace

std::vector<LogMark> RecordMarks(std::string_view message, std::string_view category,
                                 std::string_view module) {
  std::vector<LogMark> marks;
  marks.reserve(message.size() + 2);
  if (text::IsAscii(message)) {
    addAsciiSequencesLowered(marks, message);
  } else {
    addSequences(marks, text::ToLower(message));
  }
  marks.push_back(textMark('c', category));
  marks.push_back(textMark('m', module));
  // Repeats are left in: setting a bit twice costs less than sorting them out.
  return marks;
}

std::vector<LogMark> FilterMarks(std::string_view loweredQuery, std::string_view category,
                                 std::string_view module) {
  std::vector<LogMark> marks;
  addSequences(marks, loweredQuery);
  if (!category.empty()) marks.push_back(textMark('c', category));
  if (!module.empty()) marks.push_back(textMark('m', module));
  sortUnique(marks);
  return marks;
}

std::string EmptyLogBloom() { return std::string(kLogBloomBytes, '\0'); }

void AddToLogBloom(std::string& bloom, std::span<const LogMark> marks) {
  if (bloom.size() != kLogBloomBytes) return;  // a filter that rules nothing out stays so
  auto* bits = reinterpret_cast<unsigned char*>(bloom.data());
  for (LogMark bit : marks) bits[bit >> 3] |= static_cast<unsigned char>(1u << (bit & 7));
}

bool LogBloomMayHold(std::string_view bloom, std::span<const LogMark> marks) {
  if (bloom.size() != kLogBloomBytes) return true;
  for (LogMark m : marks) {
    if (!bitSet(bloom, m)) return false;
  }
  return true;
}

}  // namespace zeve::db
