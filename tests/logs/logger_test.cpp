/*
 * Exercises the logger that appends entries to one file per local day, named errors_<date>.log.
 * Most tests share a fixture with a temporary directory and a clock moved by hand; they log, read
 * the day's file back and split it into entries. They cover the entry text, the recorded call
 * site, the change of day, closing and reopening, a new or unusable directory, and many threads
 * writing at once. The last test checks the instance shared by the whole process.
 */
#include "logs/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#ifdef _WIN32
#include <windows.h>

#include "util/windows_text.hpp"
#endif

namespace zeve::logs {
namespace {

using testsupport::FileMode;
using testsupport::ReadWholeFile;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// The instant of a local wall-clock time.
Time LocalTime(int year, int month, int day, int hour, int minute, int second, int millis) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  // mktime reads the fields in the local zone, so the expected text is the same whatever zone the
  // test machine uses. Milliseconds become nanoseconds: 123 gives 123000000.
  return Time{static_cast<int64_t>(std::mktime(&tm)), millis * 1'000'000, 0};
}

// A clock the test moves by hand.
struct ManualClock {
  // Held by shared pointer, so a clock function already handed to a logger sees every later change
  // of the time.
  std::shared_ptr<Time> now = std::make_shared<Time>(LocalTime(2024, 5, 6, 7, 8, 9, 123));
  Logger::Clock fn() const {
    // Captures the shared pointer and not this, so the function stays usable even after the
    // ManualClock is gone.
    auto p = now;
    return [p] { return *p; };
  }
};

// Entries of a log file, each from its first line to its "---" separator.
std::vector<std::string> Entries(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    // The separator is three dashes, a line end and an empty line. A message with that same text
    // inside would be split in two, so tests must not log one.
    size_t end = text.find("---\n\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));  // a torn entry
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    // Five is the length of the separator searched for above.
    pos = end + 5;
  }
  return out;
}

#ifdef _WIN32
// Whether the file is held open: a file open anywhere cannot be opened without sharing.
bool IsOpenInProcess(const std::string& path) {
  HANDLE h = CreateFileW(windows::Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only a sharing violation means that someone holds the file. Other failures, such as a missing
  // file, count as not open.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}
#else
// Whether this process holds the file open.
bool IsOpenInProcess(const std::string& path) {
  std::error_code ec;
  // The links under /proc/self/fd show resolved paths, so symbolic links in the temporary path
  // must be resolved before comparing. A missing file leaves the target empty, which no link
  // equals.
  auto target = std::filesystem::canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can be gone by the time its link is read, so that error skips the entry and
    // does not end the search.
    std::error_code readEc;
    auto link = std::filesystem::read_symlink(fd.path(), readEc);
    if (!readEc && link == target) return true;
  }
  return false;
}
#endif

// Gives each test its own directory and a clock that stands at 2024-05-06 07:08:09.123 until the
// test moves it.
class LoggerTest : public ::testing::Test {
 protected:
  // With a mask of 022 new directories come out as 0755 and files as 0644, whatever the caller's
  // shell had set. The mask belongs to the whole process, so TearDown puts the old one back.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  std::string DayFile(const std::string& date) const {
    return dir_.Join("logs/errors_" + date + ".log");
  }

  TempDir dir_;
  ManualClock clock_;
  mode_t oldMask_ = 0;
};

TEST_F(LoggerTest, WritesBlockAndJsonLineOfAConvenienceEntry) {
  Logger logger(dir_.Join("logs"), clock_.fn());
  EXPECT_EQ(FileMode(dir_.Join("logs")), 0755);
  // Names the line of the logging call, so the two lines must stay next to each other.
  int line = __LINE__ + 1;
  logger.LogHTTPError("Heartbeat", "POST", "https://b/v1?x=<1>&y=2", 502, "bad gateway", "oops");
  logger.Close();

  std::string want =
      "[2024-05-06 07:08:09.123] [ERROR] [Heartbeat] HTTP request failed: POST "
      "https://b/v1?x=<1>&y=2 returned status 502\n"
      "  LOCATION: logger_test.cpp:@LINE@\n"
      "  FUNCTION: TestBody\n"
      "  ERROR: bad gateway\n"
      "  DETAILS:\n"
      "    method: POST\n"
      "    responseBody: oops\n"
      "    statusCode: 502\n"
      "    url: https://b/v1?x=<1>&y=2\n"
      "\n"
      "JSON: {\"timestamp\":\"2024-05-06 07:08:09.123\",\"level\":\"ERROR\","
      "\"message\":\"HTTP request failed: POST https://b/v1?x=\\u003c1\\u003e\\u0026y=2 "
      "returned status 502\",\"component\":\"Heartbeat\",\"error\":\"bad gateway\","
      "\"details\":{\"method\":\"POST\",\"responseBody\":\"oops\",\"statusCode\":502,"
      "\"url\":\"https://b/v1?x=\\u003c1\\u003e\\u0026y=2\"},"
      "\"file\":\"logger_test.cpp\",\"line\":@LINE@,\"function\":\"TestBody\"}\n"
      "---\n"
      "\n";
  // The marker occurs twice, in the block and in the JSON line. Six is its length, and the loop
  // ends because a line number cannot contain the marker.
  for (size_t at; (at = want.find("@LINE@")) != std::string::npos;) {
    want.replace(at, 6, std::to_string(line));
  }
  EXPECT_EQ(ReadWholeFile(DayFile("2024-05-06")), want);
  EXPECT_EQ(FileMode(DayFile("2024-05-06")), 0644);
}

TEST_F(LoggerTest, ConvenienceMessagesAndDetails) {
  Logger logger(dir_.Join("logs"), clock_.fn());
  // Port 0 must still be printed, both in the message and as a detail: zero is a value here, not
  // an absent one.
  logger.LogConnectionError("Heartbeat", "backend.local", 0, Error("dial tcp: refused"));
  // An empty error leaves out the ERROR line and the JSON key, but an empty query stays visible as
  // a detail with no text.
  logger.LogDatabaseError("Database", "put player", "", "");
  // A wrapped error is written with its context first, as "outer: inner".
  logger.LogStartupError("Manager", "crypto_init", Error::Wrap("outer", Error("inner")));
  logger.Info("", "Services started", {{"port", boost::json::value(8080)}});
  // Read while the logger is still open, so each entry must have reached the file by the time its
  // call returned.
  auto entries = Entries(ReadWholeFile(DayFile("2024-05-06")));
  // Fatal, because the loop below uses the entry's index to pick from the four expectations.
  ASSERT_EQ(entries.size(), 4u);

  struct Want {
    std::string firstLine;
    std::vector<std::string> present, absent;
  } want[] = {
      {"[2024-05-06 07:08:09.123] [ERROR] [Heartbeat] Connection failed to backend.local:0",
       {"  ERROR: dial tcp: refused\n", "    host: backend.local\n    port: 0\n", "\"port\":0",
        "\"message\":\"Connection failed to backend.local:0\""},
       {}},
      {"[2024-05-06 07:08:09.123] [ERROR] [Database] Database operation failed: put player",
       {"    operation: put player\n    query: \n\n",
        "\"details\":{\"operation\":\"put player\",\"query\":\"\"}"},
       {"ERROR: ", "\"error\""}},
      {"[2024-05-06 07:08:09.123] [FATAL] [Manager] Startup failed during: crypto_init",
       {"  ERROR: outer: inner\n", "    phase: crypto_init\n", "\"level\":\"FATAL\""},
       {}},
      {"[2024-05-06 07:08:09.123] [INFO] Services started",
       {"    port: 8080\n", "\"level\":\"INFO\""},
       {"\"component\"", "ERROR: ", "\"error\"", "[]"}},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].substr(0, entries[i].find('\n')), want[i].firstLine);
    for (const auto& p : want[i].present)
      EXPECT_NE(entries[i].find(p), std::string::npos) << p << "\n" << entries[i];
    for (const auto& a : want[i].absent)
      EXPECT_EQ(entries[i].find(a), std::string::npos) << a << "\n" << entries[i];
  }
}

