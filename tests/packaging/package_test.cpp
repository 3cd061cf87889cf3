// The Debian package as an operator gets it: built from the node by packaging/build-deb.sh,
// checked by lintian and systemd-analyze, unpacked into a scratch root, and its service started
// the way systemd would start it (its user, working directory, environment file and command
// line) against the development backend until the node answers /health. The backend listens on
// the fixed port 4000 and the starter configuration on 8080: run in a private network namespace.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "net/http_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using zeve::testsupport::PathExists;
using zeve::testsupport::Process;
using zeve::testsupport::ProcessOptions;
using zeve::testsupport::ProcessResult;
using zeve::testsupport::ReadTextFile;
using zeve::testsupport::RunProcess;
using zeve::testsupport::TempDir;
using zeve::testsupport::WriteTextFile;

constexpr const char* kCode = "package-registration-code";
const std::string kBuildScript = std::string(ZEVE_SOURCE_DIR) + "/packaging/build-deb.sh";

bool onPath(const std::string& tool) {
  return RunProcess("/bin/sh", {.args = {"-c", "command -v " + tool}}).exitCode == 0;
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t\r") + 1);
  return s;
}

// "Key=Value" lines of one section of a unit file, in order (a key may repeat).
std::multimap<std::string, std::string> unitSection(const std::string& text,
                                                    const std::string& section) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    if (current == section && eq != std::string::npos) {
      out.emplace(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
  }
  return out;
}

std::string single(const std::multimap<std::string, std::string>& section, const std::string& key) {
  auto it = section.find(key);
  return it == section.end() ? std::string() : it->second;
}

// Assignments of an environment file as systemd reads them: comments and blank lines skipped,
// surrounding quotes dropped.
std::vector<std::pair<std::string, std::string>> environmentFile(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(trim(line.substr(0, eq)), value);
  }
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The package CTest built for this run (the package_build fixture), or, when this executable runs
// alone and finds none as new as the node, one built now into the same folder.
std::string builtPackage() {
  namespace fs = std::filesystem;
  const std::string folder = std::string(ZEVE_BUILD_DIR) + "/package-test";
  auto findDeb = [&]() -> std::string {
    if (!PathExists(folder)) return {};
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".deb") return entry.path().string();
    }
    return {};
  };
  if (std::string deb = findDeb();
      !deb.empty() && fs::last_write_time(deb) >= fs::last_write_time(ZEVE_BINARY)) {
    return deb;
  }
  fs::remove_all(folder);
  ProcessOptions build{.args = {ZEVE_BINARY, folder}};
#ifdef ZEVE_DEB_ARCH
  // A cross-built node is packaged for its own processor (packaging/build-deb.sh).
  build.env = {{"DEB_HOST_ARCH", ZEVE_DEB_ARCH},
               {"ZEVE_EMULATOR", ZEVE_TEST_EMULATOR},
               {"ZEVE_SYSROOT", ZEVE_TARGET_SYSROOT}};
#endif
  auto built = RunProcess(kBuildScript, build);
  EXPECT_EQ(built.exitCode, 0) << built.out << built.err;
  return findDeb();
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new TempDir("zeve-package-");
    deb_ = builtPackage();
    ASSERT_FALSE(deb_.empty());
    auto unpacked = RunProcess("dpkg-deb", {.args = {"-x", deb_, root()}});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    unit_ = ReadTextFile(root() + "/lib/systemd/system/zeve.service").value_or("");
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
  }

  static std::string root() { return work_->Join("root"); }
  // A path of the installed system inside the scratch root.
  static std::string inRoot(const std::string& path) { return root() + path; }

  static TempDir* work_;
  static std::string deb_;
  static std::string unit_;
};

TempDir* Package::work_ = nullptr;
std::string Package::deb_;
std::string Package::unit_;

