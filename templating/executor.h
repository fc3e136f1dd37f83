// templating/executor.h
//
// Runs a template of a TemplateSet with a data value and hands the output to a writer piece by
// piece as it is produced (each text node, each action's printed value); nothing is buffered
// here. An execution error stops the run where it happened: what was written stays written, and
// the error reads "template: FILE:LINE:COL: executing "NAME" at <node>: message".
//
// The walk keeps its state on heap stacks of its own, one frame per list being walked, per
// range loop and per template invocation, so neither nested control structures nor deep
// {{template}} recursion use the machine stack; invocations nest at most kMaxTemplateDepth deep.
// Only expressions recurse, as deep as the parser's nesting limit allows.
//
// Functions: the built-ins the parser accepts, and an optional table of internal functions (the
// HTML escaper's, with names template text cannot use) given per execution.
//
// Thread safety: Execute is reentrant; the set and the function table are only read.

#ifndef TEMPLATING_EXECUTOR_H_
#define TEMPLATING_EXECUTOR_H_

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "templating/ast.h"
#include "templating/value.h"

namespace templating {

inline constexpr int kMaxTemplateDepth = 100000;

// Receives the output as it is produced.
using Writer = std::function<void(std::string_view)>;

// A function the executor may call by name: the evaluated arguments, the pipeline's previous
// value last, in; a value or an error message out. The arguments are discarded after the call,
// so the function may move from them (a function taking std::span<const Value> fits as well).
using Function = std::function<base::Result<Value>(std::span<Value> args)>;
using FunctionTable = std::map<std::string, Function, std::less<>>;

struct ExecuteOptions {
  // Functions beyond the built-ins; looked up after them.
  const FunctionTable* functions = nullptr;
  // Called after every `yield_interval` steps (nodes visited and loop iterations) so that a long
  // execution can let other work run; an error it returns stops the execution with that error.
  std::function<base::Status()> yield;
  int yield_interval = 1024;
};

// Executes the template `name` of `set` with `data` as dot and $.
base::Status Execute(const TemplateSet& set, std::string_view name, const Value& data,
                     const Writer& writer, const ExecuteOptions& options = {});

}  // namespace templating

#endif  // TEMPLATING_EXECUTOR_H_
