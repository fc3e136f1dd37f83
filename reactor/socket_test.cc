#include "reactor/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reactor {
namespace {

using namespace std::chrono_literals;

// How long the test thread waits for a fiber before calling it a hang in the reactor.
constexpr Clock::duration kHangLimit = 5s;
// Far more than a kernel socket buffer holds, so that writing it must wait for the peer.
constexpr std::size_t kLarge = 4 << 20;

Clock::duration Since(TimePoint start) { return Clock::now() - start; }

// Runs `body` as a fiber of a new loop on its own thread and returns once the body has ended.
// A body that does not end fails the test; stopping the loop then makes every operation that
// parks fail, so the fiber ends. A loop that still does not return aborts with a message.
void RunInLoop(const std::function<void(EventLoop&)>& body) {
  EventLoop loop;
  std::promise<void> ended;
  std::future<void> ended_future = ended.get_future();
  std::promise<void> returned;
  std::future<void> returned_future = returned.get_future();
  std::thread thread([&] {
    loop.Run();
    returned.set_value();
  });
  loop.Spawn([&] {
    body(loop);
    ended.set_value();
  });
  EXPECT_EQ(ended_future.wait_for(kHangLimit), std::future_status::ready)
      << "the test fiber did not end";
  loop.Stop();
  if (returned_future.wait_for(kHangLimit) != std::future_status::ready) {
    std::fputs("EventLoop::Run did not return after Stop\n", stderr);
    std::abort();
  }
  thread.join();
}

enum class Transport { kUnix, kTcp };

std::string Name(Transport transport) { return transport == Transport::kUnix ? "unix" : "tcp"; }

// Two connected stream sockets, blocking; {-1, -1} on failure.
std::array<int, 2> ConnectedPair(Transport transport) {
  if (transport == Transport::kUnix) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {-1, -1};
    return {fds[0], fds[1]};
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if (listener < 0 || ::bind(listener, raw, length) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, raw, &length) != 0) {
    ::close(listener);
    return {-1, -1};
  }
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || ::connect(client, raw, length) != 0) {
    ::close(client);
    ::close(listener);
    return {-1, -1};
  }
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (server < 0) {
    ::close(client);
    return {-1, -1};
  }
  return {server, client};
}

// Bytes without a short period, so that a slice taken at the wrong offset cannot match.
std::string Pattern(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

base::Status WriteString(Socket& socket, std::string_view text) {
  iovec part{const_cast<char*>(text.data()), text.size()};
  return socket.WriteAll(&part, 1);
}

// One Read of up to 256 bytes, as text; the error when it fails.
base::Result<std::string> ReadSome(Socket& socket) {
  char buffer[256];
  base::Result<std::size_t> got = socket.Read(buffer, sizeof buffer);
  if (!got.Ok()) return got.Error();
  return std::string(buffer, *got);
}

// Everything a blocking descriptor yields until the end of the stream, read in `chunk`s with a
// pause of `pause` after every `pause_every` bytes: a peer as slow as wanted.
std::string ReadToEnd(int fd, std::size_t chunk = 64 * 1024, std::size_t pause_every = 0,
                      Clock::duration pause = {}) {
  std::string all;
  std::vector<char> buffer(chunk);
  std::size_t since_pause = 0;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) return all;
    all.append(buffer.data(), static_cast<std::size_t>(got));
    since_pause += static_cast<std::size_t>(got);
    if (pause_every != 0 && since_pause >= pause_every) {
      std::this_thread::sleep_for(pause);
      since_pause = 0;
    }
  }
}

// A temporary file holding `content`, gone from the file system once closed.
int TempFileWith(const std::string& content) {
  std::string path = testing::TempDir() + "/socket_test_XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SocketTest, ReadReturnsDataThenZeroAtEndOfStream) {
  for (Transport transport : {Transport::kUnix, Transport::kTcp}) {
    SCOPED_TRACE(Name(transport));
    const std::array<int, 2> fds = ConnectedPair(transport);
    ASSERT_GE(fds[0], 0);
    ASSERT_EQ(::write(fds[1], "hello", 5), 5);
    ::close(fds[1]);
    std::vector<std::string> reads;
    RunInLoop([&](EventLoop&) {
      Socket socket(fds[0]);
      for (int i = 0; i < 3; ++i) {
        base::Result<std::string> got = ReadSome(socket);
        reads.push_back(got.Ok() ? *got : "error: " + got.Error().Message());
      }
    });
    EXPECT_EQ(reads, (std::vector<std::string>{"hello", "", ""}));
  }
}

