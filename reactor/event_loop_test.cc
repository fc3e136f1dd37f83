#include "reactor/event_loop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reactor/loop_group.h"
#include "reactor/stack_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace reactor {
namespace {

using namespace std::chrono_literals;

// How long a fiber waits for something that should take milliseconds before calling it a bug.
constexpr Clock::duration kWaitLimit = 2s;
// How long the test thread waits for a fiber; longer than kWaitLimit so the fiber's own check
// reports first.
constexpr Clock::duration kHangLimit = 5s;

Clock::duration Since(TimePoint start) { return Clock::now() - start; }

// A loop running on its own thread for the lifetime of the object.
class LoopThread {
 public:
  LoopThread()
      : thread_([this] {
          loop_.Run();
          returned_.set_value();
        }) {}
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  ~LoopThread() { StopAndJoin(); }

  EventLoop& loop() { return loop_; }

  bool Returned() const { return returned_future_.wait_for(0s) == std::future_status::ready; }

  // Stops the loop and waits for Run to return. A Run that never returns is a hang in the
  // reactor; aborting with a message makes it a failure instead of a stuck test binary.
  void StopAndJoin() {
    if (!thread_.joinable()) return;
    loop_.Stop();
    if (returned_future_.wait_for(kHangLimit) != std::future_status::ready) {
      std::fputs("EventLoop::Run did not return after Stop\n", stderr);
      std::abort();
    }
    thread_.join();
  }

 private:
  EventLoop loop_;
  std::promise<void> returned_;
  std::future<void> returned_future_ = returned_.get_future();
  std::thread thread_;  // last, so that it starts once the members it uses exist
};

// Runs `body` as a fiber of a new loop on its own thread and returns once the body has ended.
// A body that does not end fails the test; stopping the loop then makes its parks return.
void RunInLoop(const std::function<void(EventLoop&)>& body) {
  std::promise<void> ended;  // outlives the loop: a late body still sets it
  std::future<void> ended_future = ended.get_future();
  LoopThread runner;
  runner.loop().Spawn([&] {
    body(runner.loop());
    ended.set_value();
  });
  EXPECT_EQ(ended_future.wait_for(kHangLimit), std::future_status::ready)
      << "the test fiber did not end";
}

// Yields until `done` holds; false if it still does not after kWaitLimit, so that a fiber that
// never gets its turn fails the test rather than spinning forever.
bool YieldUntil(EventLoop& loop, const std::function<bool()>& done) {
  const TimePoint start = Clock::now();
  while (!done()) {
    if (Since(start) > kWaitLimit) return false;
    loop.Yield();
  }
  return true;
}

// The same for the test thread, which sleeps between checks.
bool WaitUntil(const std::function<bool()>& done) {
  const TimePoint start = Clock::now();
  while (!done()) {
    if (Since(start) > kHangLimit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// An event source that wakes the fiber waiting on it, and records how it was called.
class WakingSource final : public EventSource {
 public:
  explicit WakingSource(EventLoop* loop) : loop_(loop) {}

  // Parks the calling fiber until an event arrives or `deadline` passes.
  WakeReason Wait(TimePoint deadline) {
    waiter_ = loop_->CurrentFiber();
    const WakeReason reason = loop_->Park(deadline);
    waiter_ = nullptr;
    return reason;
  }

  void OnEvents(std::uint32_t events) override {
    events_ |= events;
    called_in_fiber_ = called_in_fiber_ || loop_->CurrentFiber() != nullptr;
    thread_ = std::this_thread::get_id();
    loop_->Wake(waiter_);
  }

  std::uint32_t events() const { return events_; }
  bool called_in_fiber() const { return called_in_fiber_; }
  std::thread::id thread() const { return thread_; }

 private:
  EventLoop* loop_;
  Fiber* waiter_ = nullptr;
  std::uint32_t events_ = 0;
  bool called_in_fiber_ = false;
  std::thread::id thread_;
};

TEST(EventLoopTest, SpawnFromOtherThreadsRunsEveryBodyOnTheLoopThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::atomic<int> ran{0};
  std::atomic<int> outside_loop{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;  // guarded by mutex
  LoopThread runner;
  EventLoop& loop = runner.loop();
  std::vector<std::thread> spawners;
  for (int t = 0; t < kThreads; ++t) {
    spawners.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        loop.Spawn([&] {
          if (EventLoop::Current() != &loop || loop.CurrentFiber() == nullptr) ++outside_loop;
          {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
          }
          ++ran;
        });
      }
    });
  }
  for (std::thread& spawner : spawners) spawner.join();
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == kThreads * kPerThread; }));
  EXPECT_EQ(outside_loop.load(), 0);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(EventLoop::Current(), nullptr);
}

