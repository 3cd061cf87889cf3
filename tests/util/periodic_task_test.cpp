// The one shape of background work: the run schedule, the prompt stop and the stop order.
#include "util/periodic_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "util/task_list.hpp"

namespace zeve::util {
namespace {

using namespace std::chrono_literals;

TEST(NextDue, RunsMissedDuringAStepCollapseIntoOne) {
  const SteadyTime t0{};
  struct Case {
    const char* name;
    std::chrono::nanoseconds period;
    std::chrono::nanoseconds ended;  // after t0, when the step for t0 ended
    std::chrono::nanoseconds next;   // after t0
  } cases[] = {
      {"short step", 60s, 1s, 60s},
      {"ends on the next point", 60s, 60s, 60s},
      {"one point missed", 60s, 150s, 120s},
      {"several missed", 6h, 20h, 18h},
      {"short step, long period", 6h, 1min, 6h},
      // A zero or negative period is the shortest one: the loop still waits and moves on.
      {"zero period", 0s, 0s, kMinPeriod},
      {"zero period, long step", 0s, 5500us, 5ms},
      {"negative period", -1s, 0s, kMinPeriod},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextDue(t0, t0 + c.ended, c.period), t0 + c.next) << c.name;
  }
}

// A stop during the wait ends the task at once, not at its next run.
TEST(PeriodicTask, StopWakesASleepingTaskPromptly) {
  std::atomic<int> runs{0};
  std::atomic<bool> sawStop{false};
  PeriodicTask task(24h, [&](const StopSignal& stop) {
    sawStop = stop.Stopped();  // before the count the test waits for, so before its stop
    ++runs;
  });
  while (runs.load() == 0) std::this_thread::yield();
  const auto before = std::chrono::steady_clock::now();
  task.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(sawStop.load());
}

// With the shortest period the task keeps running steps, and still stops when told.
TEST(PeriodicTask, ZeroPeriodRunsAgainAndStillStops) {
  std::atomic<int> runs{0};
  PeriodicTask task(0s, [&](const StopSignal&) { ++runs; });
  while (runs.load() < 3) std::this_thread::yield();
  task.Stop();
  const int stoppedAt = runs.load();
  task.Stop();  // a second stop is harmless
  EXPECT_EQ(runs.load(), stoppedAt);
}

// A step that watches its token ends early; a step may stop its own task without waiting for
// itself.
TEST(PeriodicTask, TheStepSeesTheStopAndMayStopItsOwnTask) {
  std::atomic<bool> ended{false};
  std::unique_ptr<PeriodicTask> task;
  std::mutex made;
  std::unique_lock hold(made);
  task = std::make_unique<PeriodicTask>(1h, [&](const StopSignal& stop) {
    std::lock_guard wait(made);  // task is set
    task->Stop();
    EXPECT_TRUE(stop.Stopped());
    ended = true;
  });
  hold.unlock();
  task->Stop();
  EXPECT_TRUE(ended.load());
}

TEST(TaskList, StopsInReverseOrderOfStartAfterWakingEveryTask) {
  std::vector<std::string> events;
  std::mutex mu;
  auto record = [&](std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  };
  TaskList tasks;
  for (std::string name : {"first", "second", "third"}) {
    tasks.Add({name, [&, name] { record("wake " + name); }, [&, name] { record("wait " + name); }});
  }
  tasks.RequestStop();
  EXPECT_EQ(events, (std::vector<std::string>{"wake third", "wake second", "wake first"}));
  events.clear();
  tasks.Join();
  EXPECT_EQ(tasks.Stopped(), (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ(events.front(), "wake third");
  EXPECT_EQ(events.back(), "wait first");
  // Each task is waited for once, after every task was woken.
  EXPECT_EQ(std::count(events.begin(), events.end(), "wait second"), 1);
  EXPECT_LT(std::find(events.begin(), events.end(), "wake first"),
            std::find(events.begin(), events.end(), "wait third"));
  tasks.Join();
  EXPECT_EQ(tasks.Stopped().size(), 3u);
}

// Real periodic tasks in a list: each stops, the last started first, while sleeping.
TEST(TaskList, StopsSleepingPeriodicTasks) {
  TaskList tasks;
  std::vector<std::unique_ptr<PeriodicTask>> owned;
  std::atomic<int> started{0};
  for (std::string name : {"a", "b"}) {
    owned.push_back(std::make_unique<PeriodicTask>(24h, [&](const StopSignal&) { ++started; }));
    PeriodicTask* task = owned.back().get();
    tasks.Add({name, [task] { task->RequestStop(); }, [task] { task->Stop(); }});
  }
  while (started.load() < 2) std::this_thread::yield();
  const auto before = std::chrono::steady_clock::now();
  tasks.Join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(tasks.Stopped(), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace zeve::util
