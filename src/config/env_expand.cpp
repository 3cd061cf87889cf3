#include "config/env_expand.hpp"

#include <cstdlib>

namespace zeve::config {
namespace {

bool isSpecialName(char c) {
  switch (c) {
    case '*':
    case '#':
    case '$':
    case '@':
    case '!':
    case '?':
    case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads the reference that follows a "$" (rest is non-empty). Gives the variable name and how
// many characters after the "$" the reference spans. An empty name with a non-zero span is a
// malformed reference that is dropped; an empty name with span 0 is no reference at all.
struct Reference {
  std::string_view name;
  size_t span;
};

Reference readReference(std::string_view rest) {
  if (rest[0] == '{') {
    size_t close = rest.find('}', 1);
    if (close == std::string_view::npos) return {{}, 1};  // unclosed: drop "${"
    if (close == 1) return {{}, 2};                       // "${}": drop all three
    return {rest.substr(1, close - 1), close + 1};
  }
  if (isSpecialName(rest[0])) return {rest.substr(0, 1), 1};
  size_t n = 0;
  while (n < rest.size() && isNameChar(rest[n])) ++n;
  return {rest.substr(0, n), n};
}

}  // namespace

std::string ExpandEnv(std::string_view text, const EnvLookup& lookup) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text[copied, i) is still to be copied verbatim
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 == text.size()) continue;
    out.append(text.substr(copied, i - copied));
    Reference ref = readReference(text.substr(i + 1));
    if (!ref.name.empty()) {
      out.append(lookup(ref.name));
    } else if (ref.span == 0) {
      out.push_back('$');
    }
    i += ref.span;
    copied = i + 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string ExpandEnv(std::string_view text) {
  return ExpandEnv(text, [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
  });
}

}  // namespace zeve::config
