// Opens many TCP connections to a server on this machine, leaves them idle and reports how much
// resident memory the server holds for each of them.
//
// Usage: idle_connections [--count N] [--port P] [--pid PID] [--request]
//
// All connections go to 127.0.0.1:P. They are opened with non-blocking connects driven by one epoll
// instance, with at most kMaxInFlight of them unfinished at a time, so the server's accept queue
// stays short (a dropped SYN would cost a 1 s retransmit). With --request, each connection
// sends one GET /ping and reads the whole response, which leaves it in the server's keep-alive idle
// state. With --pid, the server's VmRSS is read from /proc/PID/status before the first connect and
// again once every connection is open (and answered). Everything happens within kOpenBudget of the
// first connect, so the server's 5 s idle timeout has not closed anything yet when the connections
// are counted; then all of them are closed and the program exits 0.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Time allowed for opening (and answering) every connection, counted from the first connect.
constexpr std::chrono::milliseconds kOpenBudget(4000);
// Pause between the last connection being ready and the second RSS reading, so that the server has
// finished whatever it does right after writing a response.
constexpr std::chrono::milliseconds kSettle(100);
// Connections that are connecting or waiting for their response, at most.
constexpr int kMaxInFlight = 256;
constexpr std::string_view kRequest = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";

struct Options {
  int count = 10000;
  int port = 3000;
  int pid = 0;  // 0: do not measure the server's memory.
  bool request = false;
};

enum class State { kIdle, kConnecting, kAwaitingResponse, kOpen, kFailed };

struct Connection {
  int fd = -1;
  State state = State::kIdle;
  std::string response;  // Bytes of the response read so far.
};

// Outcome of the whole run, printed at the end.
struct Tally {
  int open = 0;
  int failed = 0;
  int bad_status = 0;  // Complete responses whose status was not 200.
  int in_flight = 0;
  std::string first_error;
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: idle_connections [--count N] [--port P] [--pid PID] [--request]\n");
}

bool ParseInt(std::string_view text, int min, int max, int* value) {
  int parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) {
    return false;
  }
  *value = parsed;
  return true;
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--request") {
      options.request = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      std::exit(0);
    }
    int* target = nullptr;
    int min = 1;
    int max = 0;
    if (arg == "--count") {
      target = &options.count;
      max = 1000000;
    } else if (arg == "--port") {
      target = &options.port;
      max = 65535;
    } else if (arg == "--pid") {
      target = &options.pid;
      max = 1 << 30;
    } else {
      std::fprintf(stderr, "idle_connections: unknown argument '%s'\n", argv[i]);
      return std::nullopt;
    }
    if (i + 1 >= argc || !ParseInt(argv[i + 1], min, max, target)) {
      std::fprintf(stderr, "idle_connections: %s needs a number from %d to %d\n", argv[i], min,
                   max);
      return std::nullopt;
    }
    ++i;
  }
  return options;
}

// Raises the soft limit on open files to the hard limit, since each connection takes a descriptor.
void RaiseFileLimit(int wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(wanted) + 16) {
    std::fprintf(stderr, "idle_connections: warning: open-file limit %llu is below %d\n",
                 static_cast<unsigned long long>(limit.rlim_max), wanted + 16);
  }
}

// Returns the VmRSS of process `pid` in KiB, or -1 when it cannot be read.
long ReadRssKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Returns the number of descriptors that process `pid` has open, or -1 when they cannot be listed.
int CountFds(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

void Fail(Connection& conn, Tally& tally, const char* what, int error) {
  if (tally.first_error.empty()) tally.first_error = std::string(what) + ": " + strerror(error);
  if (conn.state == State::kConnecting || conn.state == State::kAwaitingResponse) {
    --tally.in_flight;
  }
  if (conn.fd >= 0) close(conn.fd);
  conn.fd = -1;
  conn.state = State::kFailed;
  conn.response = std::string();
  ++tally.failed;
}

// Marks `conn` as open and idle; the epoll instance no longer needs to watch it.
void MarkOpen(int epoll_fd, Connection& conn, Tally& tally) {
  epoll_ctl(epoll_fd, EPOLL_CTL_DEL, conn.fd, nullptr);
  conn.state = State::kOpen;
  conn.response = std::string();
  --tally.in_flight;
  ++tally.open;
}

// Starts a non-blocking connect for connection `index`.
void StartConnect(int epoll_fd, const sockaddr_in& address, uint32_t index, Connection& conn,
                  Tally& tally) {
  conn.state = State::kConnecting;
  ++tally.in_flight;
  conn.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (conn.fd < 0) return Fail(conn, tally, "socket", errno);
  int one = 1;
  setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (connect(conn.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
      errno != EINPROGRESS) {
    return Fail(conn, tally, "connect", errno);
  }
  // Completion, or failure, of the connect shows as writability.
  epoll_event event{};
  event.events = EPOLLOUT;
  event.data.u32 = index;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, conn.fd, &event) != 0) {
    return Fail(conn, tally, "epoll_ctl", errno);
  }
}

// Called when a connect has finished, successfully or not.
void OnConnected(int epoll_fd, uint32_t index, bool request, Connection& conn, Tally& tally) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(conn.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return Fail(conn, tally, "connect", error);
  if (!request) return MarkOpen(epoll_fd, conn, tally);
  // The request is far smaller than an empty socket buffer, so one send takes all of it.
  ssize_t sent = send(conn.fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(kRequest.size())) {
    return Fail(conn, tally, "send", sent < 0 ? errno : EAGAIN);
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u32 = index;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_MOD, conn.fd, &event) != 0) {
    return Fail(conn, tally, "epoll_ctl", errno);
  }
  conn.state = State::kAwaitingResponse;
}

