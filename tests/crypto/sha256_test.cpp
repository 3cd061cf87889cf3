// The SHA-256 texts: hexadecimal digests of known inputs.
#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

namespace zeve::crypto {
namespace {

TEST(Sha256Hex, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"caf\xc3\xa9", "850f7dc43910ff890f8879c0ed26fe697c93a067ad93a7d50f466a7028a9bf4e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.in), c.want) << c.in;
    std::string appended = "x";
    ASSERT_TRUE(AppendSha256Hex(appended, c.in));
    EXPECT_EQ(appended, "x" + c.want) << c.in;
  }
}

}  // namespace
}  // namespace zeve::crypto
