// End-to-end tests of the command line: the real executable in a fresh working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using zeve::testsupport::FileMode;
using zeve::testsupport::PathExists;
using zeve::testsupport::ProcessOptions;
using zeve::testsupport::ProcessResult;
using zeve::testsupport::ReadTextFile;
using zeve::testsupport::RunProcess;
using zeve::testsupport::TempDir;
using zeve::testsupport::WriteTextFile;

// The usage text names the program by its file name: "zeve", or "zeve.exe" on Windows.
const std::string kUsageLine =
    "Usage of " + std::filesystem::path(ZEVE_BINARY).filename().string() + ":\n";

// The exact text --gen-config must write, compared whole. The placeholder stays unexpanded in the
// file because variables are substituted on load, so the same text also serves as load input, with
// the variable set and without it.
const std::string kStarter =
    "server:\n"
    "    host: 0.0.0.0\n"
    "    port: 8080\n"
    "database:\n"
    "    path: ./data/zeve.db\n"
    "instance:\n"
    "    registration_code: ${REGISTRATION_CODE}\n";

const std::string kVersionLines =
    "Vemko Zeve SDK v1.0.0\n"
    "Platform: Linux/Windows/macOS\n"
    "Database: RocksDB (Key-Value Store)\n"
    "Protocol: HTTPS (Zeve API)\n";

// One console log line: "2006/01/02 15:04:05 " + message.
std::string logLine(const std::string& message) {
  // The message is spliced in as a regular expression, so literal text has to pass through quote()
  // first. Callers use regex_match, which must cover the whole of stderr: a second log line or a
  // missing newline fails the test.
  return R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + message + "\n";
}

std::string quote(const std::string& s) {
  // Puts a backslash before each regex metacharacter; "$&" in the replacement stands for the
  // matched character, so "config.yaml" becomes "config\.yaml". Unescaped, the dot would match any
  // character and the comparison would be looser than it looks.
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class CommandLine : public ::testing::Test {
 protected:
  // A child process inherits the umask, so fixing it at 022 keeps the permission checks
  // independent of the shell that started the tests. A directory requested with mode 0777 then
  // comes out as 0755. The mask belongs to the whole process, hence the restore in the destructor.
  CommandLine() : oldMask_(::umask(022)) {}
  ~CommandLine() override { ::umask(oldMask_); }

  ProcessResult run(std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    // Keeps a code exported in the developer's shell from satisfying the load. Tests that pass the
    // variable in env rely on the added entry winning over this removal.
    o.unsetEnv = {"REGISTRATION_CODE"};
    o.cwd = dir_.path();
    auto r = RunProcess(ZEVE_BINARY, o);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a result. After a failed start the caller therefore still runs its own
    // checks.
    EXPECT_TRUE(r.started) << r.startError;
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  // A loaded configuration goes on to the services, whose start then stops at registration: no
  // backend on this code ("code-1" is no backend's code, whether one listens on the default
  // address or not). The banner shows the services were reached.
  static void expectLoadedThenRegistrationRefused(const ProcessResult& r) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("Vemko Zeve SDK"), std::string::npos) << r.out;
    // A failed load also exits with 1, so the status alone cannot tell the two failures apart; the
    // messages do.
    EXPECT_EQ(r.err.find("Failed to load configuration"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed to start manager: failed to register instance: "),
              std::string::npos)
        << r.err;
  }

  // GoogleTest builds a new fixture for each test, so tests never see each other's files. Several
  // run() calls within one test do share this directory.
  TempDir dir_;
  mode_t oldMask_;
};

TEST_F(CommandLine, VersionPrintsFourLinesAndWinsOverGenConfig) {
  // The last two cases also ask for a file to be generated, once after the version option and once
  // before it, so the result cannot depend on the order of the options.
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"-version"},
      {"--version=true"},
      {"--version", "--gen-config"},
      {"-gen-config", "-version", "--config", "gen.yaml"}};
  for (const auto& args : cases) {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, kVersionLines);
    EXPECT_EQ(r.err, "");
  }
  // Had generation run, the fourth case would have written config.yaml and the fifth gen.yaml.
  EXPECT_FALSE(PathExists(dir_.Join("config.yaml")));
  EXPECT_FALSE(PathExists(dir_.Join("gen.yaml")));
}

