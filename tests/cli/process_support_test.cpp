// The process helper that the end-to-end tests share: environment, working directory, capture,
// background start with signals, and the time-out.
#include "support/process.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zeve::testsupport {
namespace {

TEST(ProcessSupport, RunsWithEnvironmentAndWorkingDirectory) {
  TempDir dir;
  ScopedEnv env;
  // Both variables are set in the parent, so a difference in the child can come only from
  // unsetEnv. The shell form "${NAME-unset}" prints "unset" for a missing variable but not for an
  // empty one.
  env.Set("ZEVE_T_DROP", "inherited").Set("ZEVE_T_KEEP", "kept");
  auto r = RunProcess(
      "/bin/sh",
      {.args =
           {"-c",
            R"sh(echo "$ZEVE_T_ADD|${ZEVE_T_DROP-unset}|$ZEVE_T_KEEP|$(pwd)"; echo oops >&2; exit 3)sh"},
       .env = {{"ZEVE_T_ADD", "added"}},
       .unsetEnv = {"ZEVE_T_DROP"},
       .cwd = dir.path()});
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "added|unset|kept|" + dir.path() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(ProcessSupport, BackgroundProcessCanBeWatchedAndSignalled) {
  // exec puts sleep in the shell's own process, so the signal reaches it directly and no orphaned
  // child is left behind.
  Process p("/bin/sh", {.args = {"-c", "echo ready; exec sleep 60"}});
  ASSERT_TRUE(p.started()) << p.startError();
  ASSERT_TRUE(p.WaitForOutput("ready", std::chrono::seconds(30)));
  EXPECT_TRUE(p.Running());
  ASSERT_TRUE(p.Signal(SIGTERM));
  auto r = p.Wait(std::chrono::seconds(30));
  // Death by a signal is not a normal exit, so the signal number is reported instead of an exit
  // code.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(r.timedOut);
  EXPECT_FALSE(p.Signal(SIGTERM));  // already reaped
}

TEST(ProcessSupport, TimeOutKillsAndMissingProgramIsReported) {
  auto r = RunProcess("/bin/sleep", {.args = {"60"}}, std::chrono::milliseconds(50));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);

  // A program that cannot be executed is reported through started, not as an exit status the way a
  // shell would.
  auto missing = RunProcess("/nonexistent/zeve-test-program", {});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.startError.find("No such file"), std::string::npos) << missing.startError;
}

}  // namespace
}  // namespace zeve::testsupport
