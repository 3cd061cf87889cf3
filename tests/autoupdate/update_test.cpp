// The updater over real HTTP against a fake release service: what each kind of check answer
// prints, a mandatory release downloaded (through a redirect), verified with a key made here,
// put in place of a stand-in executable and started, and the releases that must be refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <optional>

#include "autoupdate/http_transport.hpp"
#include "autoupdate/platform.hpp"
#include "autoupdate/test_support.hpp"
#include "autoupdate/updater.hpp"
#include "release_server.hpp"
#include "util/json_writer.hpp"

namespace zeve::autoupdate {
namespace {

using testing::CannedReply;
using testing::filesIn;
using testing::Lines;
using testing::ReadWholeFile;
using testing::ReleaseServer;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestKey;
using testing::writeFile;

constexpr char kRunningVersion[] = "1.0.0";
constexpr char kOldProgram[] = "#!/bin/sh\necho old release\n";

// The new release: records how it was started into the file named by its first argument (whole,
// by a rename, so the file is either absent or complete), then a long comment that makes the
// release larger than the HTTP client's usual body limit.
std::string newRelease() {
  // "$1" is the first argument after the program name, commandLine[1] in the fixture. The exit
  // ends the script before the shell gets to the padding, which is made of comment lines anyway.
  std::string program = R"sh(#!/bin/sh
{
  echo "release=new"
  printf 'arg=%s\n' "$@"
  echo "cwd=$(pwd -P)"
} > "$1.part" && mv "$1.part" "$1"
exit 0
)sh";
  // One padding line is 2 + 1022 + 1 = 1025 bytes. The loop stops at the first size of at least 17
  // MiB (17825792 bytes), so it overshoots by less than one line.
  const std::string padding = "# " + std::string(1022, 'p') + "\n";
  while (program.size() < (17u << 20)) program += padding;
  return program;
}

// The defaults describe a newer, mandatory release. The URL, checksum and signature start empty
// and are filled in by offerOf; tests then change single fields to get the offer they need.
struct Offer {
  std::string version = "1.1.0";
  bool mandatory = true;
  std::string releaseDate = "2024-05-01T10:00:00Z";
  std::string downloadUrl;
  std::string checksum;
  std::string signature;
};

// The notes are fixed here, and the tests expect the same text in the "[AutoUpdate] Notes:" line,
// so the two must change together.
std::string updateInfoJson(const Offer& offer) {
  json::Writer w;
  w.BeginObject()
      .Member("version", std::string_view(offer.version))
      .Member("releaseDate", std::string_view(offer.releaseDate))
      .Member("downloadUrl", std::string_view(offer.downloadUrl))
      .Member("checksum", std::string_view(offer.checksum))
      .Member("signature", std::string_view(offer.signature))
      .Member("mandatory", offer.mandatory)
      .Member("notes", "faster log writes")
      .EndObject();
  return w.Take();
}

std::string upperCase(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. On a hex checksum only the letters change: "3c" becomes "3C".
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Runs the updater with its real HTTP transport against ReleaseServer, while the hooks keep its
// effects inside the test. Ending the process becomes an entry in exits and stopping services a
// count in stops, so control comes back to the test after an installation and it can inspect what
// happened.
class UpdateOverHttp : public ::testing::Test {
 protected:
  UpdateOverHttp() {
    writeFile(executable, kOldProgram, 0755);
    hooks.printLine = lines.sink();
    hooks.exitProcess = [this](int status) { exits.push_back(status); };
    hooks.stopServices = [this] { ++stops; };
    hooks.executablePath = [this]() -> Result<std::string> { return executable; };
    hooks.commandLine = [this]() -> Result<std::vector<std::string>> { return commandLine; };
  }

  // A correct offer of the release, downloaded through the redirect.
  Offer offerOf(const std::string& release) {
    Offer offer;
    offer.downloadUrl = server.url(ReleaseServer::kMovedPath);
    offer.checksum = sha256Hex(release);
    // The signature covers the release bytes themselves, not their checksum, so the two can be
    // broken independently.
    offer.signature = key.signHex(release);
    return offer;
  }

  void publish(const Offer& offer) {
    // This sets only the check's answer. The file behind the download URL comes from setRelease,
    // and until that is called the release route answers 404.
    server.setCheckReply({200, updateInfoJson(offer), "application/json"});
  }

  std::unique_ptr<Updater> updater() {
    // Every call builds a new updater from hooks as they are at that moment, so a test has to set
    // hooks.printLine before calling this.
    return NewUpdater(server.baseURL(), kRunningVersion, key.raw(), kCheckInterval,
                      NewHttpTransport(), hooks);
  }

  bool downloaded() {
    for (const auto& r : server.requests()) {
      // Offers point at kMovedPath, so a hit on kReleasePath means the client followed the
      // redirect to the file itself.
      if (r.target.starts_with(ReleaseServer::kReleasePath)) return true;
    }
    return false;
  }

  ReleaseServer server;
  TestKey key;
  TempDir installDir;  // holds the executable and nothing else
  TempDir scratch;     // what the started release records
  const std::string executable = installDir.Join("zeve");
  // Element 0 is the program and element 1 the file the started script writes. The blank in the
  // last argument shows whether arguments are passed on whole: splitting it would give two "arg="
  // lines.
  std::vector<std::string> commandLine{executable, scratch.Join("started"), "--config",
                                       "my config.yaml"};
  UpdaterHooks hooks;
  Lines lines;
  std::vector<int> exits;
  int stops = 0;
};

TEST_F(UpdateOverHttp, EachCheckAnswerPrintsItsOutcome) {
  // The content doesn't matter: none of these offers may get as far as a download, so the checksum
  // and signature are never compared with a file.
  Offer sameVersion = offerOf("irrelevant");
  sameVersion.version = kRunningVersion;
  Offer optional = offerOf("irrelevant");
  optional.mandatory = false;
  Offer badDate = offerOf("irrelevant");
  badDate.releaseDate = "yesterday";
  struct Case {
    std::string name;
    CannedReply reply;
    std::vector<std::string> after;  // lines after "[AutoUpdate] Checking for updates..."
  } cases[] = {
      {"no update", {204, "", ""}, {"[AutoUpdate] Up to date"}},
      {"same version",
       {200, updateInfoJson(sameVersion), "application/json"},
       {"[AutoUpdate] No update available"}},
      {"optional release",
       {200, updateInfoJson(optional), "application/json"},
       {"[AutoUpdate] New version: 1.0.0 -> 1.1.0", "[AutoUpdate] Notes: faster log writes",
        "[AutoUpdate] Optional update available"}},
      {"backend failure",
       {500, "oops\n", "text/plain"},
       {"[AutoUpdate] Error: unexpected status code: 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines printed;
    // The hook points at this round's Lines, which goes away with the round, so it is set anew
    // before each check.
    hooks.printLine = printed.sink();
    server.setCheckReply(c.reply);
    updater()->checkForUpdates();

    std::vector<std::string> expected{"[AutoUpdate] Checking for updates..."};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(printed.get(), expected);
  }

  // The malformed date fails the check with the decoder's message.
  Lines printed;
  hooks.printLine = printed.sink();
  publish(badDate);
  updater()->checkForUpdates();
  // Two lines only: the opening one and the error. Just the error's prefix is compared, which
  // leaves the decoder free in its wording.
  ASSERT_EQ(printed.get().size(), 2u);
  EXPECT_TRUE(printed.get()[1].starts_with("[AutoUpdate] Error: ")) << printed.get()[1];

  // These checks cover all the runs above together: no file fetched, the executable untouched and
  // no exit asked for.
  EXPECT_FALSE(downloaded());
  EXPECT_EQ(ReadWholeFile(executable), kOldProgram);
  EXPECT_TRUE(exits.empty());
  const std::string checkTarget = std::string(ReleaseServer::kCheckPath) +
                                  "?platform=" + std::string(operatingSystemName()) +
                                  "&arch=" + std::string(architectureName()) + "&current=1.0.0";
  // Comparing every recorded target also proves that no other route was used. With platform
  // "linux" and arch "amd64" the query is "?platform=linux&arch=amd64&current=1.0.0".
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, checkTarget);
}

// Follows a mandatory release the whole way: check, redirected download, verification,
// replacement, then the start of the new program with the old command line.
TEST_F(UpdateOverHttp, MandatoryReleaseIsInstalledAndStarted) {
  const std::string release = newRelease();
  server.setRelease({200, release});
  publish(offerOf(release));

  updater()->checkForUpdates();

  EXPECT_EQ(lines.get(), (std::vector<std::string>{
                             "[AutoUpdate] Checking for updates...",
                             "[AutoUpdate] New version: 1.0.0 -> 1.1.0",
                             "[AutoUpdate] Notes: faster log writes",
                             "[AutoUpdate] Mandatory update, installing...",
                         }));
  // EXPECT_TRUE on the comparison keeps a failure from printing two texts of 17 MiB each.
  EXPECT_TRUE(ReadWholeFile(executable) == release);
  // Neither a backup nor a temporary download may remain beside the new executable.
  EXPECT_EQ(testing::filesIn(installDir.path()), std::vector<std::string>{"zeve"});
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(exits, std::vector<int>{0});

  int status = 0;
  // The exit hook only recorded the status, so this process is still the parent of the started
  // release and can wait for it. The wait also makes sure the script has finished writing before
  // its file is read; with no child at all, waitpid returns -1 and the test fails.
  ASSERT_GT(::waitpid(-1, &status, 0), 0) << "the new release was not started";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string expected = "release=new\n";
  // Starts at 1 because "$@" leaves out the program name. The script prints one "arg=" line per
  // argument, the last being "arg=my config.yaml".
  for (size_t i = 1; i < commandLine.size(); ++i) expected += "arg=" + commandLine[i] + "\n";
  // "pwd -P" prints the directory with symbolic links resolved, so the expected path needs
  // canonical. The new program must start in the directory this test runs in.
  expected += "cwd=" + std::filesystem::canonical(std::filesystem::current_path()).string() + "\n";
  EXPECT_EQ(ReadWholeFile(commandLine[1]), expected);
}

TEST_F(UpdateOverHttp, RefusedReleaseLeavesTheExecutableAndNoDownload) {
  const std::string release = newRelease();
  // sha256Hex writes lower-case digits. The first case offers the same digest in upper case and
  // must fail, which pins that checksums are compared as exact text.
  const std::string lowerChecksum = sha256Hex(release);
  // Its signature is valid for the same bytes, but the updater is given key's public half. The
  // checksum in that case is correct, so the failure has to come from the signature step.
  TestKey otherKey;
  struct Case {
    std::string name;
    // nullopt keeps the correct value from offerOf, so each case has a single thing wrong.
    std::optional<std::string> checksum;
    std::optional<std::string> signature;
    int downloadStatus;
    std::string failure;  // after "[AutoUpdate] Update failed: "
  } cases[] = {
      {"upper-case checksum", upperCase(lowerChecksum), std::nullopt, 200,
       "checksum verification failed: checksum mismatch: expected " + upperCase(lowerChecksum) +
           ", got " + lowerChecksum},
      {"signed with another key", std::nullopt, otherKey.signHex(release), 200,
       "signature verification failed: signature verification failed"},
      {"download missing", std::nullopt, std::nullopt, 404,
       "download failed: download failed with status: 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines printed;
    hooks.printLine = printed.sink();
    Offer offer = offerOf(release);
    if (c.checksum) offer.checksum = *c.checksum;
    if (c.signature) offer.signature = *c.signature;
    publish(offer);
    server.setRelease({c.downloadStatus, c.downloadStatus == 200 ? release : "missing\n"});

    updater()->checkForUpdates();

    ASSERT_FALSE(printed.get().empty());
    // Only the last line is compared, since the lines before it are not what sets these cases
    // apart.
    EXPECT_EQ(printed.get().back(), "[AutoUpdate] Update failed: " + c.failure);
    EXPECT_EQ(ReadWholeFile(executable), kOldProgram);
    // A refused file must be gone as well, including one that was fully downloaded before its
    // check failed.
    EXPECT_EQ(filesIn(installDir.path()), std::vector<std::string>{"zeve"});
  }
  // Shows that the release file was really requested, so the refusals didn't all happen before the
  // download. With no stop and no exit, the running program simply carries on.
  EXPECT_TRUE(downloaded());
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace zeve::autoupdate
