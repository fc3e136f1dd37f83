// reactor/stack_pool.h
//
// Fiber stacks: mmap'd regions with a guard page below them, reused through a per-loop pool.
// Only the pages a fiber touches become resident, so a stack can be generous in address space
// while an idle connection costs a few pages. A stack handed back to the pool gives back all but
// its top pages, so one deep call chain does not stay resident for the next fiber.
//
// Thread safety: thread-compatible; each event loop owns one pool and uses it on its own thread.

#ifndef REACTOR_STACK_POOL_H_
#define REACTOR_STACK_POOL_H_

#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <vector>

namespace reactor {

class StackPool {
 public:
  // Address space of one stack, without its guard page.
  static constexpr std::size_t kStackSize = 256 * 1024;

  StackPool() = default;
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;
  ~StackPool();

  // A stack from the pool, or a new one. Aborts the process when the system has no address
  // space left, as running out of memory does.
  boost::context::stack_context Allocate();
  // Takes back a stack from Allocate.
  void Release(boost::context::stack_context& stack);

 private:
  std::vector<void*> free_;  // stack tops
};

// The stack allocator that boost::context::fiber takes, drawing on a pool. It tells `allocated`
// which stack it handed out, for the address sanitizer's bookkeeping of stack switches.
class PooledStackAllocator {
 public:
  PooledStackAllocator(StackPool* pool, boost::context::stack_context* allocated)
      : pool_(pool), allocated_(allocated) {}
  boost::context::stack_context allocate() {
    *allocated_ = pool_->Allocate();
    return *allocated_;
  }
  void deallocate(boost::context::stack_context& stack) { pool_->Release(stack); }

 private:
  StackPool* pool_;
  boost::context::stack_context* allocated_;
};

}  // namespace reactor

#endif  // REACTOR_STACK_POOL_H_
