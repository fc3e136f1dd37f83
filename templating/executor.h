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
// Only expressions recurse, as deep as the parser's nesting limit allows. The strings an
// execution computes are bounded too (kMaxStringBytes, kMaxHeldStringBytes), so that its memory
// stays bounded however deep it recurses.
//
// Functions: the built-ins the parser accepts, and an optional table of internal functions (the
// HTML escaper's, with names template text cannot use) given per execution.
//
// Thread safety: Execute is reentrant; the set and the function table are only read.

#ifndef TEMPLATING_EXECUTOR_H_
#define TEMPLATING_EXECUTOR_H_

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "templating/ast.h"
#include "templating/value.h"

namespace templating {

inline constexpr int kMaxTemplateDepth = 100000;
// The longest string that an argument or a stage of a pipeline may hand on to a function, and the
// most that the strings held by the variables and dots in scope may add up to. Without them a
// template that doubles a string at each step or each invocation would take all memory in a few
// dozen steps; with them an execution's strings take memory in proportion to its text at most.
inline constexpr size_t kMaxStringBytes = size_t{16} << 20;
inline constexpr size_t kMaxHeldStringBytes = size_t{64} << 20;

// Receives the output as it is produced.
using Writer = std::function<void(std::string_view)>;

// A function the executor may call by name: the evaluated arguments, the pipeline's previous
// value last, in; a value or an error message out. The arguments are discarded after the call,
// so the function may move from them (a function taking std::span<const Value> fits as well).
using Function = std::function<base::Result<Value>(std::span<Value> args)>;

// A function that cannot fail, in the form for a call whose only argument is the pipeline's
// previous value: it replaces that value with its result. The escaping functions are called so
// at almost every action and mostly hand their value on unchanged; in this form that moves no
// value in or out of the call.
using InPlaceFunction = void (*)(Value* value);

// Functions by name. A lookup hashes the name (its length, middle byte and last byte, which are
// cheap to read and tell apart the names of a table) into slots kept at most half full, so that
// it compares the name with a single entry in the common case.
class FunctionTable {
 public:
  FunctionTable() = default;
  // Slots point into entries_, so a copy would point into the original.
  FunctionTable(const FunctionTable&) = delete;
  FunctionTable& operator=(const FunctionTable&) = delete;

  // The function named `name`, added empty when the table has none; it stays where it is while
  // more are added.
  Function& operator[](std::string_view name);
  // The function named `name`, or null.
  const Function* Find(std::string_view name) const;
  // Gives the function named `name` (added empty when the table has none) an in-place form, which
  // must compute what the function computes for a lone argument.
  void SetInPlace(std::string_view name, InPlaceFunction in_place);
  // The in-place form of the function named `name`, or null.
  InPlaceFunction FindInPlace(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    Function function;
    InPlaceFunction in_place = nullptr;
  };

  // The entry named `name`, added empty when the table has none.
  Entry& EntryOf(std::string_view name);
  // The entry named `name`, or null.
  const Entry* FindEntry(std::string_view name) const;

  // The slot of `name`: the one holding its entry, or the empty one where it would go.
  size_t SlotOf(std::string_view name) const;
  void Grow();

  std::deque<Entry> entries_;
  // Entries of entries_, null in an empty slot. The size is a power of two.
  std::vector<Entry*> slots_;
};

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
