/*
 * Picks parameters out of a raw query string and turns their text into bounded numbers. QueryValue
 * splits the query before decoding, so an escaped "&" or "=" stays part of its key or value. The
 * number helpers all parse through parseDecimalInt and differ in what they do with bad text.
 */
#include "edge_api/query_params.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <charconv>

namespace zeve::edge_api {
namespace {

// Form decoding of one key or value; nullopt when an escape is broken.
std::optional<std::string> formDecode(std::string_view encoded) {
  auto checked = boost::urls::make_pct_string_view(encoded);
  if (!checked) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return checked->decode(opts);
}

}  // namespace

std::string QueryValue(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    const size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    // Advanced before the checks below, so that each continue moves on to the next pair.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;

    const size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::optional<std::string> key = formDecode(rawKey);
    // Compared after decoding, so the key "%71" matches the name "q".
    if (!key || *key != name) continue;
    std::optional<std::string> value = formDecode(rawValue);
    if (!value) continue;
    // The first readable pair wins even when its value is empty: "take=&take=20" gives "".
    return std::move(*value);
  }
  return {};
}

std::optional<int64_t> parseDecimalInt(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars accepts a minus but no plus, so the plus is removed by hand; without this check
    // "+-5" would then read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int64_t pageParam(std::string_view text) {
  std::optional<int64_t> page = parseDecimalInt(text);
  return page && *page > 0 ? *page : 1;
}

std::optional<int64_t> pageSizeParam(std::string_view text) {
  std::optional<int64_t> size = parseDecimalInt(text);
  if (!size || *size < 1 || *size > kMaxPageSize) return std::nullopt;
  return size;
}

int64_t pageOffset(int64_t page, int64_t size) {
  int64_t offset = 0;
  if (page < 1 || size < 0) return 0;
  // Page 3 of size 50 gives 100. The overflow test comes first, since offset holds the true
  // product only when it passes.
  if (__builtin_mul_overflow(page - 1, size, &offset) || offset > kMaxOffset) return kMaxOffset;
  return offset;
}

}  // namespace zeve::edge_api
