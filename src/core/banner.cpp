#include "core/banner.hpp"

namespace zeve::core {
namespace {

constexpr std::string_view kRule = "════════════════════════════════════════";  // 40 columns

// text followed by blanks up to width columns (texts here are ASCII: one byte, one column).
std::string padRight(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

std::string Banner(std::string_view version) {
  std::string out;
  out += "╔" + std::string(kRule) + "╗\n";
  out += "║" + padRight("  Vemko Zeve SDK", 40) + "║\n";
  out += "║  Version: " + padRight(version, 28) + " ║\n";
  out += "║  Status: Starting...                   ║\n";
  out += "╚" + std::string(kRule) + "╝\n";
  out += "\n";
  return out;
}

}  // namespace zeve::core
