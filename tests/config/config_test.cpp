/*
 * Checks how the YAML configuration is loaded, validated and generated. On a load the environment
 * is expanded in the raw text, the result is parsed, defaults and the fixed sections are filled
 * in, and the whole is validated; the prefix of an error message tells which stage failed. Most
 * tests write a small file through the fixture's load() and compare fields or messages, while
 * Validate and the log retention parser are also called directly. The fixture changes the working
 * directory, environment and umask, which belong to the whole process, so its tests cannot run
 * side by side in threads.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <optional>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/build_info.hpp"
#include "util/host_name.hpp"

namespace zeve::config {
namespace {

using testsupport::FileMode;
using testsupport::ReadTextFile;
using testsupport::ScopedChdir;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteTextFile;

constexpr std::string_view kBase = "https://backend.example.test";

// Gives the name expected when neither the file nor HOSTNAME supplies one. The check for emptiness
// keeps a later comparison from passing merely because both sides are empty.
std::string osHostName() {
  std::string name = sys::HostName();
  EXPECT_FALSE(name.empty());
  return name;
}

// Each test runs in a fresh working directory, so the relative default paths (state file) point
// into it, with a known environment and umask.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : cwd_(dir_.path()), oldMask_(::umask(022)) {
    // Settings from the developer's shell must not leak in: a real registration code would make
    // the invalid configurations load, and HOSTNAME decides the default instance name.
    env_.Unset("REGISTRATION_CODE").Set("HOSTNAME", "test-host");
  }
  ~ConfigTest() override { ::umask(oldMask_); }

  // Writes the text as config.yaml and loads it by its relative name, which works because the
  // fixture has made dir_ the working directory. Each call replaces the previous file, so a test
  // can load many variants in a row.
  Result<Config> load(std::string_view yaml, std::string_view base = kBase) {
    WriteTextFile(dir_.Join("config.yaml"), yaml);
    return LoadWithBaseUrl("config.yaml", base);
  }

  // The order matters: members are built from top to bottom and destroyed in reverse, so dir_
  // exists before cwd_ takes its path and outlives it at the end.
  TempDir dir_;
  ScopedChdir cwd_;
  ScopedEnv env_;
  mode_t oldMask_;
};

TEST_F(ConfigTest, StarterFileLoadsWithDefaultsAndFixedSections) {
  // Must be set before the load, which puts it in place of the placeholder in the starter file.
  env_.Set("REGISTRATION_CODE", "code-123");
  ASSERT_TRUE(GenerateDefaultConfig("config.yaml"));
  auto cfg = LoadWithBaseUrl("config.yaml", kBase);
  ASSERT_TRUE(cfg) << cfg.error().message();

  EXPECT_EQ(cfg->Server.Host, "0.0.0.0");
  EXPECT_EQ(cfg->Server.Port, 8080);
  EXPECT_EQ(cfg->Database.Path, "./data/zeve.db");
  EXPECT_EQ(cfg->Database.MaxConnections, 10);
  EXPECT_EQ(cfg->Database.EncryptionKey, "");
  EXPECT_EQ(cfg->Instance.RegistrationCode, "code-123");
  // The starter file has no zeve_port, so the value follows the server port.
  EXPECT_EQ(cfg->Instance.ZevePort, 8080);
  EXPECT_EQ(cfg->Instance.StatePath, "./data/instance.json");
  EXPECT_EQ(cfg->Instance.Name, "test-host");
  EXPECT_EQ(cfg->Instance.Id, "");
  EXPECT_EQ(cfg->Instance.ApiToken(), "");
  EXPECT_EQ(cfg->Instance.PrevApiToken(), "");

  // The starter file has no backend, security or features section; these values come from the
  // program itself.
  EXPECT_EQ(cfg->Backend.URL, kBase);
  EXPECT_EQ(cfg->Backend.HeartbeatSec, 60);
  EXPECT_EQ(cfg->Backend.ReconnectSec, 5);
  EXPECT_TRUE(cfg->Backend.TLSVerify);
  EXPECT_EQ(cfg->Security.PrivateKeyPath, "./keys/private.pem");
  EXPECT_EQ(cfg->Security.PublicKeyPath, "./keys/public.pem");
  EXPECT_TRUE(cfg->Security.AutoGenKeys);
  EXPECT_TRUE(cfg->Features.AutoUpdate);
  EXPECT_TRUE(cfg->Features.Analytics);
  EXPECT_TRUE(cfg->Features.P2P);
}

TEST_F(ConfigTest, EmptyFileWithoutRegistrationCodeIsInvalid) {
  // Four ways of saying nothing: no text, only a comment, an empty document, and sections that are
  // null. None is a parse error. Because the registration code is the last rule checked, reaching
  // its message also shows that the defaults satisfy the port, URL, heartbeat and database path
  // rules.
  for (std::string_view yaml : {"", "# nothing\n", "---\n", "server:\ndatabase: ~\n"}) {
    auto cfg = load(yaml);
    ASSERT_FALSE(cfg) << yaml;
    EXPECT_EQ(cfg.error().message(),
              "invalid configuration: registration_code is required for first registration");
  }
}

TEST_F(ConfigTest, MissingFileIsAReadError) {
  auto cfg = LoadWithBaseUrl("absent.yaml", kBase);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "failed to read config file: open absent.yaml: no such file or directory");
  // The error keeps its code beneath the added text, so callers can test for a missing file
  // without comparing messages.
  EXPECT_TRUE(cfg.error().Is(errc::kNotFound));
}

TEST_F(ConfigTest, PortDefaultsRangeAndEdgePort) {
  struct Row {
    std::string server;
    std::string instance;
    int64_t port;      // expected, when valid
    int64_t zevePort;  // expected, when valid
    bool valid;
  };
  // Zero counts as not set: the server port becomes 8080 and zeve_port takes the server port, so
  // 9000 alone gives 9000 twice. That replacement comes before the range check, which is why 0 is
  // valid and -1 is not. Hexadecimal is accepted: 0x1F90 is 4096 + 3840 + 144 = 8080.
  const Row rows[] = {
      {"port: 0", "", 8080, 8080, true},
      {"", "", 8080, 8080, true},
      {"port: 9000", "", 9000, 9000, true},
      {"port: 9000", "zeve_port: 7000", 9000, 7000, true},
      {"port: 0", "zeve_port: 0", 8080, 8080, true},
      {"port: 1", "", 1, 1, true},
      {"port: 65535", "", 65535, 65535, true},
      {"port: 0x1F90", "", 8080, 8080, true},
      {"port: 65536", "", 0, 0, false},
      {"port: 70000", "", 0, 0, false},
      {"port: -1", "", 0, 0, false},
  };
  for (const Row& r : rows) {
    // With an empty instance part the last line holds only spaces, which YAML ignores.
    auto cfg = load("server:\n  " + r.server + "\ninstance:\n  registration_code: c\n  " +
                    r.instance + "\n");
    SCOPED_TRACE(r.server + " / " + r.instance);
    if (!r.valid) {
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().message(),
                "invalid configuration: server port must be between 1 and 65535");
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Server.Port, r.port);
    EXPECT_EQ(cfg->Instance.ZevePort, r.zevePort);
  }
}

TEST_F(ConfigTest, FileValuesAndNullsAreRead) {
  // Unknown keys are skipped both at the top and inside a section. The load succeeds without a
  // registration code because the file gives an id, and validation asks for only one of the two.
  auto cfg = load(
      "unknown_top: {a: [1, 2]}\n"
      "server:\n"
      "  host: 127.0.0.2\n"
      "  extra: [x]\n"
      "database:\n"
      "  path: /var/lib/zeve/db\n"
      "  max_connections: 3\n"
      "  encryption_key: secret\n"
      "instance:\n"
      "  id: from-file\n"
      "  name: node-a\n"
      "  state_path: st/instance.json\n"
      "  zeve_url: https://edge.example.test\n"
      "  api_token: not-read\n"
      "  prev_api_token: not-read\n"
      "  registration_code: ~\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Server.Host, "127.0.0.2");
  EXPECT_EQ(cfg->Database.Path, "/var/lib/zeve/db");
  EXPECT_EQ(cfg->Database.MaxConnections, 3);
  // The file does set this key, but the value is not taken from there; the same goes for the two
  // tokens below.
  EXPECT_EQ(cfg->Database.EncryptionKey, "");
  EXPECT_EQ(cfg->Instance.Id, "from-file");
  EXPECT_EQ(cfg->Instance.Name, "node-a");
  EXPECT_EQ(cfg->Instance.StatePath, "st/instance.json");
  EXPECT_EQ(cfg->Instance.ZeveURL, "https://edge.example.test");
  EXPECT_EQ(cfg->Instance.RegistrationCode, "");
  EXPECT_EQ(cfg->Instance.ApiToken(), "");
  EXPECT_EQ(cfg->Instance.PrevApiToken(), "");
}

TEST_F(ConfigTest, FixedSectionsInTheFileHaveNoEffect) {
  // Some values here have the wrong type, such as a list for reconnect_sec and a word for
  // analytics. That the load still succeeds shows these sections are not converted at all, rather
  // than read and then overwritten.
  const std::string yaml =
      "backend:\n"
      "  url: https://elsewhere.example.test\n"
      "  heartbeat_sec: 1\n"
      "  reconnect_sec: [not, a, number]\n"
      "  tls_verify: false\n"
      "security:\n"
      "  private_key_path: /tmp/stolen.pem\n"
      "  public_key_path: {}\n"
      "  auto_gen_keys: false\n"
      "  update_public_key: PEM\n"
      "features:\n"
      "  auto_update: false\n"
      "  analytics: nope\n"
      "  p2p: false\n"
      "instance:\n"
      "  registration_code: c\n";
  // The second round passes an empty base URL, which selects the built-in loopback address with
  // port 4000. The file's own url is ignored in both rounds.
  for (std::string_view base : {kBase, std::string_view()}) {
    auto cfg = load(yaml, base);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Backend.URL, base.empty() ? "http://127.0.0.1:4000" : std::string(base));
    EXPECT_EQ(cfg->Backend.HeartbeatSec, 60);
    EXPECT_EQ(cfg->Backend.ReconnectSec, 5);
    EXPECT_TRUE(cfg->Backend.TLSVerify);
    EXPECT_EQ(cfg->Security.PrivateKeyPath, "./keys/private.pem");
    EXPECT_EQ(cfg->Security.PublicKeyPath, "./keys/public.pem");
    EXPECT_TRUE(cfg->Security.AutoGenKeys);
    EXPECT_EQ(cfg->Security.UpdatePublicKey, build::UpdatePublicKey);  // not the file's "PEM"
    EXPECT_TRUE(cfg->Features.AutoUpdate);
    EXPECT_TRUE(cfg->Features.Analytics);
    EXPECT_TRUE(cfg->Features.P2P);
  }
}

TEST_F(ConfigTest, InstanceNameFollowsHostnameRule) {
  struct Row {
    // Tells an unset variable (nullopt) from one set to nothing. Both must lead to the system's
    // host name.
    std::optional<std::string> hostnameEnv;
    std::string nameLine;
    std::string want;
  };
  const std::string os = osHostName();
  // The order of preference is the name in the file, then HOSTNAME, then the system's host name.
  // An empty string at either of the first two steps counts as absent and passes the choice on.
  const Row rows[] = {
      {"env-host", "", "env-host"},
      {"", "", os},
      {std::nullopt, "", os},
      {"env-host", "name: from-file", "from-file"},
      {"env-host", "name: \"\"", "env-host"},
  };
  for (const Row& r : rows) {
    // A guard of its own for each row, on top of the fixture's HOSTNAME; it is destroyed before
    // the next row starts.
    ScopedEnv env;
    if (r.hostnameEnv) {
      env.Set("HOSTNAME", *r.hostnameEnv);
    } else {
      env.Unset("HOSTNAME");
    }
    auto cfg = load("instance:\n  registration_code: c\n  " + r.nameLine + "\n");
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Instance.Name, r.want) << r.nameLine;
  }
}

TEST_F(ConfigTest, EnvironmentIsExpandedInTheRawText) {
  // The value of ZEVE_T_SELF itself looks like a variable. It must come through as "$ZEVE_T_CODE",
  // which shows that expansion makes one pass and does not look at its own output.
  env_.Set("ZEVE_T_CODE", "expanded-code")
      .Set("ZEVE_T_KEY", "port")
      .Set("ZEVE_T_SELF", "$ZEVE_T_CODE")
      .Set("ZEVE_T_COMMENT", "x\nserver: {port: 1234}");
  // Expansion knows nothing of YAML, so it works in a key and inside single quotes. In the name,
  // "$" before a space stays, the unset variable becomes nothing, and "$1" is taken as a variable
  // with a one-digit name and no value, leaving "d". The result is "a$ b c d".
  auto cfg = load(
      "server:\n"
      "  ${ZEVE_T_KEY}: 9100\n"
      "instance:\n"
      "  registration_code: \"${ZEVE_T_CODE}\"\n"
      "  zeve_url: '$ZEVE_T_SELF'\n"
      "  name: a$ b ${UNSET_ZEVE_T}c $1d\n");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Server.Port, 9100);
  EXPECT_EQ(cfg->Instance.RegistrationCode, "expanded-code");
  EXPECT_EQ(cfg->Instance.ZeveURL, "$ZEVE_T_CODE");
  EXPECT_EQ(cfg->Instance.Name, "a$ b c d");

  // Even inside a comment: the expanded text adds a line that is then parsed.
  auto viaComment = load("# ${ZEVE_T_COMMENT}\ninstance:\n  registration_code: c\n");
  ASSERT_TRUE(viaComment) << viaComment.error().message();
  EXPECT_EQ(viaComment->Server.Port, 1234);
}

TEST_F(ConfigTest, ValuesOfTheWrongTypeFailNamingTheLine) {
  struct Row {
    std::string yaml;
    std::string wantPrefix;
  };
  const Row rows[] = {
      {"server:\n  host: a\n  port: abc\n",
       "failed to parse config file: yaml: line 3: cannot unmarshal !!str `abc` into int64"},
      {"instance:\n  zeve_port: \"80\"\n",
       "failed to parse config file: yaml: line 2: cannot unmarshal !!str `80` into int64"},
      {"server:\n  port: 80.5\n",
       "failed to parse config file: yaml: line 2: cannot unmarshal !!float `80.5` into int64"},
      {"server:\n  port: true\n",
       "failed to parse config file: yaml: line 2: cannot unmarshal !!bool `true` into int64"},
      {"database:\n\n  max_connections: 99999999999999999999\n",
       "failed to parse config file: yaml: line 3: cannot unmarshal"},
      {"database:\n  path: [a, b]\n",
       "failed to parse config file: yaml: line 2: cannot unmarshal !!seq into string"},
      {"instance:\n  name:\n    first: a\n",
       "failed to parse config file: yaml: line 3: cannot unmarshal !!map into string"},
      {"# c\nserver: 5\n",
       "failed to parse config file: yaml: line 2: cannot unmarshal !!int `5` into ServerConfig"},
      {"just text\n",
       "failed to parse config file: yaml: line 1: cannot unmarshal !!str `just text` into Config"},
      {"server:\n  port: 1\n  port: 2\n",
       "failed to parse config file: yaml: line 3: mapping key \"port\" already defined at line 2"},
      {"server:\n  port: [1,\n", "failed to parse config file: yaml: line 3: "},
      {"server:\n  host: a\n   port: 1\n", "failed to parse config file: yaml: line 3: "},
  };
  for (const Row& r : rows) {
    auto cfg = load(r.yaml);
    ASSERT_FALSE(cfg) << r.yaml;
    // Only the start is compared, because some rows leave the rest of the message open: the number
    // too large for 64 bits and the two syntax errors.
    EXPECT_TRUE(cfg.error().message().starts_with(r.wantPrefix))
        << "yaml:\n"
        << r.yaml << "got: " << cfg.error().message();
  }
}

TEST(Validate, ReportsTheFirstBrokenRuleInOrder) {
  // Builds the smallest configuration that passes every rule. Each row changes a new copy, so a
  // failure can come only from that row's change.
  auto valid = [] {
    Config c;
    c.Server.Port = 8080;
    c.Backend.URL = "http://127.0.0.1:4000";
    c.Backend.HeartbeatSec = 60;
    c.Database.Path = "./data/zeve.db";
    c.Instance.RegistrationCode = "code";
    return c;
  };
  struct Row {
    std::function<void(Config&)> breakIt;
    std::string want;  // empty: valid
  };
  // The rules are checked in the order port, backend URL, heartbeat, database path, registration
  // code. Several rows break more than one rule, and the message shows which comes first. The
  // heartbeat limits are inclusive: 10 and 300 pass, 9 and 301 fail.
  const Row rows[] = {
      {[](Config&) {}, ""},
      {[](Config& c) {
         // An instance that already has an id needs no code, since the code serves only the first
         // registration.
         c.Instance.RegistrationCode = "";
         c.Instance.Id = "id-1";
       },
       ""},
      {[](Config& c) { c.Backend.HeartbeatSec = 10; }, ""},
      {[](Config& c) { c.Backend.HeartbeatSec = 300; }, ""},
      {[](Config& c) { c = Config(); }, "server port must be between 1 and 65535"},
      {[](Config& c) {
         c.Server.Port = 65536;
         c.Backend.URL = "";
       },
       "server port must be between 1 and 65535"},
      {[](Config& c) {
         c.Backend.URL = "";
         c.Backend.HeartbeatSec = 0;
         c.Database.Path = "";
       },
       "backend URL is required"},
      {[](Config& c) {
         // One below the lower limit, with the database path broken as well: the heartbeat message
         // must win.
         c.Backend.HeartbeatSec = 9;
         c.Database.Path = "";
       },
       "heartbeat interval must be between 10 and 300 seconds"},
      {[](Config& c) { c.Backend.HeartbeatSec = 301; },
       "heartbeat interval must be between 10 and 300 seconds"},
      {[](Config& c) {
         c.Database.Path = "";
         c.Instance.RegistrationCode = "";
       },
       "database path is required"},
      {[](Config& c) { c.Instance.RegistrationCode = ""; },
       "registration_code is required for first registration"},
  };
  for (const Row& r : rows) {
    Config c = valid();
    r.breakIt(c);
    auto s = Validate(c);
    if (r.want.empty()) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      // Must stop the test here, because the next line reads the error, which exists only on
      // failure.
      ASSERT_FALSE(s) << r.want;
      EXPECT_EQ(s.error().message(), r.want);
    }
  }
}

TEST_F(ConfigTest, StarterFileIsExactWithPermissionBits) {
  const std::string want =
      "server:\n"
      "    host: 0.0.0.0\n"
      "    port: 8080\n"
      "database:\n"
      "    path: ./data/zeve.db\n"
      "instance:\n"
      "    registration_code: ${REGISTRATION_CODE}\n";
  // Neither directory exists yet, so one call has to create both levels before it writes the file.
  ASSERT_TRUE(GenerateDefaultConfig("etc/zeve/config.yaml"));
  EXPECT_EQ(ReadTextFile(dir_.Join("etc/zeve/config.yaml")), want);
  EXPECT_EQ(FileMode(dir_.Join("etc")), 0755);
  EXPECT_EQ(FileMode(dir_.Join("etc/zeve")), 0755);
  EXPECT_EQ(FileMode(dir_.Join("etc/zeve/config.yaml")), 0600);

  // A second run replaces whatever is there, including looser permission bits.
  WriteTextFile(dir_.Join("etc/zeve/config.yaml"), "old content that is longer than the new one\n");
  ASSERT_EQ(::chmod(dir_.Join("etc/zeve/config.yaml").c_str(), 0644), 0);
  // Rewriting the file in place without setting its mode would leave it at 0644.
  ASSERT_TRUE(GenerateDefaultConfig("etc/zeve/config.yaml"));
  EXPECT_EQ(ReadTextFile(dir_.Join("etc/zeve/config.yaml")), want);
  EXPECT_EQ(FileMode(dir_.Join("etc/zeve/config.yaml")), 0600);
}

TEST_F(ConfigTest, StarterFileFailuresNameTheStep) {
  // One obstacle for each step: a plain file where a directory has to be made, and a directory
  // where the file has to be written.
  WriteTextFile(dir_.Join("plainfile"), "x");
  ::mkdir(dir_.Join("adir").c_str(), 0755);
  auto s = GenerateDefaultConfig("plainfile/config.yaml");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "failed to create config directory: mkdir plainfile: not a directory");
  // The path has no parent to create, so the first step passes and the failure comes from opening
  // the file.
  s = GenerateDefaultConfig("adir");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "failed to write config file: open adir: is a directory");
}

TEST(LogRetention, DurationsKeepEverythingWhenEmptyOrZeroAndRefuseTheRest) {
  using namespace std::chrono_literals;
  // Zero, written as "" or "0", means nothing is removed by age. Any other number needs a unit, so
  // "720" is refused while "720h" is accepted. Units can be combined, as in 1h30m for 90 minutes,
  // and a negative period is refused.
  struct Row {
    std::string text;
    std::optional<std::chrono::nanoseconds> period;  // nullopt: invalid
  } rows[] = {{"", 0ns},
              {"0", 0ns},
              {"720h", 720h},
              {"1h30m", 90min},
              {"-1h", std::nullopt},
              {"30 days", std::nullopt},
              {"720", std::nullopt}};
  for (const Row& r : rows) {
    DatabaseConfig database;
    database.LogRetention = r.text;
    auto period = LogRetentionPeriod(database);
    // Stops the test on a mismatch, so the values are read below only when both sides have one.
    ASSERT_EQ(period.has_value(), r.period.has_value()) << r.text;
    if (r.period) {
      EXPECT_EQ(*period, *r.period) << r.text;
    }
  }
}

TEST_F(ConfigTest, MetricsListenDefaultsCanBeTurnedOffAndNeverTakesTheEdgePort) {
  // A missing section gives the default address, whereas a listen key that is empty or null turns
  // the metrics off. A bare port, port 0 and an IPv6 address without brackets are refused. The
  // last row clashes because no server port is set, which leaves the edge API on its default of
  // 8080.
  struct Row {
    std::string section;  // the metrics section, or nothing
    std::string listen;   // loaded value; "!" for a failed load
  } rows[] = {
      {"", "127.0.0.1:9180"},
      {"metrics:\n  listen: \"\"\n", ""},
      {"metrics:\n  listen:\n", ""},
      {"metrics:\n  listen: 0.0.0.0:9300\n", "0.0.0.0:9300"},
      {"metrics:\n  listen: \"[::1]:9300\"\n", "[::1]:9300"},
      {"metrics:\n  listen: 9300\n", "!"},
      {"metrics:\n  listen: 127.0.0.1:0\n", "!"},
      {"metrics:\n  listen: ::1:9300\n", "!"},
      {"metrics:\n  listen: 127.0.0.1:8080\n", "!"},  // the edge API's port
  };
  for (const Row& r : rows) {
    auto cfg = load(r.section + "instance:\n  registration_code: c\n");
    if (r.listen == "!") {
      ASSERT_FALSE(cfg) << r.section;
      // The reason differs from row to row, so only the common start of the message is compared.
      EXPECT_TRUE(
          cfg.error().message().starts_with("invalid configuration: metrics listen address"))
          << cfg.error().message();
    } else {
      ASSERT_TRUE(cfg) << r.section << cfg.error().message();
      EXPECT_EQ(cfg->Metrics.Listen, r.listen) << r.section;
    }
  }
}

TEST_F(ConfigTest, LogRetentionIsReadAndABadOneStopsTheLoad) {
  auto kept = load("database:\n  log_retention: 720h\ninstance:\n  registration_code: c\n");
  ASSERT_TRUE(kept) << kept.error().message();
  // The configuration keeps the text as written; LogRetentionPeriod turns it into a duration.
  EXPECT_EQ(kept->Database.LogRetention, "720h");
  // The value is a proper YAML string, so parsing accepts it and the failure comes from
  // validation. A mistyped period thus stops the load instead of being taken as "keep everything".
  auto bad = load("database:\n  log_retention: a month\ninstance:\n  registration_code: c\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with(
      "invalid configuration: log_retention must be a duration such as 720h: "))
      << bad.error().message();
}

}  // namespace
}  // namespace zeve::config
