// reactor/event_loop.h
//
// One event loop per worker thread: an edge-triggered epoll set, a heap of deadlines and the
// fibers that run on the loop. A fiber runs plain synchronous code; an operation that would block
// parks the fiber (Park) and the loop runs another until an event or a deadline makes the parked
// fiber ready again. Sockets (socket.h) are the event sources; this file knows only fibers,
// readiness callbacks and time.
//
// Thread safety: Spawn and Stop are thread-safe. Everything else is confined to the loop's own
// thread and, for Park and Yield, to a fiber running on it.

#ifndef REACTOR_EVENT_LOOP_H_
#define REACTOR_EVENT_LOOP_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "reactor/stack_pool.h"

namespace reactor {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// No deadline.
inline constexpr TimePoint kNoDeadline = TimePoint::max();

// Why Park returned.
enum class WakeReason {
  kWoken,    // Wake was called for the fiber
  kTimeout,  // the deadline passed first
  kStopped,  // the loop is stopping: give up and return
};

class Fiber;

// Something registered with the loop's epoll set: the loop calls OnEvents with the epoll event
// bits, on the loop's thread, outside any fiber.
class EventSource {
 public:
  virtual void OnEvents(std::uint32_t events) = 0;

 protected:
  ~EventSource() = default;
};

class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Thread-safe. Starts `body` as a new fiber on this loop. After Stop, `body` still runs, but
  // every operation that would park fails at once.
  void Spawn(std::function<void()> body);

  // Runs the loop on the calling thread until Stop has been called and every fiber has ended.
  void Run();

  // Thread-safe. Makes every parked and every later Park return kStopped, so that the fibers
  // end; Run returns once they have.
  void Stop();

  // The loop running on the calling thread, or null.
  static EventLoop* Current();

  // Adds `fd` to the epoll set for input, output and hang-up, edge-triggered; `source` receives
  // its events until `fd` is closed. Returns false when epoll refuses the descriptor.
  bool Register(int fd, EventSource* source);

  // Parks the calling fiber until Wake(fiber) or `deadline`, whichever comes first. Returns at
  // once with kTimeout when the deadline has passed, with kStopped when the loop is stopping.
  // Suspends the calling fiber.
  WakeReason Park(TimePoint deadline);

  // Makes `fiber` ready if it is parked; does nothing otherwise.
  void Wake(Fiber* fiber);

  // Lets the other ready fibers of the loop run, then resumes the caller.
  // Suspends the calling fiber.
  void Yield();

  // The fiber running now on this loop, or null outside fibers.
  Fiber* CurrentFiber() const { return current_; }

  // Live fibers on this loop (started and not yet ended).
  std::size_t FiberCount() const { return live_fibers_; }

 private:
  struct Timer {
    TimePoint when;
    Fiber* fiber;
    std::size_t index;  // position in timers_
  };

  void StartFiber(std::function<void()> body);
  void Resume(Fiber* fiber);
  void RunReadyFibers();
  int MillisecondsToNextTimer() const;
  void FireTimers();
  void AcceptSpawned();
  void PushTimer(Timer* timer);
  void RemoveTimer(Timer* timer);
  void SiftUp(std::size_t index);
  void SiftDown(std::size_t index);

  int epoll_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that Spawn and Stop write to
  StackPool stacks_;
  Fiber* current_ = nullptr;
  std::vector<Fiber*> ready_;
  std::vector<Fiber*> running_;   // the batch RunReadyFibers works through
  std::vector<Timer*> timers_;    // a binary min-heap on `when`
  Fiber* parked_list_ = nullptr;  // every parked fiber, for Stop
  std::size_t live_fibers_ = 0;
  bool stopping_ = false;

  std::mutex spawn_mutex_;
  std::vector<std::function<void()>> spawned_;  // guarded by spawn_mutex_
  std::atomic<bool> stop_requested_{false};
};

}  // namespace reactor

#endif  // REACTOR_EVENT_LOOP_H_
