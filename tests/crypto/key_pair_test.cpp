#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <sstream>

#include "crypto/ed25519.hpp"
#include "crypto/key_pair.hpp"
#include "crypto/pem.hpp"
#include "support/temp_dir.hpp"

namespace zeve::crypto {
namespace {

using testsupport::FileMode;
using testsupport::ReadWholeFile;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// RFC 8410: the fixed DER before the 32 key bytes.
const std::string kPkcs8Prefix("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20",
                               16);
const std::string kPkixPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// PKCS#8 PEM of a freshly generated key of another algorithm, written by OpenSSL itself.
std::string ForeignKeyPem(const char* algorithm) {
  EVP_PKEY* key = std::string_view(algorithm) == "EC"
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  EXPECT_NE(key, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

class KeyPairTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  TempDir dir_;
  mode_t oldMask_ = 0;
};

TEST_F(KeyPairTest, GeneratesBothFilesWithTheirBitsAndReloadsThem) {
  std::string priv = dir_.Join("a/b/private.pem");
  std::string pub = dir_.Join("c/public.pem");
  KeyPair first;
  ASSERT_TRUE(first.loadOrGenerateKeys(priv, pub, true));

  EXPECT_EQ(FileMode(dir_.Join("a")), 0700);
  EXPECT_EQ(FileMode(dir_.Join("a/b")), 0700);
  EXPECT_EQ(FileMode(dir_.Join("c")), 0700);
  EXPECT_EQ(FileMode(priv), 0600);
  EXPECT_EQ(FileMode(pub), 0644);

  std::string privText = ReadWholeFile(priv);
  auto privBlock = DecodeFirstPEM(privText);
  ASSERT_TRUE(privBlock);
  EXPECT_EQ(privBlock->type, "PRIVATE KEY");
  ASSERT_EQ(privBlock->bytes.size(), 48u);
  EXPECT_EQ(privBlock->bytes.view().substr(0, 16), kPkcs8Prefix);
  EXPECT_EQ(Lines(privText),
            (std::vector<std::string>{"-----BEGIN PRIVATE KEY-----", Lines(privText)[1],
                                      "-----END PRIVATE KEY-----"}));
  EXPECT_EQ(Lines(privText)[1].size(), 64u);
  EXPECT_EQ(privText.back(), '\n');

  std::string pubText = ReadWholeFile(pub);
  auto pubBlock = DecodeFirstPEM(pubText);
  ASSERT_TRUE(pubBlock);
  EXPECT_EQ(pubBlock->type, "PUBLIC KEY");
  ASSERT_EQ(pubBlock->bytes.size(), 44u);
  EXPECT_EQ(pubBlock->bytes.view().substr(0, 12), kPkixPrefix);

  auto text = first.GetPublicKey();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 113u);
  EXPECT_EQ(*text, pubText);
  EXPECT_EQ(text->back(), '\n');

  KeyPair second;
  ASSERT_TRUE(second.loadOrGenerateKeys(priv, pub, true));
  EXPECT_EQ(second.GetPublicKey().value(), *text);
  EXPECT_EQ(ReadWholeFile(priv), privText);  // loading rewrites nothing
}

TEST_F(KeyPairTest, PublicKeyFileIsNeverReadNorRecreated) {
  std::string priv = dir_.Join("keys/private.pem");
  std::string pub = dir_.Join("keys/public.pem");
  KeyPair original;
  ASSERT_TRUE(original.loadOrGenerateKeys(priv, pub, true));
  std::string want = original.GetPublicKey().value();

  WriteTextFile(pub, "not a key at all");
  KeyPair withDifferentPublic;
  ASSERT_TRUE(withDifferentPublic.loadOrGenerateKeys(priv, pub, true));
  EXPECT_EQ(withDifferentPublic.GetPublicKey().value(), want);
  EXPECT_EQ(ReadWholeFile(pub), "not a key at all");

  std::filesystem::remove(pub);
  KeyPair withoutPublic;
  ASSERT_TRUE(withoutPublic.loadOrGenerateKeys(priv, pub, true));
  EXPECT_EQ(withoutPublic.GetPublicKey().value(), want);
  EXPECT_FALSE(std::filesystem::exists(pub));
}

TEST_F(KeyPairTest, MissingPrivateKeyRegeneratesAndOverwritesBoth) {
  std::string priv = dir_.Join("keys/private.pem");
  std::string pub = dir_.Join("keys/public.pem");
  KeyPair old;
  ASSERT_TRUE(old.loadOrGenerateKeys(priv, pub, true));
  std::string oldPublic = old.GetPublicKey().value();
  std::filesystem::remove(priv);
  ::chmod(pub.c_str(), 0640);  // an existing file keeps its bits when overwritten (Linux)

  KeyPair fresh;
  ASSERT_TRUE(fresh.loadOrGenerateKeys(priv, pub, true));
  std::string newPublic = fresh.GetPublicKey().value();
  EXPECT_NE(newPublic, oldPublic);
  EXPECT_EQ(ReadWholeFile(pub), newPublic);
  EXPECT_EQ(FileMode(pub), testsupport::kChmodBitsReadBack ? 0640 : 0644);
  EXPECT_EQ(FileMode(priv), 0600);
}

TEST_F(KeyPairTest, MissingKeysWithoutAutoGenerationFail) {
  KeyPair m;
  auto s = m.loadOrGenerateKeys(dir_.Join("keys/private.pem"), dir_.Join("keys/public.pem"), false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "keys not found and auto-generation is disabled");
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("keys")));
  EXPECT_FALSE(m.HasKeys());
}

