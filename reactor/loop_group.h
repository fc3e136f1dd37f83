// reactor/loop_group.h
//
// The worker threads: one event loop each, and a round-robin choice of the loop that serves the
// next connection.
//
// Thread safety: Next is meant for one thread (the accept loop); Stop is thread-safe.

#ifndef REACTOR_LOOP_GROUP_H_
#define REACTOR_LOOP_GROUP_H_

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "reactor/event_loop.h"

namespace reactor {

class LoopGroup {
 public:
  // Starts `count` worker threads (at least one), each running its own loop.
  explicit LoopGroup(std::size_t count);
  LoopGroup(const LoopGroup&) = delete;
  LoopGroup& operator=(const LoopGroup&) = delete;
  // Stops the loops and waits for their threads.
  ~LoopGroup();

  // The loop for the next connection, in turn.
  EventLoop& Next();

  // Asks every loop to stop; see EventLoop::Stop.
  void Stop();

 private:
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

}  // namespace reactor

#endif  // REACTOR_LOOP_GROUP_H_