// The peer's last bytes and its end of stream can arrive together while the reader is parked:
// one readiness edge then announces both, and the end of stream must still be seen after the
// data has been read.
TEST(SocketTest, ReadSeesEndOfStreamThatArrivedWithTheLastData) {
  for (Transport transport : {Transport::kUnix, Transport::kTcp}) {
    SCOPED_TRACE(Name(transport));
    const std::array<int, 2> fds = ConnectedPair(transport);
    ASSERT_GE(fds[0], 0);
    std::string data;
    std::string after;
    RunInLoop([&](EventLoop& loop) {
      Socket socket(fds[0]);
      // Runs once this fiber has parked in Read, so that both arrive before the loop next polls.
      loop.Spawn([&] {
        EXPECT_EQ(::write(fds[1], "hello", 5), 5);
        ::close(fds[1]);
      });
      base::Result<std::string> got = ReadSome(socket);
      data = got.Ok() ? *got : "error: " + got.Error().Message();
      // The end of stream is already there; the deadline only keeps a bug from hanging.
      socket.SetReadDeadline(Clock::now() + 500ms);
      got = ReadSome(socket);
      after = got.Ok() ? *got : "error: " + got.Error().Message();
    });
    EXPECT_EQ(data, "hello");
    EXPECT_EQ(after, "") << "expected the end of stream";
  }
}

TEST(SocketTest, PassedReadDeadlineFailsReadsUntilItIsMoved) {
  const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
  ASSERT_GE(fds[0], 0);
  base::Status timed_out, still_failing;
  Clock::duration waited{};
  std::string after_move;
  RunInLoop([&](EventLoop&) {
    Socket socket(fds[0]);
    const TimePoint start = Clock::now();
    socket.SetReadDeadline(start + 50ms);
    base::Result<std::string> got = ReadSome(socket);
    waited = Since(start);
    if (!got.Ok()) timed_out = got.Error();
    // Data that arrives now does not lift the passed deadline.
    EXPECT_EQ(::write(fds[1], "late", 4), 4);
    got = ReadSome(socket);
    if (!got.Ok()) still_failing = got.Error();
    socket.SetReadDeadline(Clock::now() + 2s);
    got = ReadSome(socket);
    after_move = got.Ok() ? *got : "error: " + got.Error().Message();
  });
  ::close(fds[1]);
  EXPECT_EQ(timed_out.Code(), ETIMEDOUT);
  EXPECT_EQ(timed_out.Message(), "i/o timeout");
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 50ms + 1s);
  EXPECT_EQ(still_failing.Code(), ETIMEDOUT);
  EXPECT_EQ(after_move, "late");
}

TEST(SocketTest, ClearedReadDeadlineWaitsForLateData) {
  const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
  ASSERT_GE(fds[0], 0);
  std::string got_text;
  Clock::duration waited{};
  bool cleared = false;
  const TimePoint start = Clock::now();
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::write(fds[1], "late", 4), 4);
  });
  RunInLoop([&](EventLoop&) {
    Socket socket(fds[0]);
    socket.SetReadDeadline(Clock::now() + 20ms);
    socket.SetReadDeadline(kNoDeadline);
    cleared = socket.ReadDeadline() == kNoDeadline;
    base::Result<std::string> got = ReadSome(socket);
    waited = Since(start);
    got_text = got.Ok() ? *got : "error: " + got.Error().Message();
  });
  writer.join();
  ::close(fds[1]);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(got_text, "late");
  EXPECT_GE(waited, 100ms);
}