// A helper that logs on behalf of its caller: the entry names the line that called it.
void ReportFailure(Logger& logger, std::source_location site = std::source_location::current()) {
  // Passing the site on is what makes this work. Without it the entry would name this line in the
  // helper.
  logger.Error("Worker", "step failed", "boom", {}, site);
}

// Returns the line on which it calls the helper, so the count and the call must stay on
// neighbouring lines.
int CallerOfReportFailure(Logger& logger) {
  int line = __LINE__ + 1;
  ReportFailure(logger);
  return line;
}

TEST_F(LoggerTest, RecordsTheCallerOfTheFunctionThatLogged) {
  Logger logger(dir_.Join("logs"), clock_.fn());
  int line = CallerOfReportFailure(logger);
  std::string text = ReadWholeFile(DayFile("2024-05-06"));
  EXPECT_NE(text.find("  LOCATION: logger_test.cpp:" + std::to_string(line) +
                      "\n  FUNCTION: CallerOfReportFailure\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"file\":\"logger_test.cpp\",\"line\":" + std::to_string(line) +
                      ",\"function\":\"CallerOfReportFailure\"}"),
            std::string::npos)
      << text;
}

// The two entries lie one millisecond apart, on either side of local midnight, so the file must be
// chosen from the local date of the entry's own time.
TEST_F(LoggerTest, FirstEntryAfterLocalMidnightGoesToTheNewDaysFile) {
  Logger logger(dir_.Join("logs"), clock_.fn());
  *clock_.now = LocalTime(2024, 1, 15, 23, 59, 59, 999);
  logger.Info("Clock", "before midnight");
  // The file stays open between entries. This also shows that the check can see an open file,
  // without which the last expectation would prove nothing.
  EXPECT_TRUE(IsOpenInProcess(DayFile("2024-01-15")));
  *clock_.now = LocalTime(2024, 1, 16, 0, 0, 0, 0);
  logger.Info("Clock", "after midnight");

  auto before = Entries(ReadWholeFile(DayFile("2024-01-15")));
  auto after = Entries(ReadWholeFile(DayFile("2024-01-16")));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(before[0].starts_with("[2024-01-15 23:59:59.999] [INFO] [Clock] before midnight\n"));
  EXPECT_TRUE(after[0].starts_with("[2024-01-16 00:00:00.000] [INFO] [Clock] after midnight\n"));
  // Moving on to the new day must close the old file, or a long-running process would collect one
  // descriptor a day.
  EXPECT_FALSE(IsOpenInProcess(DayFile("2024-01-15")));
}

