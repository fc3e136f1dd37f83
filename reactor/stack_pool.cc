#include "reactor/stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace reactor {

namespace {

constexpr std::size_t kGuardSize = 4096;
// Pages at the top of a released stack that stay resident: what every fiber touches anyway.
constexpr std::size_t kKeptResident = 16 * 1024;
// Free stacks beyond this many are unmapped rather than kept.
constexpr std::size_t kMaxFree = 1024;

char* RegionBase(void* top) { return static_cast<char*>(top) - StackPool::kStackSize - kGuardSize; }

// A fiber leaves its first frames by a jump, never returning through them, so the address
// sanitizer's marks of those frames would outlive the stack and poison the next memory mapped
// at the same addresses.
void ForgetStackMarks([[maybe_unused]] char* base) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(base + kGuardSize, StackPool::kStackSize);
#endif
}

}  // namespace

StackPool::~StackPool() {
  for (void* top : free_) ::munmap(RegionBase(top), kStackSize + kGuardSize);
}

boost::context::stack_context StackPool::Allocate() {
  boost::context::stack_context stack;
  stack.size = kStackSize;
  if (!free_.empty()) {
    stack.sp = free_.back();
    free_.pop_back();
    return stack;
  }
  void* region = ::mmap(nullptr, kStackSize + kGuardSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (region == MAP_FAILED || ::mprotect(region, kGuardSize, PROT_NONE) != 0) {
    std::fputs("fatal: out of memory for fiber stacks\n", stderr);
    std::abort();
  }
  stack.sp = static_cast<char*>(region) + kGuardSize + kStackSize;
  return stack;
}

void StackPool::Release(boost::context::stack_context& stack) {
  char* base = RegionBase(stack.sp);
  ForgetStackMarks(base);
  if (free_.size() >= kMaxFree) {
    ::munmap(base, kStackSize + kGuardSize);
    return;
  }
  ::madvise(base + kGuardSize, kStackSize - kKeptResident, MADV_DONTNEED);
  free_.push_back(stack.sp);
}

}  // namespace reactor
