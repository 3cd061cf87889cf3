#include "config/env_expand.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/scoped_env.hpp"

namespace zeve::config {
namespace {

// Variables visible to the table; every other name is unset.
const std::map<std::string, std::string, std::less<>> kVars = {
    {"NAME", "value"}, {"HOME_DIR", "/home/z"}, {"_x1", "under"}, {"A B.c", "odd"}, {"*", "star"},
    {"#", "hash"},     {"!", "bang"},           {"?", "quest"},   {"-", "dash"},    {"@", "at"},
    {"1", "one"},      {"REF", "$NAME"},
};

std::string lookup(std::string_view name) {
  auto it = kVars.find(name);
  return it == kVars.end() ? std::string() : it->second;
}

struct Case {
  const char* in;
  const char* want;
};

class ExpandTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExpandTable, ExpandsInOnePass) {
  EXPECT_EQ(ExpandEnv(GetParam().in, lookup), GetParam().want) << "input: " << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExpandTable,
    ::testing::Values(
        // "{" NAME "}": any characters up to the first "}".
        Case{"a ${NAME} b", "a value b"}, Case{"${A B.c}", "odd"}, Case{"${NAME}}", "value}"},
        Case{"${UNSET}|", "|"},
        // A run of letters, digits and "_" starting with a letter or "_".
        Case{"$NAME/x", "value/x"}, Case{"$HOME_DIR.yaml", "/home/z.yaml"}, Case{"$_x1-", "under-"},
        Case{"$NAMEX", ""}, Case{"$UNSET_VAR end", " end"},
        // One-character special names and single digits.
        Case{"$*", "star"}, Case{"$#", "hash"}, Case{"$!", "bang"}, Case{"$?", "quest"},
        Case{"$-", "dash"}, Case{"$@", "at"}, Case{"$1", "one"}, Case{"$12", "one2"},
        Case{"$9", ""}, Case{"$$", ""}, Case{"$$NAME", "NAME"},
        // "${}" is removed whole.
        Case{"a${}b", "ab"},
        // "${" without a closing brace: the two characters go, the rest stays.
        Case{"a${NAME", "aNAME"}, Case{"x: ${", "x: "},
        // Any other character after "$": the "$" stays.
        Case{"cost $ 5", "cost $ 5"}, Case{"$/path", "$/path"}, Case{"$.", "$."},
        Case{"end$\nnext", "end$\nnext"}, Case{"\xc3\xa9$\xc3\xa9", "\xc3\xa9$\xc3\xa9"},
        // A "$" as the very last character stays.
        Case{"tail$", "tail$"}, Case{"$", "$"},
        // Replaced values are not expanded again.
        Case{"$REF", "$NAME"}, Case{"${REF}${NAME}", "$NAMEvalue"},
        // No reference at all.
        Case{"", ""}, Case{"plain text", "plain text"}));

TEST(ExpandEnv, ReadsTheProcessEnvironment) {
  testsupport::ScopedEnv env;
  env.Set("ZEVE_TEST_EXPAND", "from-env").Unset("ZEVE_TEST_UNSET");
  EXPECT_EQ(ExpandEnv("code: ${ZEVE_TEST_EXPAND} $ZEVE_TEST_UNSET."), "code: from-env .");
}

}  // namespace
}  // namespace zeve::config
