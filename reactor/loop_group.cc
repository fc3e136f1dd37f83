/*
 * Runs each event loop on a thread of its own and hands the loops out in rotation; destruction
 * stops them all before joining.
 */
#include "reactor/loop_group.h"

namespace reactor {

LoopGroup::LoopGroup(std::size_t count) {
  if (count == 0) count = 1;
  for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<EventLoop>());
  for (auto& loop : loops_) threads_.emplace_back([raw = loop.get()] { raw->Run(); });
}

LoopGroup::~LoopGroup() {
  Stop();
  for (std::thread& thread : threads_) thread.join();
}

EventLoop& LoopGroup::Next() {
  EventLoop& loop = *loops_[next_];
  // With three loops the index runs 0, 1, 2, 0.
  next_ = (next_ + 1) % loops_.size();
  return loop;
}

void LoopGroup::Stop() {
  for (auto& loop : loops_) loop->Stop();
}

}  // namespace reactor
