#include "crypto/pem.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zeve::crypto {
namespace {

TEST(Pem, EncodesLinesOfSixtyFourCharacters) {
  std::string der(100, '\x5a');  // 136 base64 characters: lines of 64, 64 and 8
  std::string pem = EncodePEM("TEST BLOCK", der);
  std::istringstream in(pem);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "-----BEGIN TEST BLOCK-----");
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[2].size(), 64u);
  EXPECT_EQ(lines[3], "WlpaWg==");
  EXPECT_EQ(lines[4], "-----END TEST BLOCK-----");
  EXPECT_EQ(pem.back(), '\n');

  auto block = DecodeFirstPEM(pem);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->type, "TEST BLOCK");
  EXPECT_EQ(block->bytes.view(), der);
}

TEST(Pem, EmptyBodyHasNoBodyLine) {
  EXPECT_EQ(EncodePEM("X", ""), "-----BEGIN X-----\n-----END X-----\n");
}

TEST(Pem, Base64DecodingIsStrictAboutPadding) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QU\r\nJD\n", "ABC"},
      {" Q U J D ", "ABC"},
      {"QQ=", std::nullopt},       // not a multiple of four
      {"Q===", std::nullopt},      // three padding characters
      {"QQ=A", std::nullopt},      // symbol after padding
      {"QQ==QUJD", std::nullopt},  // padding before the end
      {"QU*D", std::nullopt},      // outside the alphabet
      {"QUJD-", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DecodeBase64(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(got->view(), *c.want) << c.in;
    }
  }
}

TEST(Pem, FindsTheFirstWellFormedBlock) {
  const std::string body = "QUJD";  // "ABC"
  struct Case {
    std::string name, text;
    std::optional<std::string> type;  // nullopt: no block found
  } cases[] = {
      {"plain", "-----BEGIN A-----\n" + body + "\n-----END A-----\n", "A"},
      {"text before", "some notes\nmore\n-----BEGIN A-----\n" + body + "\n-----END A-----\n", "A"},
      {"no final line feed", "-----BEGIN A-----\n" + body + "\n-----END A-----", "A"},
      {"crlf", "-----BEGIN A-----\r\n" + body + "\r\n-----END A-----\r\n", "A"},
      {"headers", "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\n\n" + body + "\n-----END A-----\n",
       "A"},
      {"first of two",
       "-----BEGIN A-----\n" + body + "\n-----END A-----\n-----BEGIN B-----\n" + body +
           "\n-----END B-----\n",
       "A"},
      {"broken first then good",
       "-----BEGIN A-----\n!!!!\n-----END A-----\n-----BEGIN B-----\n" + body +
           "\n-----END B-----\n",
       "B"},
      {"end of another type", "-----BEGIN A-----\n" + body + "\n-----END B-----\n", std::nullopt},
      {"no end line", "-----BEGIN A-----\n" + body + "\n", std::nullopt},
      {"garbage after end", "-----BEGIN A-----\n" + body + "\n-----END A----- x\n", std::nullopt},
      {"begin not at line start", "x-----BEGIN A-----\n" + body + "\n-----END A-----\n",
       std::nullopt},
      {"empty", "", std::nullopt},
      {"no block", "just some text\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto block = DecodeFirstPEM(c.text);
    ASSERT_EQ(block.has_value(), c.type.has_value()) << c.name;
    if (block) {
      EXPECT_EQ(block->type, *c.type) << c.name;
      EXPECT_EQ(block->bytes.view(), "ABC") << c.name;
    }
  }
}

}  // namespace
}  // namespace zeve::crypto