TEST_F(LoggerTest, CloseThenNextEntryAppendsToTheSameFile) {
  Logger logger(dir_.Join("logs"), clock_.fn());
  logger.Info("A", "first");
  // Close is not final: it releases the file, and the next entry opens it again for appending.
  logger.Close();
  EXPECT_FALSE(IsOpenInProcess(DayFile("2024-05-06")));
  logger.Info("A", "second");
  logger.Close();
  {
    Logger restarted(dir_.Join("logs"), clock_.fn());  // a restart on the same day appends too
    restarted.Info("A", "third");
  }
  auto entries = Entries(ReadWholeFile(DayFile("2024-05-06")));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_NE(entries[0].find("first"), std::string::npos);
  EXPECT_NE(entries[1].find("second"), std::string::npos);
  EXPECT_NE(entries[2].find("third"), std::string::npos);
}

TEST_F(LoggerTest, NewDirectoryTakesEffectWithTheNextFile) {
  Logger logger(dir_.Join("logs"), clock_.fn());
  logger.Info("A", "one");
  // Creates the new directory at once, including the missing parent, but leaves the file already
  // open in use.
  logger.SetLogsDir(dir_.Join("other/nested"));
  EXPECT_EQ(FileMode(dir_.Join("other")), 0755);
  EXPECT_EQ(FileMode(dir_.Join("other/nested")), 0755);
  logger.Info("A", "two");  // still the open file
  logger.Close();
  logger.Info("A", "three");
  // "one" and "two" are in the old directory. Only "three", logged after Close forced a new file
  // to be opened, lands in the new one.
  EXPECT_EQ(Entries(ReadWholeFile(DayFile("2024-05-06"))).size(), 2u);
  EXPECT_EQ(Entries(ReadWholeFile(dir_.Join("other/nested/errors_2024-05-06.log"))).size(), 1u);
}

TEST_F(LoggerTest, UnusableDirectoryReportsOnStdoutAndDropsTheEntry) {
  // A regular file in place of a parent directory makes both mkdir and open fail with "not a
  // directory". Unlike missing permissions, this also fails when the tests run as root.
  WriteTextFile(dir_.Join("blocker"), "a file where the directory should be");
  ::testing::internal::CaptureStdout();
  Logger logger(dir_.Join("blocker/logs"), clock_.fn());
  logger.Error("A", "lost", "cause");
  std::string out = ::testing::internal::GetCapturedStdout();
  // The first line comes from the constructor and names the path that mkdir stumbled on, the
  // parent. The second comes from the entry that could not be written. Neither failure may throw.
  EXPECT_EQ(out, "Failed to create logs directory: mkdir " + (dir_.Join("blocker")) +
                     ": not a directory\n"
                     "Failed to get log file: failed to open log file: open " +
                     (dir_.Join("blocker/logs/errors_2024-05-06.log")) + ": not a directory\n");

  // The next entry tries again; once the directory exists it is written.
  std::filesystem::remove(dir_.Join("blocker"));
  std::filesystem::create_directories(dir_.Join("blocker/logs"));
  ::testing::internal::CaptureStdout();
  logger.Info("A", "kept");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  auto entries = Entries(ReadWholeFile(dir_.Join("blocker/logs/errors_2024-05-06.log")));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("kept"), std::string::npos);
}

