#include "logs/call_site.hpp"

namespace zeve::logs {
namespace {

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// +1 for an opening bracket of any kind, -1 for a closing one, else 0.
int bracketStep(char c) {
  if (c == '(' || c == '<' || c == '[' || c == '{') return 1;
  if (c == ')' || c == '>' || c == ']' || c == '}') return -1;
  return 0;
}

// Start of the "operator" keyword at nesting depth 0, or npos.
size_t findOperatorKeyword(std::string_view s) {
  constexpr std::string_view kOperator = "operator";
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (int step = bracketStep(c); step != 0) {
      depth += step;
    } else if (depth == 0 && s.compare(i, kOperator.size(), kOperator) == 0 &&
               (i == 0 || !isIdentifierChar(s[i - 1])) &&
               (i + kOperator.size() == s.size() || !isIdentifierChar(s[i + kOperator.size()]))) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Removes the trailing parameter list "(...)" when the text ends with one.
std::string_view dropParameters(std::string_view s) {
  if (s.empty() || s.back() != ')') return s;
  int depth = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == ')') {
      ++depth;
    } else if (s[i] == '(' && --depth == 0) {
      return s.substr(0, i);
    }
  }
  return s;
}

// Removes trailing " const", " volatile", " noexcept", "&" and "&&" qualifiers.
std::string_view dropQualifiers(std::string_view s) {
  while (true) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '&')) s.remove_suffix(1);
    bool dropped = false;
    for (std::string_view q : {"const", "volatile", "noexcept"}) {
      if (s.size() > q.size() && s.ends_with(q) && s[s.size() - q.size() - 1] == ' ') {
        s.remove_suffix(q.size());
        dropped = true;
      }
    }
    if (!dropped) return s;
  }
}

}  // namespace

std::string CallSiteFile(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  constexpr std::string_view kRoot = "/sdk/";
  if (size_t at = p.find(kRoot); at != std::string::npos) return p.substr(at + kRoot.size());
  if (size_t slash = p.rfind('/'); slash != std::string::npos) return p.substr(slash + 1);
  return p;
}

std::string SimpleFunctionName(std::string_view s) {
  // Template arguments of the signature: " [with T = int]" at the end.
  if (size_t with = s.find(" [with "); with != std::string_view::npos) s = s.substr(0, with);

  // A lambda: "...::<lambda(int)>".
  if (!s.empty() && s.back() == '>') {
    if (size_t at = s.rfind("::<lambda"); at != std::string_view::npos) return "<lambda>";
    if (s.starts_with("<lambda")) return "<lambda>";
  }

  s = dropParameters(dropQualifiers(s));

  if (size_t op = findOperatorKeyword(s); op != std::string_view::npos) {
    return std::string(s.substr(op));
  }

  // Skip the return type (text before the last blank outside brackets), then the qualification
  // (text up to the last "::" outside brackets).
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (int step = bracketStep(c); step != 0) {
      depth += step;
    } else if (depth == 0 && c == ' ') {
      start = i + 1;
    } else if (depth == 0 && c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  std::string_view name = s.substr(start);
  // Explicit template arguments of the function itself: "f<int>".
  if (size_t angle = name.find('<'); angle != std::string_view::npos && angle > 0) {
    name = name.substr(0, angle);
  }
  return std::string(name);
}

}  // namespace zeve::logs
