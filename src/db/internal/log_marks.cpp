#include "db/internal/log_marks.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace zeve::db {
namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

LogMark markOf(uint64_t h) {
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<LogMark>(h);
}

LogMark sequenceMark(unsigned char a, unsigned char b, unsigned char c) {
  return markOf((uint64_t{a} | uint64_t{b} << 8 | uint64_t{c} << 16 | uint64_t{1} << 24) *
                kGolden);
}

// A whole text (category or module), with a tag that keeps the two apart from each other and
// from the sequences.
LogMark textMark(char tag, std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ull ^ static_cast<unsigned char>(tag);
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return markOf(h * kGolden + 2);
}

void addSequences(std::vector<LogMark>& marks, std::string_view text) {
  if (text.size() < 3) return;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    marks.push_back(sequenceMark(static_cast<unsigned char>(text[i]),
                                 static_cast<unsigned char>(text[i + 1]),
                                 static_cast<unsigned char>(text[i + 2])));
  }
}

// The sequences of an ASCII text lower-cased, without making the lower-cased copy: the marks of
// every record are made on the log route, and the copy cost as much as the marks.
void addAsciiSequencesLowered(std::vector<LogMark>& marks, std::string_view text) {
  if (text.size() < 3) return;
  const size_t first = marks.size();
  marks.resize(first + text.size() - 2);
  LogMark* out = marks.data() + first;
  auto a = static_cast<unsigned char>(text::LowerAscii(text[0]));
  auto b = static_cast<unsigned char>(text::LowerAscii(text[1]));
  for (size_t i = 2; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text::LowerAscii(text[i]));
    *out++ = sequenceMark(a, b, c);
    a = b;
    b = c;
  }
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
  for (LogMark m : marks) {
    for (uint32_t bit : {m & 0xFFFFu, m >> 16}) {
      bloom[bit >> 3] = static_cast<char>(static_cast<unsigned char>(bloom[bit >> 3]) |
                                          (1u << (bit & 7)));
    }
  }
}

bool LogBloomMayHold(std::string_view bloom, std::span<const LogMark> marks) {
  if (bloom.size() != kLogBloomBytes) return true;
  for (LogMark m : marks) {
    if (!bitSet(bloom, m & 0xFFFFu) || !bitSet(bloom, m >> 16)) return false;
  }
  return true;
}

}  // namespace zeve::db
