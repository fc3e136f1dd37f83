/*
 * Runs many fibers cooperatively on the thread that calls Run. Each round resumes the ready
 * fibers, waits in epoll, hands events to their sources and fires due timers. A fiber gives up the
 * thread through Park, which lists it as parked until Wake, a timer or a stop makes it ready, or
 * through Yield, which queues it again at once. Spawn and Stop only record a request and write to
 * the eventfd; AcceptSpawned acts on it in the loop's thread. The ready queue, parked list and
 * timers have no lock and belong to that thread.
 */
#include "reactor/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/context/fiber.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define REACTOR_ASAN 1
#endif

namespace reactor {

namespace {

// Set only while Run is active on this thread, and null otherwise.
thread_local EventLoop* current_loop = nullptr;

constexpr std::size_t kNotInHeap = std::numeric_limits<std::size_t>::max();

[[noreturn]] void DieOnSystemError(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

// A fiber's state. Its stack comes from the loop's pool; the object itself lives on the heap from
// StartFiber until its body has returned.
class Fiber {
 public:
  boost::context::fiber context;    // the fiber's continuation while it is not running
  boost::context::fiber scheduler;  // the loop's continuation while the fiber runs
  std::function<void()> body;
  // True exactly while the fiber is linked into the parked list; Wake relies on it to ignore
  // repeated calls.
  bool parked = false;
  WakeReason wake_reason = WakeReason::kWoken;
  Fiber* previous_parked = nullptr;
  Fiber* next_parked = nullptr;
  boost::context::stack_context stack;  // the fiber's own stack
#if REACTOR_ASAN
  // The address sanitizer must be told of every switch between stacks.
  const void* scheduler_bottom = nullptr;
  std::size_t scheduler_size = 0;
#endif
};

namespace {

// Switches from the running fiber back to its loop. Returns when the loop resumes the fiber.
void SwitchToScheduler(Fiber* fiber) {
#if REACTOR_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, fiber->scheduler_bottom, fiber->scheduler_size);
#endif
  // A continuation can be resumed only once, so the loop's new one is stored each time control
  // comes back.
  fiber->scheduler = std::move(fiber->scheduler).resume();
#if REACTOR_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, &fiber->scheduler_bottom, &fiber->scheduler_size);
#endif
}

}  // namespace

EventLoop::EventLoop() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) DieOnSystemError("epoll_create1");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) DieOnSystemError("eventfd");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // marks the wake descriptor
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) DieOnSystemError("epoll_ctl");
}

EventLoop::~EventLoop() {
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

EventLoop* EventLoop::Current() { return current_loop; }

void EventLoop::Spawn(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(spawn_mutex_);
    spawned_.push_back(std::move(body));
  }
  // Written after the body is queued, so a loop that wakes finds it. The eventfd adds up writes,
  // so several calls may cause a single wake-up.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void EventLoop::Stop() {
  stop_requested_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

bool EventLoop::Register(int fd, EventSource* source) {
  epoll_event event{};
  // Edge-triggered: a descriptor is reported when its state changes, not for as long as it is
  // ready, so its user has to read or write until the call would block before waiting. The source
  // must not be null, which marks the wake descriptor.
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = source;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Only prepares and queues the fiber; the body first runs when RunReadyFibers resumes it.
void EventLoop::StartFiber(std::function<void()> body) {
  Fiber* fiber = new Fiber;
  fiber->body = std::move(body);
  fiber->context = boost::context::fiber(
      std::allocator_arg, PooledStackAllocator(&stacks_, &fiber->stack),
      [fiber](boost::context::fiber&& scheduler) {
        fiber->scheduler = std::move(scheduler);
#if REACTOR_ASAN
        __sanitizer_finish_switch_fiber(nullptr, &fiber->scheduler_bottom, &fiber->scheduler_size);
#endif
        fiber->body();
        fiber->body = nullptr;  // releases what the body captured while its stack still exists
#if REACTOR_ASAN
        __sanitizer_start_switch_fiber(nullptr, fiber->scheduler_bottom, fiber->scheduler_size);
#endif
        return std::move(fiber->scheduler);
      });
  ++live_fibers_;
  ready_.push_back(fiber);
}

void EventLoop::Resume(Fiber* fiber) {
  current_ = fiber;
#if REACTOR_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(
      &fake_stack, static_cast<char*>(fiber->stack.sp) - fiber->stack.size, fiber->stack.size);
#endif
  // Comes back when the fiber parks, yields or ends. After the body has returned the continuation
  // is empty, which is the sign to delete the fiber.
  fiber->context = std::move(fiber->context).resume();
#if REACTOR_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  current_ = nullptr;
  if (!fiber->context) {
    delete fiber;
    --live_fibers_;
  }
}

void EventLoop::RunReadyFibers() {
  // Fibers made ready while this batch runs wait for the next round, so a fiber that yields in
  // a loop cannot keep the loop from polling.
  running_.swap(ready_);
  for (Fiber* fiber : running_) Resume(fiber);
  running_.clear();
}

WakeReason EventLoop::Park(TimePoint deadline) {
  Fiber* self = current_;
  if (stopping_) return WakeReason::kStopped;
  // The timer lives on the fiber's own stack and the heap holds a bare pointer to it, so it must
  // be out of the heap before Park returns.
  Timer timer{deadline, self, kNotInHeap};
  if (deadline != kNoDeadline) {
    if (Clock::now() >= deadline) return WakeReason::kTimeout;
    PushTimer(&timer);
  }
  self->parked = true;
  self->next_parked = parked_list_;
  self->previous_parked = nullptr;
  if (parked_list_ != nullptr) parked_list_->previous_parked = self;
  parked_list_ = self;

  SwitchToScheduler(self);

  // Still in the heap if something other than the timer woke the fiber; FireTimers has already
  // taken out one that expired.
  if (timer.index != kNotInHeap) RemoveTimer(&timer);
  return self->wake_reason;
}

// Does not switch to the fiber, only queues it for a later batch. A null or already woken fiber is
// ignored, so it is never queued twice for one Park.
void EventLoop::Wake(Fiber* fiber) {
  if (fiber == nullptr || !fiber->parked) return;
  fiber->parked = false;
  if (fiber->previous_parked != nullptr) {
    fiber->previous_parked->next_parked = fiber->next_parked;
  } else {
    parked_list_ = fiber->next_parked;
  }
  if (fiber->next_parked != nullptr) fiber->next_parked->previous_parked = fiber->previous_parked;
  fiber->wake_reason = WakeReason::kWoken;
  ready_.push_back(fiber);
}

void EventLoop::Yield() {
  Fiber* self = current_;
  ready_.push_back(self);
  SwitchToScheduler(self);
}

void EventLoop::Run() {
  current_loop = this;
  constexpr int kMaxEvents = 256;
  epoll_event events[kMaxEvents];
  while (true) {
    RunReadyFibers();
    // After a stop Park returns kStopped at once, so the fibers can finish; the loop goes on until
    // the last one has returned.
    if (stopping_ && live_fibers_ == 0) break;
    const int timeout = ready_.empty() ? MillisecondsToNextTimer() : 0;
    const int count = ::epoll_wait(epoll_fd_, events, kMaxEvents, timeout);
    // An interrupted wait leaves count at -1, so the event loop below is skipped and the timers
    // are still served.
    if (count < 0 && errno != EINTR) DieOnSystemError("epoll_wait");
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == nullptr) {
        AcceptSpawned();
      } else {
        static_cast<EventSource*>(events[i].data.ptr)->OnEvents(events[i].events);
      }
    }
    // Runs after the events, so a fiber whose event and deadline fall in the same round is no
    // longer parked here and reports kWoken, not kTimeout.
    FireTimers();
  }
  current_loop = nullptr;
}

