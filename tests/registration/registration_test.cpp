// Registration against a fake backend on a loopback port: what is sent, and what each reply
// leaves behind in the configuration and the instance state file.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/instance_state.hpp"
#include "registration/registrar.hpp"
#include "support/fake_backend.hpp"
#include "support/link_support.hpp"
#include "support/temp_dir.hpp"
#include "util/json_writer.hpp"

namespace zeve::linktest {
namespace {

using testsupport::PathExists;
using testsupport::ReadTextFile;
using testsupport::TempDir;

// Each test loads a configuration aimed at a fake backend, queues the reply it wants and calls
// EnsureRegistered. It then checks what the backend recorded, what the configuration object now
// holds, and whether the state file exists under the temporary directory. Replies must be queued
// before the call, because registration runs to its end inside EnsureRegistered. The reply cases
// share one parameterised body, so an accepted and a refused reply go through the same final
// checks on the identity.
constexpr const char* kRegisterPath = "/v1/zeve/register";

// The platform this build reports: the target it was built for.
#ifdef _WIN32
const std::string kPlatform = "windows-amd64";
#elif defined(__aarch64__)
const std::string kPlatform = "linux-arm64";
#else
const std::string kPlatform = "linux-amd64";
#endif

class Registration : public ::testing::Test {
 protected:
  // Fills keys_ as well as returning the configuration, so a test calls it before passing keys_ to
  // EnsureRegistered. The callers give extra as YAML lines with their own four-space indent and
  // closing newline, for example "    id: inst-9\n".
  config::Config load(const std::string& extra = "") {
    auto cfg = LoadTestConfig(dir_, backend_.BaseURL(), extra);
    LoadKeys(keys_, cfg);
    return cfg;
  }
  std::string statePath() const { return dir_.Join("data/instance.json"); }

  // GoogleTest builds a new fixture for each test, so no state file or recorded call carries over
  // from another one. Being declared first, the directory is also destroyed last, after the
  // backend and the keys.
  TempDir dir_;
  FakeBackend backend_;
  crypto::KeyPair keys_;
};

TEST_F(Registration, SendsTheRequestBodyByteForByte) {
  // The name holds angle brackets and the URL ends in a space on purpose: the first must arrive
  // escaped, the second unchanged.
  auto cfg =
      load("    name: edge <1>\n    zeve_url: \"https://edge.example/ \"\n    zeve_port: 9443\n");
  backend_.Queue({201, R"({"instance":{"id":"inst-1"},"apiToken":"tok-1"})"});
  ASSERT_TRUE(registration::EnsureRegistered(cfg, keys_));

  auto calls = backend_.CallsTo(kRegisterPath);
  ASSERT_EQ(calls.size(), 1u);
  auto pem = keys_.GetPublicKey();
  ASSERT_TRUE(pem);
  std::string pemJson;
  // The PEM text spans several lines, so it needs JSON escaping before it can stand in the
  // expected body. AppendString also writes the surrounding quotes, which is why none are added
  // below.
  json::AppendString(pemJson, *pem);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].contentType, "application/json");
  EXPECT_EQ(calls[0].signature, "");
  EXPECT_EQ(calls[0].zeveToken, "");
  EXPECT_EQ(calls[0].body, R"({"registrationCode":"code-1","publicKey":)" + pemJson +
                               R"(,"instanceName":"edge \u003c1\u003e","version":"1.0.0",)"
                               R"("platform":")" +
                               kPlatform +
                               R"(","zeveUrl":"https://edge.example/ ","zevePort":9443})");
}

