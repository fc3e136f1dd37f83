/*
 * Takes the return addresses of the current stack, has the C library describe each as text, and
 * rewrites that text with the demangled function name in front. Lines are joined until the byte
 * limit cuts them off.
 */
#include "base/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace base {

namespace {

// Turns "binary(_ZN4base3FooEv+0x1c) [0x55...]" into "base::Foo()+0x1c [0x55...] binary".
std::string DescribeFrame(std::string_view symbol) {
  const size_t open = symbol.find('(');
  const size_t plus = symbol.find('+', open == std::string_view::npos ? 0 : open);
  const size_t close = symbol.find(')', open == std::string_view::npos ? 0 : open);
  // A frame without a name, such as "binary(+0x1c) [0x55...]", has '+' right after '(' and is
  // returned unchanged.
  if (open == std::string_view::npos || plus == std::string_view::npos ||
      close == std::string_view::npos || plus > close || plus == open + 1) {
    return std::string(symbol);
  }
  const std::string mangled(symbol.substr(open + 1, plus - open - 1));
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free. It fails for plain C names
  // such as "main", which are then printed as they stand.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  std::string line = status == 0 && demangled ? demangled.get() : mangled;
  line += symbol.substr(plus, close - plus);
  line += symbol.substr(close + 1);
  line += ' ';
  line += symbol.substr(0, open);
  return line;
}

}  // namespace

std::string CaptureStackTrace(std::size_t max_bytes, int skip) {
  constexpr int kMaxFrames = 128;
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // The strings share one malloc block with the pointer array, so only the array is freed.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string trace;
  // Frame 0 is this function itself.
  for (int i = 1 + skip; i < count; ++i) {
    std::string line = symbols ? DescribeFrame(symbols.get()[i]) : std::string("?");
    line += '\n';
    // The trace never exceeds max_bytes here, so the subtraction cannot wrap: with 90 of 100 bytes
    // used, a 30-byte line adds 10.
    if (trace.size() + line.size() > max_bytes) {
      trace.append(line, 0, max_bytes - trace.size());
      break;
    }
    trace += line;
  }
  return trace;
}

}  // namespace base
