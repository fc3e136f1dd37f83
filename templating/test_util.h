// templating/test_util.h
//
// Helpers of the templating tests: parse a text as "index.html" and run it with the absent value,
// collecting the output.
//
// Thread safety: thread-compatible.

#ifndef TEMPLATING_TEST_UTIL_H_
#define TEMPLATING_TEST_UTIL_H_

#include <string>
#include <string_view>

#include "templating/executor.h"
#include "templating/parser.h"

namespace templating {

struct Rendered {
  bool parsed = false;
  std::string error;  // Parse or execution error; empty on success.
  std::string output;
};

inline Rendered Render(std::string_view text, const ExecuteOptions& options = {}) {
  Rendered result;
  TemplateSet set;
  base::Status status = Parse("index.html", text, &set);
  if (!status.Ok()) {
    result.error = status.Message();
    return result;
  }
  result.parsed = true;
  status = Execute(set, "index.html", Value(), [&](std::string_view piece) {
    result.output.append(piece);
  }, options);
  if (!status.Ok()) result.error = status.Message();
  return result;
}

}  // namespace templating

#endif  // TEMPLATING_TEST_UTIL_H_
