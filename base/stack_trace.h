// base/stack_trace.h
//
// Stack traces for the two places that print one: the log line of a failed handler and the fatal
// report at start-up.
//
// Thread safety: thread-safe.

#ifndef BASE_STACK_TRACE_H_
#define BASE_STACK_TRACE_H_

#include <cstddef>
#include <string>

namespace base {

// The calling thread's (or fiber's) stack, one frame a line with demangled function names where
// the symbols allow, innermost first, cut to at most `max_bytes` bytes. `skip` frames above the
// caller are left out.
std::string CaptureStackTrace(std::size_t max_bytes, int skip = 0);

}  // namespace base

#endif  // BASE_STACK_TRACE_H_