TEST_F(KeyPairTest, DamagedPrivateKeyFileStopsWithoutRegenerating) {
  std::string priv = dir_.Join("private.pem");
  std::string pub = dir_.Join("public.pem");
  struct Case {
    std::string name, content, wantPrefix;
  } cases[] = {
      {"empty file", "", "failed to decode private key PEM"},
      {"no block", "hello\nworld\n", "failed to decode private key PEM"},
      {"not DER", EncodePEM("PRIVATE KEY", "definitely not DER"), "failed to parse private key: "},
      {"trailing bytes", EncodePEM("PRIVATE KEY", kPkcs8Prefix + std::string(32, '\1') + "x"),
       "failed to parse private key: "},
      {"X25519 key", ForeignKeyPem("X25519"), "private key is not an Ed25519 key (found X25519)"},
      {"P-256 key", ForeignKeyPem("EC"), "private key is not an Ed25519 key (found EC)"},
  };
  for (const auto& c : cases) {
    WriteTextFile(priv, c.content);
    KeyPair m;
    auto s = m.loadOrGenerateKeys(priv, pub, true);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().message().starts_with(c.wantPrefix))
        << c.name << ": " << s.error().message();
    EXPECT_EQ(ReadWholeFile(priv), c.content) << c.name;
    EXPECT_FALSE(std::filesystem::exists(pub)) << c.name;
    EXPECT_FALSE(m.HasKeys()) << c.name;
  }
}

TEST_F(KeyPairTest, UnreadablePrivateKeyPathIsAReadFailure) {
  // The path exists (it is a directory), so it is loaded, and the read fails.
  std::filesystem::create_directory(dir_.Join("private.pem"));
  KeyPair m;
  auto s = m.loadOrGenerateKeys(dir_.Join("private.pem"), dir_.Join("public.pem"), true);
  ASSERT_FALSE(s);
#ifdef _WIN32
  const std::string step = "open ";  // Windows refuses to open a directory as a file
#else
  const std::string step = "read ";
#endif
  EXPECT_EQ(s.error().message(),
            "failed to read private key: " + step + dir_.Join("private.pem") + ": is a directory");
}

TEST_F(KeyPairTest, SaveFailuresNameTheirStep) {
  WriteTextFile(dir_.Join("blocker"), "x");
  KeyPair m;
  auto s =
      m.loadOrGenerateKeys(dir_.Join("blocker/keys/private.pem"), dir_.Join("public.pem"), true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "failed to create key directory: mkdir " + (dir_.Join("blocker")) +
                                     ": not a directory");

  // The private key is written before the public one fails; it stays and loads next time.
  std::filesystem::create_directory(dir_.Join("public.pem"));
  KeyPair partial;
  s = partial.loadOrGenerateKeys(dir_.Join("private.pem"), dir_.Join("public.pem"), true);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to write public key: rename "))
      << s.error().message();
  // Written whole or not at all: no temporary file is left beside the keys.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  KeyPair next;
  ASSERT_TRUE(next.loadOrGenerateKeys(dir_.Join("private.pem"), dir_.Join("other.pem"), false));
  EXPECT_EQ(next.GetPublicKey().value(), partial.GetPublicKey().value());
}