TEST(EventLoopTest, RunReturnsAfterStopOnceEveryFiberHasEnded) {
  std::atomic<bool> parked{false};
  std::atomic<bool> release{false};
  WakeReason reason = WakeReason::kWoken;
  bool released = false;
  LoopThread runner;
  EventLoop& loop = runner.loop();
  loop.Spawn([&] {
    parked = true;
    reason = loop.Park(kNoDeadline);
    // Lives on past Stop, so that Run has a fiber to wait for.
    released = YieldUntil(loop, [&] { return release.load(); });
  });
  ASSERT_TRUE(WaitUntil([&] { return parked.load(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(runner.Returned()) << "Run returned without Stop";
  loop.Stop();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(runner.Returned()) << "Run returned while a fiber was live";
  release = true;
  runner.StopAndJoin();
  EXPECT_EQ(reason, WakeReason::kStopped);
  EXPECT_TRUE(released);
}

TEST(EventLoopTest, FiberCountCountsFibersFromStartToEnd) {
  constexpr std::size_t kChildren = 3;
  std::vector<Fiber*> parked;
  std::size_t ended = 0;
  std::size_t alone = 0, with_children = 0, after = 0;
  RunInLoop([&](EventLoop& loop) {
    alone = loop.FiberCount();
    for (std::size_t i = 0; i < kChildren; ++i) {
      loop.Spawn([&] {
        parked.push_back(loop.CurrentFiber());
        EXPECT_EQ(loop.Park(kNoDeadline), WakeReason::kWoken);
        ++ended;
      });
    }
    ASSERT_TRUE(YieldUntil(loop, [&] { return parked.size() == kChildren; }));
    with_children = loop.FiberCount();
    for (Fiber* fiber : parked) loop.Wake(fiber);
    ASSERT_TRUE(YieldUntil(loop, [&] { return ended == kChildren; }));
    after = loop.FiberCount();
  });
  EXPECT_EQ(alone, 1u);
  EXPECT_EQ(with_children, 1 + kChildren);
  EXPECT_EQ(after, 1u);
}

TEST(EventLoopTest, WokenFibersResumeInWakeOrder) {
  constexpr int kFibers = 4;
  const std::vector<int> wake_order = {2, 0, 3, 1};
  std::vector<Fiber*> fibers(kFibers, nullptr);
  std::vector<WakeReason> reasons(kFibers, WakeReason::kTimeout);
  std::vector<int> resumed;
  RunInLoop([&](EventLoop& loop) {
    for (int i = 0; i < kFibers; ++i) {
      loop.Spawn([&, i] {
        fibers[i] = loop.CurrentFiber();
        reasons[i] = loop.Park(kNoDeadline);
        resumed.push_back(i);
      });
    }
    ASSERT_TRUE(
        YieldUntil(loop, [&] { return std::count(fibers.begin(), fibers.end(), nullptr) == 0; }));
    for (int i : wake_order) loop.Wake(fibers[i]);
    ASSERT_TRUE(YieldUntil(loop, [&] { return resumed.size() == kFibers; }));
  });
  EXPECT_EQ(resumed, wake_order);
  for (WakeReason reason : reasons) EXPECT_EQ(reason, WakeReason::kWoken);
}

TEST(EventLoopTest, WakeOfAFiberThatIsNotParkedIsNotRemembered) {
  Fiber* sleeper = nullptr;
  WakeReason first = WakeReason::kTimeout;
  WakeReason second = WakeReason::kWoken;
  bool done = false;
  RunInLoop([&](EventLoop& loop) {
    loop.Spawn([&] {
      sleeper = loop.CurrentFiber();
      first = loop.Park(kNoDeadline);
      loop.Wake(loop.CurrentFiber());  // running, not parked
      second = loop.Park(Clock::now() + 50ms);
      done = true;
    });
    ASSERT_TRUE(YieldUntil(loop, [&] { return sleeper != nullptr; }));
    loop.Wake(sleeper);
    loop.Wake(sleeper);  // already ready
    ASSERT_TRUE(YieldUntil(loop, [&] { return done; }));
  });
  EXPECT_EQ(first, WakeReason::kWoken);
  // A wake that found the fiber not parked must not cut its next park short.
  EXPECT_EQ(second, WakeReason::kTimeout);
}

TEST(EventLoopTest, YieldingFibersTakeTurns) {
  std::string trace;
  int ended = 0;
  RunInLoop([&](EventLoop& loop) {
    for (char name : {'a', 'b', 'c'}) {
      loop.Spawn([&, name] {
        for (int i = 0; i < 3; ++i) {
          trace += name;
          loop.Yield();
        }
        ++ended;
      });
    }
    ASSERT_TRUE(YieldUntil(loop, [&] { return ended == 3; }));
  });
  EXPECT_EQ(trace, "abcabcabc");
}

TEST(EventLoopTest, YieldingFiberDoesNotStarveTimersOrEvents) {
  bool timer_done = false;
  bool event_done = false;
  bool both_done = false;
  WakeReason timer_reason = WakeReason::kWoken;
  WakeReason event_reason = WakeReason::kTimeout;
  Clock::duration timer_wait{};
  RunInLoop([&](EventLoop& loop) {
    loop.Spawn([&] {
      const TimePoint start = Clock::now();
      timer_reason = loop.Park(start + 30ms);
      timer_wait = Since(start);
      timer_done = true;
    });
    loop.Spawn([&] {
      const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      ASSERT_GE(fd, 0);
      WakingSource source(&loop);
      ASSERT_TRUE(loop.Register(fd, &source));
      std::thread signaller([fd] {
        std::this_thread::sleep_for(30ms);
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
      });
      event_reason = source.Wait(Clock::now() + kWaitLimit);
      signaller.join();
      ::close(fd);
      event_done = true;
    });
    // This fiber never parks: only the loop's turn-taking lets the other two finish.
    both_done = YieldUntil(loop, [&] { return timer_done && event_done; });
  });
  EXPECT_TRUE(both_done);
  EXPECT_EQ(timer_reason, WakeReason::kTimeout);
  EXPECT_GE(timer_wait, 30ms);
  EXPECT_LT(timer_wait, 30ms + 1s);
  EXPECT_EQ(event_reason, WakeReason::kWoken);
}

TEST(EventLoopTest, ParkReturnsTimeoutOnceTheDeadlineHasPassed) {
  const std::vector<Clock::duration> delays = {10ms, 80ms};
  std::vector<WakeReason> reasons;
  std::vector<Clock::duration> waits;
  WakeReason past_reason = WakeReason::kWoken;
  bool other_ran_during_past_park = true;
  RunInLoop([&](EventLoop& loop) {
    for (Clock::duration delay : delays) {
      const TimePoint start = Clock::now();
      reasons.push_back(loop.Park(start + delay));
      waits.push_back(Since(start));
    }
    // A deadline already passed returns without suspending: a fiber made ready before does not
    // get to run in between.
    Fiber* other = nullptr;
    bool other_ran = false;
    loop.Spawn([&] {
      other = loop.CurrentFiber();
      loop.Park(kNoDeadline);
      other_ran = true;
    });
    ASSERT_TRUE(YieldUntil(loop, [&] { return other != nullptr; }));
    loop.Wake(other);
    past_reason = loop.Park(Clock::now() - 1ms);
    other_ran_during_past_park = other_ran;
    ASSERT_TRUE(YieldUntil(loop, [&] { return other_ran; }));
  });
  ASSERT_EQ(reasons.size(), delays.size());
  for (std::size_t i = 0; i < delays.size(); ++i) {
    EXPECT_EQ(reasons[i], WakeReason::kTimeout);
    EXPECT_GE(waits[i], delays[i]);
    EXPECT_LT(waits[i], delays[i] + 1s);
  }
  EXPECT_EQ(past_reason, WakeReason::kTimeout);
  EXPECT_FALSE(other_ran_during_past_park);
}

TEST(EventLoopTest, StopMakesParkedAndLaterParksReturnStopped) {
  std::atomic<int> parked{0};
  std::atomic<bool> late_ran{false};
  WakeReason unbounded = WakeReason::kWoken;
  WakeReason bounded = WakeReason::kWoken;
  WakeReason later = WakeReason::kWoken;
  WakeReason late = WakeReason::kWoken;
  Clock::duration later_wait{};
  bool late_seen = false;
  LoopThread runner;
  EventLoop& loop = runner.loop();
  loop.Spawn([&] {
    ++parked;
    unbounded = loop.Park(kNoDeadline);
    const TimePoint start = Clock::now();
    later = loop.Park(start + 10s);
    later_wait = Since(start);
    // Keeps the loop running until the fiber spawned after Stop has had its turn.
    late_seen = YieldUntil(loop, [&] { return late_ran.load(); });
  });
  loop.Spawn([&] {
    ++parked;
    bounded = loop.Park(Clock::now() + 10s);
  });
  ASSERT_TRUE(WaitUntil([&] { return parked.load() == 2; }));
  loop.Stop();
  loop.Spawn([&] {
    late = loop.Park(Clock::now() + 10s);
    late_ran = true;
  });
  runner.StopAndJoin();
  EXPECT_EQ(unbounded, WakeReason::kStopped);
  EXPECT_EQ(bounded, WakeReason::kStopped);
  EXPECT_EQ(later, WakeReason::kStopped);
  EXPECT_LT(later_wait, 1s);
  EXPECT_TRUE(late_seen) << "a fiber spawned after Stop did not run";
  EXPECT_EQ(late, WakeReason::kStopped);
}

TEST(EventLoopTest, TimersFireInDeadlineOrderWhileOthersLeaveTheHeapEarly) {
  constexpr int kFibers = 256;
  struct Case {
    unsigned seed;
    int wake_every;  // fibers whose deadline rank is 1 modulo this are woken early; 0: none
  };
  for (const Case& test : {Case{1, 0}, Case{1, 2}, Case{2, 3}, Case{6, 4}}) {
    SCOPED_TRACE(testing::Message() << "seed " << test.seed << ", wake_every " << test.wake_every);
    std::mt19937 random(test.seed);
    // rank[i]: fiber i's place in deadline order; shuffled so the heap sees them in any order.
    std::vector<int> rank(kFibers);
    std::iota(rank.begin(), rank.end(), 0);
    std::shuffle(rank.begin(), rank.end(), random);
    auto woken_early = [&](int i) {
      return test.wake_every != 0 && rank[i] % test.wake_every == 1;
    };
    std::vector<int> wake_order(kFibers);
    std::iota(wake_order.begin(), wake_order.end(), 0);
    std::shuffle(wake_order.begin(), wake_order.end(), random);

    std::vector<Fiber*> fibers(kFibers, nullptr);
    std::vector<WakeReason> reasons(kFibers, WakeReason::kStopped);
    std::vector<int> timeout_ranks;  // in the order the time-outs happened
    int fired_early = 0;
    int ended = 0;
    RunInLoop([&](EventLoop& loop) {
      const TimePoint base = Clock::now() + 30ms;
      for (int i = 0; i < kFibers; ++i) {
        loop.Spawn([&, i] {
          fibers[i] = loop.CurrentFiber();
          // Order, not spacing, is under test: a correct heap pops timers that are due together
          // in deadline order.
          const TimePoint deadline = base + rank[i] * 100us;
          reasons[i] = loop.Park(deadline);
          if (reasons[i] == WakeReason::kTimeout) {
            timeout_ranks.push_back(rank[i]);
            if (Clock::now() < deadline) ++fired_early;
          }
          ++ended;
        });
      }
      ASSERT_TRUE(
          YieldUntil(loop, [&] { return std::count(fibers.begin(), fibers.end(), nullptr) == 0; }));
      for (int i : wake_order) {
        if (woken_early(i)) loop.Wake(fibers[i]);
      }
      ASSERT_TRUE(YieldUntil(loop, [&] { return ended == kFibers; }));
    });
    std::vector<int> expected_ranks;
    for (int r = 0; r < kFibers; ++r) {
      if (test.wake_every == 0 || r % test.wake_every != 1) expected_ranks.push_back(r);
    }
    EXPECT_EQ(timeout_ranks, expected_ranks);
    EXPECT_EQ(fired_early, 0);
    for (int i = 0; i < kFibers; ++i) {
      EXPECT_EQ(reasons[i], woken_early(i) ? WakeReason::kWoken : WakeReason::kTimeout)
          << "fiber " << i;
    }
  }
}

TEST(EventLoopTest, RegisteredSourceGetsEventsOnTheLoopThreadOutsideFibers) {
  bool registered = false;
  bool regular_file_refused = false;
  WakeReason reason = WakeReason::kTimeout;
  std::uint32_t events = 0;
  bool called_in_fiber = true;
  std::thread::id loop_thread, source_thread;
  RunInLoop([&](EventLoop& loop) {
    loop_thread = std::this_thread::get_id();
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    WakingSource source(&loop);
    registered = loop.Register(fd, &source);
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    reason = source.Wait(Clock::now() + kWaitLimit);
    events = source.events();
    called_in_fiber = source.called_in_fiber();
    source_thread = source.thread();
    ::close(fd);
    // epoll takes only descriptors that can be waited for, which a regular file cannot.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    regular_file_refused = !loop.Register(::fileno(file), &source);
    std::fclose(file);
  });
  EXPECT_TRUE(registered);
  EXPECT_EQ(reason, WakeReason::kWoken);
  EXPECT_NE(events & EPOLLIN, 0u);
  EXPECT_FALSE(called_in_fiber);
  EXPECT_EQ(source_thread, loop_thread);
  EXPECT_TRUE(regular_file_refused);
}

// Puts a 1 KiB frame filled with `level` on the stack per call until `bytes` of stack lie
// between `top` and the newest frame, yields there so that other fibers run while this one is
// deep, and returns whether every frame still holds what it was filled with on the way back.
[[gnu::noinline]] bool RecurseYieldAndCheck(EventLoop& loop, std::uintptr_t top, std::size_t bytes,
                                            int level) {
  volatile unsigned char frame[1024];
  const auto mark = static_cast<unsigned char>(level);
  for (auto& byte : frame) byte = mark;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  bool intact;
  if (top - here >= bytes) {
    loop.Yield();
    intact = true;
  } else {
    intact = RecurseYieldAndCheck(loop, top, bytes, level + 1);
  }
  for (auto byte : frame) intact = intact && byte == mark;
  return intact;
}

TEST(EventLoopTest, DeepRecursionFitsInTheFiberStack) {
  constexpr std::size_t kDepthBytes = 100 * 1024;
  constexpr int kFibers = 3;
  std::vector<int> intact(kFibers, 0);
  int ended = 0;
  RunInLoop([&](EventLoop& loop) {
    auto deep = [&](int i) {
      const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
      intact[i] = RecurseYieldAndCheck(loop, top, kDepthBytes, 0) ? 1 : 0;
      ++ended;
    };
    // Two deep at once, to show their stacks are apart, then one on a stack back from the pool.
    loop.Spawn([&] { deep(0); });
    loop.Spawn([&] { deep(1); });
    ASSERT_TRUE(YieldUntil(loop, [&] { return ended == 2; }));
    loop.Spawn([&] { deep(2); });
    ASSERT_TRUE(YieldUntil(loop, [&] { return ended == 3; }));
  });
  EXPECT_EQ(intact, std::vector<int>(kFibers, 1));
}

#if defined(__SANITIZE_ADDRESS__)
[[gnu::noinline]] std::size_t AllocationStackDepthAt(int levels) {
  if (levels > 0) {
    const std::size_t depth = AllocationStackDepthAt(levels - 1);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return depth;
  }
  void* block = std::malloc(16);
  void* frames[64];
  int thread_id = 0;
  const std::size_t depth = __asan_get_alloc_stack(block, frames, 64, &thread_id);
  std::free(block);
  return depth;
}
#endif

// The address sanitizer records the stack of every allocation by walking frames within the
// bounds of the stack it believes the thread is on. The loop must tell it each fiber's stack;
// with wrong bounds, the reports of memory errors in fiber code lose the allocation and free
// stacks that make them useful.
TEST(EventLoopTest, SanitizerSeesTheFramesOfAFiberStack) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only meaningful under the address sanitizer";
#else
  constexpr int kLevels = 4;
  const std::size_t on_thread = AllocationStackDepthAt(kLevels);
  std::size_t in_fiber = 0;
  RunInLoop([&](EventLoop&) { in_fiber = AllocationStackDepthAt(kLevels); });
  EXPECT_GT(on_thread, static_cast<std::size_t>(kLevels));
  EXPECT_GT(in_fiber, static_cast<std::size_t>(kLevels));
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// The start of the mapping that holds `address`, from /proc/self/maps; 0 if none does.
std::uintptr_t MappingStart(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 &&
        start <= address && address < end) {
      return start;
    }
  }
  return 0;
}
#endif

// A fiber leaves its first frames by a jump, never returning through them, so the sanitizer's
// poison of their redzones stays in the shadow of the stack. A stack handed back to the system
// must be cleaned of it, or whatever is mapped there next (another loop's fiber stack, a thread
// stack) reports stack-buffer errors in correct code.
TEST(EventLoopTest, SanitizerShadowOfAFiberStackIsCleanOnceItsLoopIsGone) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only meaningful under the address sanitizer";
#else
  std::uintptr_t stack_begin = 0;
  RunInLoop([&](EventLoop&) {
    // The guard page below a stack is a mapping of its own, so the stack's starts at its bottom.
    stack_begin = MappingStart(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
  });  // destroys the loop, whose pool unmaps the stack
  ASSERT_NE(stack_begin, 0u);
  const void* poisoned =
      __asan_region_is_poisoned(reinterpret_cast<void*>(stack_begin), StackPool::kStackSize);
  EXPECT_EQ(poisoned, nullptr) << "poison left "
                               << stack_begin + StackPool::kStackSize -
                                      reinterpret_cast<std::uintptr_t>(poisoned)
                               << " bytes below the top of an unmapped stack";
#endif
}

TEST(LoopGroupTest, HandsOutLoopsInTurnEachOnItsOwnThread) {
  constexpr std::size_t kLoops = 3;
  std::mutex mutex;
  std::set<std::thread::id> threads;  // guarded by mutex
  std::atomic<std::size_t> ran{0};
  std::atomic<int> on_wrong_loop{0};
  {
    LoopGroup group(kLoops);
    std::vector<EventLoop*> loops;
    for (std::size_t i = 0; i < kLoops; ++i) loops.push_back(&group.Next());
    EXPECT_EQ(std::set<EventLoop*>(loops.begin(), loops.end()).size(), kLoops);
    EXPECT_EQ(&group.Next(), loops[0]);
    for (EventLoop* loop : loops) {
      loop->Spawn([&, loop] {
        if (EventLoop::Current() != loop) ++on_wrong_loop;
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++ran;
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == kLoops; }));
  }  // the destructor stops the loops and joins their threads
  EXPECT_EQ(on_wrong_loop.load(), 0);
  EXPECT_EQ(threads.size(), kLoops);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace reactor