TEST_F(Package, HoldsTheExecutableConfigurationAndUnit) {
  for (const char* path : {"/usr/bin/zeve", "/etc/zeve/config.yaml", "/etc/default/zeve",
                           "/lib/systemd/system/zeve.service", "/usr/share/doc/zeve/copyright",
                           "/usr/share/man/man1/zeve.1.gz"}) {
    EXPECT_TRUE(PathExists(inRoot(path))) << path;
  }
  auto conffiles = RunProcess("/bin/sh", {.args = {"-c", "dpkg-deb -I '" + deb_ + "' conffiles"}});
  EXPECT_EQ(conffiles.out, "/etc/zeve/config.yaml\n/etc/default/zeve\n") << conffiles.err;
  // Readable by root and the service's group only; the maintainer script hands it to that group.
  EXPECT_EQ(zeve::testsupport::FileMode(inRoot("/etc/zeve/config.yaml")), 0640);
  EXPECT_NE(ReadTextFile(inRoot("/etc/default/zeve")).value_or("").find("\nREGISTRATION_CODE="),
            std::string::npos);
  auto postinst = RunProcess("/bin/sh", {.args = {"-c", "dpkg-deb -I '" + deb_ + "' postinst"}});
  EXPECT_NE(postinst.out.find("adduser --system --group"), std::string::npos) << postinst.out;
}

TEST_F(Package, UnitRunsConfinedAsItsOwnUser) {
  auto service = unitSection(unit_, "Service");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"User", "zeve"},
      {"WorkingDirectory", "/var/lib/zeve"},
      {"StateDirectory", "zeve"},
      {"Restart", "on-failure"},
      {"KillSignal", "SIGTERM"},
      {"NoNewPrivileges", "yes"},
      {"ProtectSystem", "strict"},
      {"ProtectHome", "yes"},
      {"PrivateTmp", "yes"},
      {"EnvironmentFile", "-/etc/default/zeve"},
      {"ExecStart", "/usr/bin/zeve -config /etc/zeve/config.yaml"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(single(service, key), value) << key;
  EXPECT_GE(std::stoll(single(service, "LimitNOFILE")), 65536);
  // Longer than the node's own stop (10 s for requests in flight, then the store's close).
  std::string stopTimeout = single(service, "TimeoutStopSec");
  ASSERT_TRUE(stopTimeout.ends_with("s")) << stopTimeout;
  EXPECT_GT(std::stoi(stopTimeout), 20);
}

