// Writes the node's manual page, zeve(1), to standard output, from the same command-line table
// the node parses with. The packaging script installs it:
//   zeve-manpage YYYY-MM-DD > zeve.1
#include <cstdio>
#include <string>

#include "cli/man_page.hpp"
#include "cli/node_flags.hpp"
#include "util/build_info.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zeve-manpage YYYY-MM-DD\n", stderr);
    return 2;
  }
  zeve::cli::NodeOptions options;
  zeve::cli::FlagSet flags("zeve");
  zeve::cli::DefineNodeFlags(flags, options);
  const std::string page = zeve::cli::ManPage(flags, zeve::build::Version, argv[1]);
  std::fwrite(page.data(), 1, page.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