TEST_F(Registration, LeavesOutEmptyMembersButNeverTheRegistrationCode) {
  auto cfg = load();
  // The fields are emptied after loading, so whatever values load gave them play no part.
  cfg.Instance.Name.clear();
  cfg.Instance.ZeveURL.clear();
  cfg.Instance.ZevePort = 0;
  cfg.Instance.RegistrationCode.clear();
  backend_.Queue({200, R"({"instance":{"id":"inst-1"},"apiToken":"tok-1"})"});
  ASSERT_TRUE(registration::EnsureRegistered(cfg, keys_));

  auto calls = backend_.CallsTo(kRegisterPath);
  ASSERT_EQ(calls.size(), 1u);
  const std::string& body = calls[0].body;
  EXPECT_EQ(body.rfind(R"({"registrationCode":"","publicKey":")", 0), 0u) << body;
  // The closing brace straight after the platform shows that no port or URL member follows it: on
  // linux-amd64 the text ends with "platform":"linux-amd64"}.
  EXPECT_NE(body.find(R"(,"version":"1.0.0","platform":")" + kPlatform + R"("})"),
            std::string::npos)
      << body;
  for (const char* absent : {"instanceName", "zeveUrl", "zevePort", "storageCapacityMb"}) {
    EXPECT_EQ(body.find(absent), std::string::npos) << absent;
  }
}

// Each reply and what it leaves: an error text (empty: success) and the saved identity.
struct ReplyCase {
  // Becomes the last part of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  int status;
  const char* body;
  const char* error;  // prefix of the error message; empty: success
  const char* id;     // Instance.Id afterwards
  const char* token;  // edge token afterwards
};

// Adds GetParam to the plain fixture, so the TEST_F cases can go on using Registration without a
// parameter.
class RegistrationReplies : public Registration, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RegistrationReplies, KeepOrRefuseTheIdentity) {
  const ReplyCase& c = GetParam();
  auto cfg = load();
  backend_.Queue({c.status, c.body});
  auto s = registration::EnsureRegistered(cfg, keys_);

  if (std::string(c.error).empty()) {
    ASSERT_TRUE(s) << s.error().message();
    auto text = ReadTextFile(statePath());
    ASSERT_TRUE(text);
    // Parsing the file, and not only looking at cfg, shows that the identity reached the disk as
    // well as memory.
    auto state = config::ParseInstanceState(*text);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Id, c.id);
    EXPECT_EQ(state->ApiToken, c.token);
    EXPECT_EQ(state->PrevApiToken, "");
    EXPECT_FALSE(state->RegisteredAt.IsZero());
  } else {
    ASSERT_FALSE(s);
    // rfind from position 0 is a prefix test. It leaves the decoder's own detail after "failed to
    // decode registration response: " open.
    EXPECT_EQ(s.error().message().rfind(c.error, 0), 0u) << s.error().message();
    EXPECT_FALSE(PathExists(statePath()));
  }
  // Runs for both outcomes. A refused reply's row has an empty id and token, so these lines then
  // show that the configuration gained no identity.
  EXPECT_EQ(cfg.Instance.Id, c.id);
  EXPECT_EQ(cfg.Instance.ApiToken(), c.token);
  EXPECT_EQ(cfg.Instance.PrevApiToken(), "");
}