// Returns true when `response` holds a whole response: its header and Content-Length bytes of body
// (no Content-Length means no body). Sets `*status` to the status code.
bool ResponseComplete(std::string_view response, int* status) {
  size_t header_end = response.find("\r\n\r\n");
  if (header_end == std::string_view::npos) return false;
  std::string_view header = response.substr(0, header_end + 2);
  *status = 0;
  size_t space = header.find(' ');
  if (space != std::string_view::npos) ParseInt(header.substr(space + 1, 3), 100, 999, status);
  size_t body_length = 0;
  size_t line_start = header.find("\r\n") + 2;
  while (line_start < header.size()) {
    size_t line_end = header.find("\r\n", line_start);
    std::string_view line = header.substr(line_start, line_end - line_start);
    constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      std::from_chars(value.data(), value.data() + value.size(), body_length);
    }
    line_start = line_end + 2;
  }
  return response.size() >= header_end + 4 + body_length;
}

// Reads what has arrived of the response on `conn`.
void OnReadable(int epoll_fd, Connection& conn, Tally& tally) {
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(conn.fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      conn.response.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return Fail(conn, tally, "response", ECONNRESET);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return Fail(conn, tally, "recv", errno);
  }
  int status = 0;
  if (!ResponseComplete(conn.response, &status)) return;
  if (status != 200) ++tally.bad_status;
  MarkOpen(epoll_fd, conn, tally);
}

// Returns true if the peer has neither closed nor reset `fd`.
bool StillOpen(int fd) {
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Closes `fd` with a reset rather than a FIN, so that it leaves no socket in TIME_WAIT behind: tens
// of thousands of those make port selection slow for the next run's connects.
void CloseAbortively(int fd) {
  linger no_linger{.l_onoff = 1, .l_linger = 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger));
  close(fd);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> parsed = ParseArgs(argc, argv);
  if (!parsed) {
    PrintUsage(stderr);
    return 2;
  }
  const Options options = *parsed;
  RaiseFileLimit(options.count);

  int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) {
    std::perror("idle_connections: epoll_create1");
    return 1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const long rss_before = options.pid > 0 ? ReadRssKib(options.pid) : -1;
  const int fds_before = options.pid > 0 ? CountFds(options.pid) : -1;

  std::vector<Connection> conns(static_cast<size_t>(options.count));
  Tally tally;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + kOpenBudget;
  size_t next = 0;
  std::vector<epoll_event> events(1024);
  while (next < conns.size() || tally.in_flight > 0) {
    while (next < conns.size() && tally.in_flight < kMaxInFlight) {
      StartConnect(epoll_fd, address, static_cast<uint32_t>(next), conns[next], tally);
      ++next;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (tally.in_flight == 0) continue;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    int ready = epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()),
                           static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      std::perror("idle_connections: epoll_wait");
      return 1;
    }
    for (int i = 0; i < ready; ++i) {
      uint32_t index = events[static_cast<size_t>(i)].data.u32;
      Connection& conn = conns[index];
      if (conn.state == State::kConnecting) {
        OnConnected(epoll_fd, index, options.request, conn, tally);
      } else if (conn.state == State::kAwaitingResponse) {
        OnReadable(epoll_fd, conn, tally);
      }
    }
  }
  const Clock::time_point opened = Clock::now();
  const int unfinished = tally.in_flight + static_cast<int>(conns.size() - next);

  // Without a request, a connect completes once the kernel has queued the connection, possibly
  // before the server has accepted it; wait for the server to hold a descriptor for each one.
  if (!options.request && fds_before >= 0) {
    while (Clock::now() < deadline) {
      int fds = CountFds(options.pid);
      if (fds < 0 || fds >= fds_before + tally.open) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::this_thread::sleep_for(kSettle);
  const long rss_after = options.pid > 0 ? ReadRssKib(options.pid) : -1;

  int still_open = 0;
  for (const Connection& conn : conns) {
    if (conn.state == State::kOpen && StillOpen(conn.fd)) ++still_open;
  }
  const Clock::time_point checked = Clock::now();

  std::printf("connections requested: %d\n", options.count);
  std::printf("connections open: %d\n", still_open);
  if (tally.open != still_open) {
    std::printf("connections closed by the server: %d\n", tally.open - still_open);
  }
  if (tally.failed > 0) {
    std::printf("connections failed: %d (first error: %s)\n", tally.failed,
                tally.first_error.c_str());
  }
  if (unfinished > 0) std::printf("connections unfinished at the deadline: %d\n", unfinished);
  if (tally.bad_status > 0)
    std::printf("responses with a status other than 200: %d\n", tally.bad_status);
  std::printf("time to open: %.3f s\n", Seconds(opened - start));
  std::printf("time to check: %.3f s\n", Seconds(checked - start));
  if (rss_before >= 0 && rss_after >= 0) {
    std::printf("rss before: %ld KiB\n", rss_before);
    std::printf("rss after: %ld KiB\n", rss_after);
    // Divided by the connections actually open, so failures do not make the figure look smaller.
    double per_connection =
        still_open > 0 ? static_cast<double>(rss_after - rss_before) / still_open : 0.0;
    std::printf("rss per connection: %.2f KiB\n", per_connection);
  } else if (options.pid > 0) {
    std::printf("rss: cannot read /proc/%d/status\n", options.pid);
  }
  std::fflush(stdout);

  for (Connection& conn : conns) {
    if (conn.fd >= 0) CloseAbortively(conn.fd);
  }
  close(epoll_fd);
  return 0;
}
