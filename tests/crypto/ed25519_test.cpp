/*
 * Checks that a PEM text yields the raw bytes of an Ed25519 public key, or an error that tells
 * unusable PEM from a key of another type. Keys are generated per test, so accepted input is
 * compared with the raw bytes of the key that produced it. Refused input is matched against two
 * fixed messages, with one case left open.
 */
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include "autoupdate/test_support.hpp"

namespace zeve::crypto {
namespace {

using autoupdate::testing::TestKey;

// Swaps the label in the first BEGIN and the first END line and leaves the encoded body alone, so
// "BEGIN PUBLIC KEY" becomes "BEGIN RELEASE KEY". The text must contain a "PUBLIC KEY" block.
std::string relabel(std::string pem, const std::string& label) {
  for (const std::string marker : {"BEGIN ", "END "}) {
    size_t at = pem.find(marker + "PUBLIC KEY");
    pem.replace(at + marker.size(), std::string("PUBLIC KEY").size(), label);
  }
  return pem;
}

TEST(ParseEd25519PublicKey, AcceptsEd25519KeyInFirstBlockWhateverItsLabel) {
  TestKey key;
  // A second, different key, so that reading the wrong one of two blocks gives other bytes and
  // fails.
  TestKey other;
  const std::string pem = key.publicPem();
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"plain", pem},
      {"text around the block", "release key follows\n" + pem + "trailing words\n"},
      {"other label", relabel(pem, "RELEASE KEY")},
      {"first of two blocks", pem + other.publicPem()},
  };
  for (const auto& c : cases) {
    auto parsed = ParseEd25519PublicKey(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, key.raw()) << c.name;
  }
}

TEST(ParseEd25519PublicKey, RefusesWhatIsNotAnEd25519PublicKey) {
  // Both keys are well formed and correctly armoured; only their algorithm is wrong, which must
  // give the type error and not the PEM one.
  TestKey ec = TestKey::EcP256();
  TestKey x25519 = TestKey::X25519();
  // Sound PEM armour around bytes that are no SubjectPublicKeyInfo.
  const std::string brokenDer = "-----BEGIN PUBLIC KEY-----\nAAECAwQF\n-----END PUBLIC KEY-----\n";

  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: any parser error other than the two fixed ones
  } cases[] = {
      {"empty", "", "invalid PEM public key"},
      {"not PEM", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA", "invalid PEM public key"},
      {"begin without end", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n",
       "invalid PEM public key"},
      {"EC P-256 key", ec.publicPem(), "not an Ed25519 public key"},
      {"X25519 key", x25519.publicPem(), "not an Ed25519 public key"},
      {"broken DER", brokenDer, ""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseEd25519PublicKey(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    // Here the decoder supplies the wording, so the test asks only for a non-empty message that
    // differs from both fixed ones.
    if (c.error.empty()) {
      EXPECT_NE(parsed.error().message(), "invalid PEM public key") << c.name;
      EXPECT_NE(parsed.error().message(), "not an Ed25519 public key") << c.name;
      EXPECT_FALSE(parsed.error().message().empty()) << c.name;
    } else {
      EXPECT_EQ(parsed.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace zeve::crypto