// The accepted rows also cover leniency: an unknown member, member names in another case and text
// after the object all pass, and spaces inside the values are kept.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RegistrationReplies,
    ::testing::Values(
        ReplyCase{"Created", 201, R"({"instance":{"id":"inst-1"},"apiToken":"tok-1","x":1})", "",
                  "inst-1", "tok-1"},
        ReplyCase{"ValuesTakenUntrimmed", 200,
                  R"({"INSTANCE":{"Id":" inst-2 "},"apitoken":" t "} trailing)", "", " inst-2 ",
                  " t "},
        ReplyCase{"Conflict", 409, R"({"instance":{"id":"inst-1"},"apiToken":"tok-1"})",
                  "registration failed: status 409", "", ""},
        ReplyCase{"Redirect", 302, "", "registration failed: status 302", "", ""},
        ReplyCase{"EmptyToken", 200, R"({"instance":{"id":"inst-1"},"apiToken":""})",
                  "registration incomplete: missing instance id or token", "", ""},
        ReplyCase{"NoInstance", 200, R"({"apiToken":"tok-1"})",
                  "registration incomplete: missing instance id or token", "", ""},
        ReplyCase{"NullBody", 200, "null", "registration incomplete: missing instance id or token",
                  "", ""},
        ReplyCase{"NotJson", 200, "<html>", "failed to decode registration response: ", "", ""},
        ReplyCase{"WrongType", 200, R"({"instance":{"id":7},"apiToken":"tok-1"})",
                  "failed to decode registration response: ", "", ""},
        ReplyCase{"InstanceNotObject", 200, R"({"instance":"inst-1","apiToken":"tok-1"})",
                  "failed to decode registration response: ", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registration, StoredIdAndTokenSkipTheCall) {
  auto cfg = load("    id: inst-9\n");
  // The pair is the current token, then the previous one.
  cfg.Instance.Tokens.Store({"tok-9", ""});
  ASSERT_TRUE(registration::EnsureRegistered(cfg, keys_));
  EXPECT_TRUE(backend_.Calls().empty());
  EXPECT_FALSE(PathExists(statePath()));
}

TEST_F(Registration, AnIdWithoutTokenOrATokenWithoutIdRegistersAgain) {
  for (bool keepId : {true, false}) {
    std::filesystem::remove(statePath());  // the first round's identity would skip the second
    auto cfg = load(keepId ? "    id: inst-old\n" : "");
    if (!keepId) cfg.Instance.Tokens.Store({"tok-old", "tok-older"});
    backend_.Queue({200, R"({"instance":{"id":"inst-new"},"apiToken":"tok-new"})"});
    ASSERT_TRUE(registration::EnsureRegistered(cfg, keys_));
    EXPECT_EQ(cfg.Instance.Id, "inst-new");
    EXPECT_EQ(cfg.Instance.ApiToken(), "tok-new");
    // Registration leaves the previous token alone.
    EXPECT_EQ(cfg.Instance.PrevApiToken(), keepId ? "" : "tok-older");
  }
  // One call for each round, which shows that half an identity skipped registration neither time.
  EXPECT_EQ(backend_.CallsTo(kRegisterPath).size(), 2u);
}

TEST_F(Registration, ABaseURLEndingInASlashGivesADoubleSlash) {
  FakeBackend slashed({"//v1/zeve/register"});
  auto cfg = load();
  // The path is appended without joining slashes: a base ending in "/" plus "/v1/zeve/register"
  // gives "//v1/zeve/register". This backend is therefore set up with the doubled path.
  cfg.Backend.URL = slashed.BaseURL() + "/";
  slashed.Queue({200, R"({"instance":{"id":"inst-1"},"apiToken":"tok-1"})"});
  ASSERT_TRUE(registration::EnsureRegistered(cfg, keys_));
  auto calls = slashed.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "//v1/zeve/register");
}

TEST_F(Registration, NoReplyIsAFailedRegistration) {
  auto cfg = load();
  cfg.Backend.URL = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto refused = registration::EnsureRegistered(cfg, keys_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("failed to register: ", 0), 0u)
      << refused.error().message();

  // A backend slower than the time-out (shortened here from 15 s).
  cfg.Backend.URL = backend_.BaseURL();
  // The reply is held back for 5 s against a time-out of 200 ms, so the client gives up long
  // before the valid identity arrives.
  backend_.Queue(
      {200, R"({"instance":{"id":"inst-1"},"apiToken":"tok-1"})", std::chrono::seconds(5)});
  auto slow = registration::EnsureRegistered(
      cfg, keys_, registration::RegistrarOptions{.timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message().rfind("failed to register: ", 0), 0u) << slow.error().message();
  // The message prefix is the same as for a refused connection; the error code is what still tells
  // a time-out apart.
  EXPECT_TRUE(slow.error().Is(errc::kTimeout)) << slow.error().message();
  // The same cfg went through both attempts, so this covers the refused connection and the
  // time-out together.
  EXPECT_EQ(cfg.Instance.Id, "");
  EXPECT_FALSE(PathExists(statePath()));
}

}  // namespace
}  // namespace zeve::linktest