TEST_F(CommandLine, GenConfigCreatesMissingDirectoriesAndEchoesThePath) {
  // The detour through "sub/.." separates echo from effect: stdout must repeat the path as typed,
  // while the file has to turn up at conf/sub/zeve.yaml.
  auto r = run({"--gen-config", "--config", "conf/sub/../sub/zeve.yaml"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "✓ Configuration file generated: conf/sub/../sub/zeve.yaml\n"
            "Please edit the file and add your configuration.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadTextFile(dir_.Join("conf/sub/zeve.yaml")), kStarter);
  EXPECT_EQ(FileMode(dir_.Join("conf")), 0755);
  EXPECT_EQ(FileMode(dir_.Join("conf/sub")), 0755);
  EXPECT_EQ(FileMode(dir_.Join("conf/sub/zeve.yaml")), 0600);
}

TEST_F(CommandLine, GenConfigTwiceOverwrites) {
  WriteTextFile(dir_.Join("config.yaml"),
                "server:\n  port: 1\n# an older, longer file\n# more\n# more\n");
  // The mode given to open() applies only when a file is created. Starting from 0644 shows that an
  // existing file is brought to 0600 as well.
  ASSERT_EQ(::chmod(dir_.Join("config.yaml").c_str(), 0644), 0);
  // The first pass replaces foreign content, the second the starter file itself; both must report
  // success in the same words.
  for (int i = 0; i < 2; ++i) {
    auto r = run({"-gen-config"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "✓ Configuration file generated: config.yaml\n"
              "Please edit the file and add your configuration.\n");
    EXPECT_EQ(ReadTextFile(dir_.Join("config.yaml")), kStarter);
    EXPECT_EQ(FileMode(dir_.Join("config.yaml")), 0600);
  }
}

TEST_F(CommandLine, GenConfigFailureIsFatal) {
  // A plain file where a directory is needed makes mkdir fail even for root, which a
  // permission-based obstacle would not.
  WriteTextFile(dir_.Join("blocker"), "x");
  auto r = run({"--gen-config", "--config=blocker/config.yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err,
      std::regex(logLine(quote("Failed to generate config: failed to create config directory: "
                               "mkdir blocker: not a directory")))))
      << r.err;
}

TEST_F(CommandLine, LoadFailuresAreFatalWithTheCauseChain) {
  struct Case {
    std::vector<std::string> args;
    std::string file;  // written to config.yaml when not empty
    std::string message;
  };
  const Case cases[] = {
      {{},
       "",
       "Failed to load configuration: failed to read config file: open config.yaml: no such file "
       "or directory"},
      // Parsing stops at the first plain argument: "--port" is never looked at.
      {{"extra", "--port"},
       "",
       "Failed to load configuration: failed to read config file: open config.yaml: no such file "
       "or directory"},
      {{"--config", "missing.yaml"},
       "",
       "Failed to load configuration: failed to read config file: open missing.yaml: no such file "
       "or directory"},
      {{},
       "\n",
       "Failed to load configuration: invalid configuration: registration_code is required for "
       "first registration"},
      {{},
       "server:\n  port: http\n",
       "Failed to load configuration: failed to parse config file: yaml: line 2: cannot unmarshal "
       "!!str `http` into int64"},
      {{},
       "server:\n  port: 70000\ninstance:\n  registration_code: c\n",
       "Failed to load configuration: invalid configuration: server port must be between 1 and "
       "65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The rows share one directory, so a file left by an earlier row would be loaded by a row that
    // expects none. An empty file cannot be expressed here, as "" means no file; the blank-file
    // row uses a single newline instead.
    std::remove(dir_.Join("config.yaml").c_str());
    if (!c.file.empty()) WriteTextFile(dir_.Join("config.yaml"), c.file);
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(logLine(quote(c.message))))) << r.err;
  }
}

TEST_F(CommandLine, BadOptionsEndWithStatusTwoAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages name the option with one dash even when two were typed. In the second row --version
  // follows the unknown option and has no effect, since the error ends parsing first.
  const Case cases[] = {
      {{"--port"}, "flag provided but not defined: -port"},
      {{"-port=8080", "--version"}, "flag provided but not defined: -port"},
      {{"--version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"--config"}, "flag needs an argument: -config"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error + "\n" + kUsageLine)) << r.err;
    EXPECT_NE(r.err.find("Path to configuration file (default \"config.yaml\")"),
              std::string::npos);
    EXPECT_NE(r.err.find("Print version and exit"), std::string::npos);
    EXPECT_NE(r.err.find("Generate default configuration file"), std::string::npos);
  }
}

TEST_F(CommandLine, HelpPrintsUsageAndSucceeds) {
  for (const char* opt : {"-h", "--h", "-help", "--help"}) {
    // Parsing ends at the help option, so the --version behind it prints nothing and stdout stays
    // empty. The usage goes to stderr even though the status is 0.
    auto r = run({opt, "--version"});
    EXPECT_EQ(r.exitCode, 0) << opt;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(kUsageLine)) << r.err;
    EXPECT_NE(r.err.find("-gen-config"), std::string::npos);
  }
}

// Until the services are wired in, a successful load ends the process with status 0.
TEST_F(CommandLine, LoadsTheConfigurationGivenEitherWay) {
  // A name other than the default, so a run that ignored the option would look for config.yaml and
  // fail to read it.
  WriteTextFile(dir_.Join("my.yaml"), kStarter);
  const std::vector<std::vector<std::string>> cases = {
      {"--config=my.yaml"}, {"--config", "my.yaml"}, {"-config", "my.yaml"}, {"-config=my.yaml"}};
  for (const auto& args : cases) {
    auto r = run(args, {{"REGISTRATION_CODE", "code-1"}});
    expectLoadedThenRegistrationRefused(r);
  }
  // Without the variable the same file has no registration code.
  auto r = run({"--config", "my.yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("registration_code is required for first registration"), std::string::npos);
}

TEST_F(CommandLine, StarterFileLoadsWithRegistrationCode) {
  // Both runs use the default file name in the same directory, so the second loads what the first
  // wrote.
  ASSERT_EQ(run({"--gen-config"}).exitCode, 0);
  auto r = run({}, {{"REGISTRATION_CODE", "code-1"}});
  expectLoadedThenRegistrationRefused(r);
}

}  // namespace