TEST(SocketTest, ReadAndWriteDeadlinesAreIndependent) {
  const std::string file_content = "file";
  for (bool read_deadline_passed : {true, false}) {
    SCOPED_TRACE(read_deadline_passed ? "read deadline passed" : "write deadline passed");
    const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
    ASSERT_GE(fds[0], 0);
    const int file = TempFileWith(file_content);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(fds[1], "data", 4), 4);
    base::Status read_status, write_status, sendfile_status;
    RunInLoop([&](EventLoop&) {
      Socket socket(fds[0]);
      const TimePoint passed = Clock::now() - 1ms;
      if (read_deadline_passed) {
        socket.SetReadDeadline(passed);
      } else {
        socket.SetWriteDeadline(passed);
      }
      base::Result<std::string> got = ReadSome(socket);
      if (!got.Ok()) read_status = got.Error();
      write_status = WriteString(socket, "reply");
      base::Result<std::size_t> sent = socket.SendFile(file, 0, file_content.size());
      if (!sent.Ok()) sendfile_status = sent.Error();
    });
    ::close(file);
    ::close(fds[1]);
    EXPECT_EQ(read_status.Code(), read_deadline_passed ? ETIMEDOUT : 0);
    EXPECT_EQ(write_status.Code(), read_deadline_passed ? 0 : ETIMEDOUT);
    EXPECT_EQ(sendfile_status.Code(), read_deadline_passed ? 0 : ETIMEDOUT);
  }
}

TEST(SocketTest, WriteAllOfLargeBufferReachesASlowReader) {
  const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
  ASSERT_GE(fds[0], 0);
  const std::string data = Pattern(kLarge);
  std::string received;
  std::thread reader([&] {
    // Starts late and pauses often, so that the writer has to wait for it again and again.
    std::this_thread::sleep_for(50ms);
    received = ReadToEnd(fds[1], 64 * 1024, 256 * 1024, 1ms);
  });
  base::Status status = base::Status::Error("not run");
  RunInLoop([&](EventLoop&) {
    Socket socket(fds[0]);
    socket.SetWriteDeadline(Clock::now() + 4s);
    // An empty part and an odd split: the rest of a part must follow where the kernel stopped.
    const std::size_t split = (1 << 20) + 3;
    iovec parts[3] = {{const_cast<char*>(data.data()), split},
                      {nullptr, 0},
                      {const_cast<char*>(data.data()) + split, data.size() - split}};
    status = socket.WriteAll(parts, 3);
  });  // the socket is closed here, which ends the reader's stream
  reader.join();
  ::close(fds[1]);
  EXPECT_TRUE(status.Ok()) << status.Message();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "the bytes received differ from the bytes sent";
}

TEST(SocketTest, WriteAllFailsWithTimeoutWhenThePeerNeverReads) {
  const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
  ASSERT_GE(fds[0], 0);
  const std::string data = Pattern(kLarge);
  base::Status timed_out, still_failing;
  Clock::duration waited{};
  RunInLoop([&](EventLoop&) {
    Socket socket(fds[0]);
    const TimePoint start = Clock::now();
    socket.SetWriteDeadline(start + 100ms);
    timed_out = WriteString(socket, data);
    waited = Since(start);
    still_failing = WriteString(socket, "x");
  });
  ::close(fds[1]);
  EXPECT_EQ(timed_out.Code(), ETIMEDOUT);
  EXPECT_EQ(timed_out.Message(), "i/o timeout");
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 100ms + 1s);
  EXPECT_EQ(still_failing.Code(), ETIMEDOUT);
}

TEST(SocketTest, WriteAllToAClosedPeerFailsWithoutKillingTheProcess) {
  // The test means something only if a SIGPIPE would kill the process.
  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
  ASSERT_EQ(action.sa_handler, SIG_DFL);
  for (bool closes_while_writing : {false, true}) {
    SCOPED_TRACE(closes_while_writing ? "peer closes while the writer waits" : "peer closed");
    const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
    ASSERT_GE(fds[0], 0);
    const std::string data = Pattern(kLarge);
    base::Status status;
    RunInLoop([&](EventLoop& loop) {
      Socket socket(fds[0]);
      if (closes_while_writing) {
        loop.Spawn([&] {
          SleepUntil(Clock::now() + 50ms);
          ::close(fds[1]);
        });
      } else {
        ::close(fds[1]);
      }
      socket.SetWriteDeadline(Clock::now() + 3s);  // keeps a missed wake-up from hanging
      status = WriteString(socket, data);
    });
    EXPECT_EQ(status.Code(), EPIPE) << status.Message();
  }
}