TEST_F(LoggerTest, VanishedDirectoryIsNotRecreated) {
  Logger logger(dir_.Join("logs"), clock_.fn());
  logger.Info("A", "first");
  logger.Close();
  // Removed only after Close, so the next entry has to open its file anew and meets the missing
  // directory.
  std::filesystem::remove_all(dir_.Join("logs"));
  ::testing::internal::CaptureStdout();
  logger.Info("A", "lost");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Failed to get log file: failed to open log file: open " + DayFile("2024-05-06") +
                     ": no such file or directory\n");
  // Directories are made when the logger is built or given a new path, not when an entry is
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("logs")));
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleaveEntries) {
  // Runs on the real clock. A run across midnight spreads the entries over two files, which is why
  // all files of the directory are read below.
  Logger logger(dir_.Join("logs"));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  const std::string padding(3000, 'x');  // long entries make torn writes likely if unguarded
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        logger.Info("T" + std::to_string(t), "entry " + id,
                    {{"id", boost::json::value(id)}, {"pad", boost::json::value(padding)}});
        // Happens at i = 0, 50, 100 and 150, so each thread closes the shared file four times
        // while the others write.
        if (i % 50 == 0) logger.Close();  // closing races with writers too
      }
    });
  }
  for (auto& th : threads) th.join();
  logger.Close();

  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(dir_.Join("logs")))
    all += ReadWholeFile(f.path().string());
  auto entries = Entries(all);
  // 8 threads with 200 entries each make 1600. Fewer means lost entries, more means that some were
  // split.
  ASSERT_EQ(entries.size(), size_t{kThreads * kPerThread});
  // Every entry must be whole: its first line, details and JSON line belong to the same write.
  std::set<std::string> seen;
  size_t torn = 0;
  std::string firstTorn;
  for (const auto& e : entries) {
    bool whole = false;
    size_t json = e.find("\nJSON: ");
    if (json != std::string::npos) {
      // With an error code, a damaged JSON line is counted as torn and does not end the test with
      // an exception.
      boost::system::error_code ec;
      // Seven is the length of the line end and "JSON: " in front of the object.
      auto parsed = boost::json::parse(e.substr(json + 7), ec);
      const auto* details = ec ? nullptr : parsed.as_object().if_contains("details");
      if (details != nullptr && details->is_object() && details->as_object().contains("id")) {
        // The id from the JSON line is the reference. It holds thread and number, such as "3-17",
        // so the first line and the details can be checked against it.
        std::string id(details->as_object().at("id").as_string());
        std::string head = "] [INFO] [T" + id.substr(0, id.find('-')) + "] entry " + id + "\n";
        // The opening bracket and the 23 characters of the timestamp come first, so the closing
        // bracket must be at index 24. Any other position means that foreign text got in front.
        whole = e.find(head) == 24 &&
                e.find("\n    id: " + id + "\n    pad: " + padding + "\n\nJSON: ") !=
                    std::string::npos &&
                e.ends_with("}\n");
        if (whole) seen.insert(id);
      }
    }
    // The counter goes up only for damaged entries, and only the first is kept, cut to 300
    // characters because of the long padding.
    if (!whole && torn++ == 0) firstTorn = e.substr(0, 300);
  }
  EXPECT_EQ(torn, 0u) << "first torn entry:\n" << firstTorn;
  // Ids are unique, so a full set shows that every entry arrived, and with the count above that
  // none was written twice.
  EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
}

TEST(GetLoggerTest, MakesExactlyOneInstanceWritingIntoLogs) {
  TempDir dir;
  auto oldCwd = std::filesystem::current_path();
  // Has to happen before the first GetLogger call in the process, because the logs directory is
  // made relative to the current directory when the single instance is created.
  std::filesystem::current_path(dir.path());
  std::vector<Logger*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // Eight threads compete for the first call. Each writes only its own slot, so the vector needs
    // no lock.
    threads.emplace_back([&, i] { got[i] = &GetLogger(); });
  }
  for (auto& t : threads) t.join();
  // Restored only after all threads have joined. The current directory belongs to the whole
  // process, and later tests should not be left inside the temporary one.
  std::filesystem::current_path(oldCwd);
  for (Logger* l : got) EXPECT_EQ(l, got[0]);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Join("logs")));
}

}  // namespace
}  // namespace zeve::logs