void EventLoop::AcceptSpawned() {
  std::uint64_t count;
  // Resets the counter before the queue is taken. In the opposite order, a Spawn between the two
  // steps would have its wake-up erased while its body stayed behind in the queue.
  [[maybe_unused]] ssize_t got = ::read(wake_fd_, &count, sizeof count);
  std::vector<std::function<void()>> bodies;
  {
    std::lock_guard<std::mutex> lock(spawn_mutex_);
    bodies.swap(spawned_);
  }
  for (auto& body : bodies) StartFiber(std::move(body));
  if (stop_requested_.load() && !stopping_) {
    stopping_ = true;
    while (parked_list_ != nullptr) {
      Fiber* fiber = parked_list_;
      Wake(fiber);
      // Set after Wake, which unlinks the fiber and stores kWoken as the reason.
      fiber->wake_reason = WakeReason::kStopped;
    }
  }
}

int EventLoop::MillisecondsToNextTimer() const {
  if (timers_.empty()) return -1;
  const auto wait = timers_.front()->when - Clock::now();
  if (wait <= Clock::duration::zero()) return 0;
  // Rounded up, so the loop never wakes just before the deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                              : static_cast<int>(ms);
}

void EventLoop::FireTimers() {
  if (timers_.empty()) return;
  const TimePoint now = Clock::now();
  while (!timers_.empty() && timers_.front()->when <= now) {
    Timer* timer = timers_.front();
    RemoveTimer(timer);
    if (timer->fiber->parked) {
      Wake(timer->fiber);
      timer->fiber->wake_reason = WakeReason::kTimeout;
    }
  }
}

// The timers form a binary heap with the earliest deadline at the front. Each timer records its
// own index, so it can be removed from the middle without a search.
void EventLoop::PushTimer(Timer* timer) {
  timer->index = timers_.size();
  timers_.push_back(timer);
  SiftUp(timer->index);
}

void EventLoop::RemoveTimer(Timer* timer) {
  const std::size_t index = timer->index;
  const std::size_t last = timers_.size() - 1;
  if (index != last) {
    timers_[index] = timers_[last];
    timers_[index]->index = index;
  }
  timers_.pop_back();
  timer->index = kNotInHeap;
  if (index < timers_.size()) {
    Timer* moved = timers_[index];
    // The timer moved into the gap may belong higher or lower. With deadlines 1, 10, 2, 11, 12, 3,
    // 4, removing the 11 at index 3 puts the 4 there, and it must rise above the 10. SiftDown then
    // starts from wherever it ended up.
    SiftUp(index);
    SiftDown(moved->index);
  }
}

void EventLoop::SiftUp(std::size_t index) {
  while (index > 0) {
    const std::size_t parent = (index - 1) / 2;
    if (timers_[parent]->when <= timers_[index]->when) break;
    std::swap(timers_[parent], timers_[index]);
    timers_[parent]->index = parent;
    timers_[index]->index = index;
    index = parent;
  }
}

void EventLoop::SiftDown(std::size_t index) {
  const std::size_t size = timers_.size();
  while (true) {
    std::size_t smallest = index;
    const std::size_t left = 2 * index + 1;
    const std::size_t right = left + 1;
    if (left < size && timers_[left]->when < timers_[smallest]->when) smallest = left;
    if (right < size && timers_[right]->when < timers_[smallest]->when) smallest = right;
    if (smallest == index) return;
    std::swap(timers_[smallest], timers_[index]);
    timers_[smallest]->index = smallest;
    timers_[index]->index = index;
    index = smallest;
  }
}

}  // namespace reactor