TEST(SocketTest, SendFileSendsExactlyTheRequestedSlice) {
  constexpr std::size_t kFileSize = 1 << 20;
  const std::string content = Pattern(kFileSize);
  struct Case {
    off_t offset;
    std::size_t count;
    std::size_t expected;  // less than count when the file ends first
  };
  const Case cases[] = {
      {0, kFileSize, kFileSize},
      {12345, 300000, 300000},
      {kFileSize - 1000, 5000, 1000},
  };
  const int file = TempFileWith(content);
  ASSERT_GE(file, 0);
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << test.offset << ", count " << test.count);
    const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
    ASSERT_GE(fds[0], 0);
    std::string received;
    std::thread reader([&] { received = ReadToEnd(fds[1]); });
    base::Result<std::size_t> sent = base::Status::Error("not run");
    RunInLoop([&](EventLoop&) {
      Socket socket(fds[0]);
      socket.SetWriteDeadline(Clock::now() + 4s);
      sent = socket.SendFile(file, test.offset, test.count);
    });
    reader.join();
    ::close(fds[1]);
    ASSERT_TRUE(sent.Ok()) << sent.Error().Message();
    EXPECT_EQ(*sent, test.expected);
    EXPECT_EQ(received.size(), test.expected);
    EXPECT_TRUE(received == content.substr(test.offset, test.expected))
        << "the bytes received are not the slice";
  }
  ::close(file);
}

TEST(SocketTest, ShutdownWriteEndsThePeerStreamWhileReadingGoesOn) {
  const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
  ASSERT_GE(fds[0], 0);
  std::vector<std::string> peer_reads;
  std::string reply;
  RunInLoop([&](EventLoop&) {
    Socket near(fds[0]);
    Socket far(fds[1]);
    EXPECT_TRUE(WriteString(near, "request").Ok());
    near.ShutdownWrite();
    for (int i = 0; i < 2; ++i) {
      base::Result<std::string> got = ReadSome(far);
      peer_reads.push_back(got.Ok() ? *got : "error: " + got.Error().Message());
    }
    EXPECT_TRUE(WriteString(far, "reply").Ok());
    base::Result<std::string> got = ReadSome(near);
    reply = got.Ok() ? *got : "error: " + got.Error().Message();
  });
  EXPECT_EQ(peer_reads, (std::vector<std::string>{"request", ""}));
  EXPECT_EQ(reply, "reply");
}

TEST(SocketTest, StoppingTheLoopCancelsOperationsThatWouldWait) {
  const std::array<int, 2> fds = ConnectedPair(Transport::kUnix);
  ASSERT_GE(fds[0], 0);
  const std::string data = Pattern(kLarge);
  base::Status parked_read, later_read, write;
  Clock::duration slept{};
  RunInLoop([&](EventLoop& loop) {
    Socket socket(fds[0]);
    // Stop takes effect when the loop next polls, which is after this fiber has parked in Read.
    loop.Stop();
    base::Result<std::string> got = ReadSome(socket);
    if (!got.Ok()) parked_read = got.Error();
    got = ReadSome(socket);
    if (!got.Ok()) later_read = got.Error();
    write = WriteString(socket, data);
    const TimePoint start = Clock::now();
    SleepUntil(start + 10s);
    slept = Since(start);
  });
  ::close(fds[1]);
  EXPECT_EQ(parked_read.Code(), ECANCELED);
  EXPECT_EQ(later_read.Code(), ECANCELED);
  EXPECT_EQ(write.Code(), ECANCELED);
  EXPECT_LT(slept, 1s);
}

TEST(SleepUntilTest, SleepsUntilTheDeadlineEvenWhenWokenBefore) {
  Clock::duration slept{}, past_slept{};
  RunInLoop([&](EventLoop& loop) {
    Fiber* sleeper = loop.CurrentFiber();
    // Wakes the sleeper long before its deadline, as a stray readiness event would.
    loop.Spawn([&] {
      loop.Park(Clock::now() + 10ms);
      loop.Wake(sleeper);
    });
    const TimePoint start = Clock::now();
    SleepUntil(start + 60ms);
    slept = Since(start);
    const TimePoint past_start = Clock::now();
    SleepUntil(past_start - 1ms);
    past_slept = Since(past_start);
  });
  EXPECT_GE(slept, 60ms);
  EXPECT_LT(slept, 60ms + 1s);
  EXPECT_LT(past_slept, 1s);
}

}  // namespace
}  // namespace reactor
