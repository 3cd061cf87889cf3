/*
 * Checks the command-line option parser by feeding it argument lists and comparing the outcome,
 * the error text, the bound variables and the leftover arguments. The caller owns the variables:
 * each option is registered with a pointer to one, and its starting value stands until Parse
 * replaces it. Options have to be registered before Parse, and Rest() is read after it. A second
 * test compares the usage text as a whole.
 */
#include "cli/flags.hpp"

#include <gtest/gtest.h>

namespace zeve::cli {
namespace {

// The version, config and rest values are compared only in rows that expect kOk; in the others
// they are fillers. The error is compared in every row and is empty for help as well as for
// success.
struct Case {
  std::vector<std::string> args;
  FlagSet::Outcome outcome;
  bool version;
  std::string config;
  std::vector<std::string> rest;
  std::string error;
};

TEST(FlagSet, ParsesTheOptionSyntax) {
  using O = FlagSet::Outcome;
  // When an option is repeated the last value wins, so T followed by 0 gives false. A value is
  // split off at the first "=", which leaves "a=b.yaml" whole. A string option takes the next
  // argument even if it looks like an option. "--" ends the options and is dropped, while a lone
  // "-" ends them and stays in the rest.
  const Case cases[] = {
      {{}, O::kOk, false, "config.yaml", {}, ""},
      {{"-version"}, O::kOk, true, "config.yaml", {}, ""},
      {{"--version=false"}, O::kOk, false, "config.yaml", {}, ""},
      {{"-version=T", "-version=0"}, O::kOk, false, "config.yaml", {}, ""},
      // A boolean alone never takes the next argument; that ends the options.
      {{"-version", "false", "--config", "x"},
       O::kOk,
       true,
       "config.yaml",
       {"false", "--config", "x"},
       ""},
      {{"--config", "a.yaml"}, O::kOk, false, "a.yaml", {}, ""},
      {{"-config=a=b.yaml"}, O::kOk, false, "a=b.yaml", {}, ""},
      {{"--config="}, O::kOk, false, "", {}, ""},
      {{"--config", "-version"}, O::kOk, false, "-version", {}, ""},
      {{"-config", "a", "-config", "b"}, O::kOk, false, "b", {}, ""},
      {{"run", "-version"}, O::kOk, false, "config.yaml", {"run", "-version"}, ""},
      {{"-", "-version"}, O::kOk, false, "config.yaml", {"-", "-version"}, ""},
      {{"--", "-version"}, O::kOk, false, "config.yaml", {"-version"}, ""},
      {{"-h"}, O::kHelp, false, "config.yaml", {}, ""},
      {{"--help"}, O::kHelp, false, "config.yaml", {}, ""},
      {{"--port", "8080"},
       O::kError,
       false,
       "config.yaml",
       {},
       "flag provided but not defined: -port"},
      {{"--config"}, O::kError, false, "config.yaml", {}, "flag needs an argument: -config"},
      {{"-version=maybe"},
       O::kError,
       false,
       "config.yaml",
       {},
       "invalid boolean value \"maybe\" for -version: parse error"},
      {{"---version"}, O::kError, false, "config.yaml", {}, "bad flag syntax: ---version"},
      {{"-=x"}, O::kError, false, "config.yaml", {}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // New variables and a new FlagSet for each row, so no value carries over from the row before.
    bool version = false;
    bool gen = false;
    std::string config = "config.yaml";
    FlagSet flags("zeve");
    flags.Bool("version", &version, "Print version and exit");
    flags.String("config", &config, "Path to configuration file");
    flags.Bool("gen-config", &gen, "Generate default configuration file");
    auto parsed = flags.Parse(c.args);
    EXPECT_EQ(parsed.outcome, c.outcome);
    EXPECT_EQ(parsed.error, c.error);
    // What a help request or an error leaves in the variables is not pinned down here.
    if (c.outcome != O::kOk) continue;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(config, c.config);
    EXPECT_EQ(flags.Rest(), c.rest);
  }
}

TEST(FlagSet, UsageListsOptionsWithHelpAndDefaults) {
  bool version = false;
  bool gen = false;
  std::string config = "config.yaml";
  FlagSet flags("zeve");
  flags.Bool("version", &version, "Print version and exit");
  flags.String("config", &config, "Path to configuration file");
  flags.Bool("gen-config", &gen, "Generate default configuration file");
  // Registered as version, config, gen-config but listed by name. The string option shows its type
  // and quoted default; the booleans, being false, show no default.
  EXPECT_EQ(flags.Usage(),
            "Usage of zeve:\n"
            "  -config string\n"
            "        Path to configuration file (default \"config.yaml\")\n"
            "  -gen-config\n"
            "        Generate default configuration file\n"
            "  -version\n"
            "        Print version and exit\n");
}

}  // namespace
}  // namespace zeve::cli