TEST_F(KeyPairTest, TextBeforeTheBlockAndAnotherTypeNameStillLoad) {
  std::string priv = dir_.Join("private.pem");
  KeyPair original;
  ASSERT_TRUE(original.loadOrGenerateKeys(priv, dir_.Join("public.pem"), true));
  auto der = DecodeFirstPEM(ReadWholeFile(priv));
  ASSERT_TRUE(der);
  WriteTextFile(
      priv, "Key of test instance\nkept by ops\n" + EncodePEM("ED25519 SECRET", der->bytes.view()));

  KeyPair reloaded;
  ASSERT_TRUE(reloaded.loadOrGenerateKeys(priv, dir_.Join("public.pem"), false));
  EXPECT_EQ(reloaded.GetPublicKey().value(), original.GetPublicKey().value());
}

TEST_F(KeyPairTest, SignsAsRfc8032TestVectorOne) {
  // RFC 8032 section 7.1, TEST 1: empty message.
  std::string seed = FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  std::string pub = FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::string wantSig = FromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b");
  WriteTextFile(dir_.Join("private.pem"), EncodePEM("PRIVATE KEY", kPkcs8Prefix + seed));

  KeyPair m;
  ASSERT_TRUE(m.loadOrGenerateKeys(dir_.Join("private.pem"), dir_.Join("public.pem"), false));
  EXPECT_EQ(m.GetPublicKey().value(), EncodePEM("PUBLIC KEY", kPkixPrefix + pub));
  EXPECT_EQ(m.Sign(""), wantSig);
}

TEST_F(KeyPairTest, SignaturesAreDeterministicAndVerify) {
  KeyPair m;
  ASSERT_TRUE(m.loadOrGenerateKeys(dir_.Join("private.pem"), dir_.Join("public.pem"), true));
  std::string body = R"({"instanceId":"abc","status":"ok"})";
  std::string sig = m.Sign(body);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_EQ(m.Sign(body), sig);

  std::string publicPem = m.GetPublicKey().value();
  EXPECT_EQ(VerifyEd25519(publicPem, body, sig).value(), true);
  EXPECT_EQ(VerifyEd25519(publicPem, body + " ", sig).value(), false);
  std::string flipped = sig;
  flipped[10] ^= 1;
  EXPECT_EQ(VerifyEd25519(publicPem, body, flipped).value(), false);
  EXPECT_EQ(VerifyEd25519(publicPem, body, sig.substr(0, 63)).value(), false);

  KeyPair other;
  ASSERT_TRUE(
      other.loadOrGenerateKeys(dir_.Join("o/private.pem"), dir_.Join("o/public.pem"), true));
  EXPECT_EQ(VerifyEd25519(other.GetPublicKey().value(), body, sig).value(), false);
}

TEST(VerifyEd25519, RefusesKeysItCannotUse) {
  EXPECT_FALSE(VerifyEd25519("", "m", std::string(64, '\0')));
  EXPECT_FALSE(VerifyEd25519(EncodePEM("PUBLIC KEY", "junk"), "m", std::string(64, '\0')));

  EVP_PKEY* x = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  ASSERT_NE(x, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PUBKEY(bio, x), 1);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(x);
  auto r = VerifyEd25519(pem, "m", std::string(64, '\0'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to parse public key: not an Ed25519 public key");
}

TEST(KeyPair, WithoutKeysNothingIsSigned) {
  KeyPair m;
  EXPECT_EQ(m.Sign("x"), "");
  EXPECT_FALSE(m.GetPublicKey());
}

TEST(KeyPair, MovingLeavesNoKeyBehind) {
  TempDir dir;
  KeyPair a;
  ASSERT_TRUE(a.loadOrGenerateKeys(dir.Join("private.pem"), dir.Join("public.pem"), true));
  std::string sig = a.Sign("x");
  KeyPair b(std::move(a));
  EXPECT_EQ(b.Sign("x"), sig);
  EXPECT_FALSE(a.HasKeys());  // NOLINT(bugprone-use-after-move): checking the wipe
  EXPECT_EQ(a.Sign("x"), "");
}

TEST(HexEncode, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(HexEncode(""), "");
}

}  // namespace
}  // namespace zeve::crypto
