// The node's manual page, zeve(1), in roff: its options written from the command-line table,
// around a fixed description of what the node is, its files and its exit statuses.
#pragma once

#include <string>
#include <string_view>

#include "cli/flags.hpp"

namespace zeve::cli {

// version: the node's version; date: the page's date as "YYYY-MM-DD".
std::string ManPage(const FlagSet& flags, std::string_view version, std::string_view date);

}  // namespace zeve::cli