TEST_F(Package, UnitPassesSystemdVerification) {
  if (!onPath("systemd-analyze"))
    GTEST_SKIP() << "systemd-analyze is not installed (scripts/bootstrap installs it)";
  // The unit as installed, with its executable where the scratch root has it.
  std::string unit = unit_;
  unit.replace(unit.find("ExecStart=/usr/bin/zeve"), 23, "ExecStart=" + inRoot("/usr/bin/zeve"));
  std::filesystem::create_directories(work_->Join("verify"));
  WriteTextFile(work_->Join("verify/zeve.service"), unit);
  // Its Documentation= names the manual page the package installs.
  auto r = RunProcess("systemd-analyze", {.args = {"verify", work_->Join("verify/zeve.service")},
                                          .env = {{"MANPATH", inRoot("/usr/share/man")}}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

// systemd's own rating of what the confined service can still reach: 10 is unconfined, the
// package's unit must stay at 2.0 or below.
TEST_F(Package, UnitExposureIsAtMostTwo) {
  if (!onPath("systemd-analyze"))
    GTEST_SKIP() << "systemd-analyze is not installed (scripts/bootstrap installs it)";
  std::string unit = unit_;
  unit.replace(unit.find("ExecStart=/usr/bin/zeve"), 23, "ExecStart=" + inRoot("/usr/bin/zeve"));
  std::filesystem::create_directories(work_->Join("security"));
  WriteTextFile(work_->Join("security/zeve.service"), unit);
  auto r = RunProcess("systemd-analyze", {.args = {"security", "--offline=yes", "--no-pager",
                                                   work_->Join("security/zeve.service")}});
  const std::string marker = "Overall exposure level for zeve.service: ";
  const size_t at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  const double exposure = std::stod(r.out.substr(at + marker.size()));
  EXPECT_LE(exposure, 2.0) << r.out;
  EXPECT_GT(exposure, 0.0) << r.out;
}

// The maintainer scripts' unit handling, run against the scratch root as dpkg runs them for an
// installation into another root (DPKG_ROOT): enabled, then masked while removed, then every
// trace gone with the node's data on purge.
TEST_F(Package, MaintainerScriptsHandleTheUnitWithDebiansHelpers) {
  if (!onPath("deb-systemd-helper"))
    GTEST_SKIP() << "deb-systemd-helper is not installed (init-system-helpers)";
  const std::string scripts = work_->Join("control");
  auto extracted = RunProcess("dpkg-deb", {.args = {"-e", deb_, scripts}});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  const std::string wants = inRoot("/etc/systemd/system/multi-user.target.wants/zeve.service");
  const std::string mask = inRoot("/etc/systemd/system/zeve.service");
  const std::string data = inRoot("/var/lib/zeve/data");
  std::filesystem::create_directories(data);
  auto run = [&](const std::string& script, const std::string& action) {
    auto r = RunProcess(scripts + "/" + script, {.args = {action},
                                                 .env = {{"DPKG_ROOT", root()},
                                                         {"DPKG_MAINTSCRIPT_PACKAGE", "zeve"},
                                                         {"DPKG_MAINTSCRIPT_NAME", script}}});
    EXPECT_EQ(r.exitCode, 0) << script << " " << action << ": " << r.out << r.err;
  };
  // "abort-remove" takes postinst's unit steps without creating the system user.
  run("postinst", "abort-remove");
  EXPECT_TRUE(std::filesystem::is_symlink(wants));
  run("prerm", "remove");
  run("postrm", "remove");
  EXPECT_TRUE(std::filesystem::is_symlink(mask));
  EXPECT_TRUE(PathExists(data));
  run("postrm", "purge");
  EXPECT_FALSE(std::filesystem::is_symlink(wants));
  EXPECT_FALSE(std::filesystem::is_symlink(mask));
  EXPECT_FALSE(PathExists(inRoot("/var/lib/zeve")));
  EXPECT_FALSE(
      PathExists(inRoot("/var/lib/systemd/deb-systemd-helper-enabled/zeve.service.dsh-also")));
  // An upgrade restarts the service where systemd runs it; a first installation leaves it for
  // the operator to start once the registration code is in place.
  const std::string postinst = ReadTextFile(scripts + "/postinst").value_or("");
  EXPECT_NE(postinst.find("deb-systemd-invoke restart 'zeve.service'"), std::string::npos);
  EXPECT_EQ(postinst.find("deb-systemd-invoke start"), std::string::npos);
  EXPECT_NE(ReadTextFile(scripts + "/prerm").value_or("").find("deb-systemd-invoke stop"),
            std::string::npos);
}

// The manual page lists every option the node takes.
TEST_F(Package, ManualPageListsEveryOption) {
  auto page = RunProcess(
      "/bin/sh", {.args = {"-c", "gzip -dc '" + inRoot("/usr/share/man/man1/zeve.1.gz") + "'"}});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_TRUE(page.out.starts_with(".TH ZEVE 1 ")) << page.out;
  auto help = RunProcess(inRoot("/usr/bin/zeve"), {.args = {"-help"}});
  for (const std::string& word : words(help.err)) {
    if (!word.starts_with("-")) continue;
    std::string roff;  // hyphens are escaped in roff
    for (char c : word) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    // Its own entry in the options' list: ".TP", then the option in bold, then its value or help.
    const std::string entry = ".TP\n.B " + roff;
    const size_t at = page.out.find(entry);
    ASSERT_NE(at, std::string::npos) << word << "\n" << page.out;
    EXPECT_TRUE(page.out[at + entry.size()] == '\n' || page.out[at + entry.size()] == ' ') << word;
  }
  EXPECT_NE(help.err.find("-config"), std::string::npos) << help.err;
}

TEST_F(Package, LintianReportsNoErrorsOrWarnings) {
  if (!onPath("lintian"))
    GTEST_SKIP() << "lintian is not installed (scripts/bootstrap installs it)";
  auto r = RunProcess("lintian",
                      {.args = {"--fail-on", "error,warning", "--tag-display-limit", "0", deb_}},
                      std::chrono::minutes(4));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("W: "), std::string::npos) << r.out;
}

// The service's command line with the unit's user, working directory and environment file, as
// systemd would run it: the node registers with the backend and answers /health.
TEST_F(Package, ServiceCommandLineStartsTheNode) {
  auto service = unitSection(unit_, "Service");

  // The account: the unit's own when it exists here, else another unprivileged one. Only root
  // can change to it; any other user runs the node as itself.
  std::vector<std::string> asUser;
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  std::string home = "/nonexistent";
  std::string user = single(service, "User");
  if (uid == 0) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr) pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr) << "neither " << user << " nor nobody exists";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    user = pw->pw_name;
    asUser = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
              "--clear-groups"};
    // What the unit takes away that can be taken away without systemd: every capability.
    if (service.contains("CapabilityBoundingSet") &&
        single(service, "CapabilityBoundingSet").empty()) {
      asUser.push_back("--bounding-set=-all");
      asUser.push_back("--inh-caps=-all");
    }
  } else {
    asUser = {"setpriv"};
  }
  if (single(service, "NoNewPrivileges") == "yes") asUser.push_back("--no-new-privs");
  asUser.push_back("--");

  // What StateDirectory= and the maintainer script prepare.
  std::string workDir = inRoot(single(service, "WorkingDirectory"));
  std::filesystem::create_directories(workDir);
  ASSERT_EQ(::chown(workDir.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(workDir.c_str(), 0700), 0);
  for (std::filesystem::path p = workDir; p.has_parent_path() && p != p.parent_path();
       p = p.parent_path()) {
    if (p.string().size() <= 1) break;
    std::filesystem::permissions(p, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    if (p == work_->path()) break;
  }
  std::string config = inRoot("/etc/zeve/config.yaml");
  ASSERT_EQ(::chown(config.c_str(), 0, gid), 0);
  std::filesystem::permissions(inRoot("/etc/zeve"), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);

  // The operator puts the registration code into the environment file.
  std::string envPath = single(service, "EnvironmentFile");
  if (envPath.starts_with("-")) envPath.erase(0, 1);
  std::string envText = ReadTextFile(inRoot(envPath)).value_or("");
  size_t at = envText.find("\nREGISTRATION_CODE=");
  ASSERT_NE(at, std::string::npos);
  envText.insert(at + std::string("\nREGISTRATION_CODE=").size(), kCode);
  WriteTextFile(inRoot(envPath), envText);

  ProcessOptions o;
  o.inheritEnv = false;
  o.env = environmentFile(envText);
  o.env.insert(o.env.end(),
               {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
                {"HOME", home},
                {"USER", user},
                {"LOGNAME", user}});
  o.cwd = workDir;
  std::vector<std::string> command = words(single(service, "ExecStart"));
  ASSERT_FALSE(command.empty());
  for (std::string& word : command) {
    if (word.starts_with("/") && PathExists(inRoot(word))) word = inRoot(word);
  }
  command.insert(command.begin(), asUser.begin(), asUser.end());
  std::string program = command.front();
  o.args.assign(command.begin() + 1, command.end());

  std::unique_ptr<Process> backend;
  for (int attempt = 0; attempt < 60 && !backend; ++attempt) {
    backend = std::make_unique<Process>(std::string(ZEVE_BUILD_DIR) + "/devbackend",
                                        ProcessOptions{.args = {"-registration-code", kCode}});
    if (!backend->WaitForOutput("devbackend listening on 127.0.0.1:4000", 10s)) {
      backend.reset();
      std::this_thread::sleep_for(1s);
    }
  }
  ASSERT_TRUE(backend) << "the development backend could not listen on 127.0.0.1:4000";

  Process node(program, o);
  ASSERT_TRUE(node.started()) << node.startError();
  zeve::net::HttpClient client;
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       status != 200 && node.Running() && std::chrono::steady_clock::now() < deadline;) {
    auto r = client.Do(zeve::net::ClientRequest("GET", "http://127.0.0.1:8080/health"));
    if (r) status = r->status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200) << node.Stdout() << node.Stderr();

  // Its identity and keys went into the working directory, owned by the service's user.
  struct stat st {};
  ASSERT_EQ(::stat((workDir + "/data/instance.json").c_str(), &st), 0) << node.Stderr();
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_TRUE(PathExists(workDir + "/keys/private.pem"));
  EXPECT_NE(backend->Stderr().find("POST /v1/zeve/register 201"), std::string::npos)
      << backend->Stderr();

  ASSERT_TRUE(node.Signal(SIGTERM));
  ProcessResult stopped = node.Wait(60s);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
}

}  // namespace
