#include "templating/executor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "templating/builtins.h"
#include "templating/format.h"
#include "templating/funcs.h"

namespace templating {
namespace {

using Args = std::span<Node* const>;

constexpr size_t kInitialStackRoom = 32;

// A function of the table as the executor found it under a name.
struct FoundFunction {
  const char* name = nullptr;
  size_t size = 0;
  const Function* function = nullptr;
  InPlaceFunction in_place = nullptr;
};

// What a lookup finds when there is no table.
constexpr FoundFunction kNoFunction{};

// The slot among 8 of a key; the multiplication spreads the keys over the slots.
size_t FoundSlotOf(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 61); }

// Shortens `stack` to its first `size` entries. Stacks only shrink here, so unlike resize() this
// needs no code for growing; erasing the tail destroys the entries with a loop over their
// addresses and moves none. Most stacks are that short already where they are truncated: the
// test spares them the call of the erasure, which the compiler puts out of line. It is always
// inlined, as the compiler would otherwise call this function out of line instead.
template <typename T>
[[gnu::always_inline]] inline void TruncateTo(std::vector<T>& stack, size_t size) {
  const auto first = stack.begin() + static_cast<std::ptrdiff_t>(size);
  if (first != stack.end()) stack.erase(first, stack.end());
}

Comparison Negated(Comparison comparison) { return {!comparison.truth, comparison.error}; }

// The comparison built-in `id` of `first` with `others`: ne, gt and ge are the negations of eq,
// le and lt, which but for eq compare with others[0] alone.
Comparison Compare(Builtin id, const Value& first, std::span<const Value> others) {
  switch (id) {
    case Builtin::kEq:
      return Equal(first, others);
    case Builtin::kNe:
      return Negated(Equal(first, others));
    case Builtin::kLt:
      return Less(first, others[0]);
    case Builtin::kLe:
      return LessOrEqual(first, others[0]);
    case Builtin::kGt:
      return Negated(LessOrEqual(first, others[0]));
    default:  // kGe.
      return Negated(Less(first, others[0]));
  }
}

// The comparison built-in `id` of two integers, as Compare makes it.
bool CompareInts(Builtin id, int64_t a, int64_t b) {
  switch (id) {
    case Builtin::kEq:
      return a == b;
    case Builtin::kNe:
      return a != b;
    case Builtin::kLt:
      return a < b;
    case Builtin::kLe:
      return a <= b;
    case Builtin::kGt:
      return a > b;
    default:  // kGe.
      return a >= b;
  }
}

class Executor {
 public:
  Executor(const TemplateSet& set, const Writer& writer, const ExecuteOptions& options)
      : set_(set), writer_(writer), options_(options) {
    // Room for what a page of some nesting needs, so that the stacks do not grow step by step.
    vars_.reserve(kInitialStackRoom);
    frames_.reserve(kInitialStackRoom);
    dots_.reserve(kInitialStackRoom);
    arg_stack_.reserve(kInitialStackRoom);
  }

  base::Status Run(const Tree& tree, const Value& data);

 private:
  // The walk and the evaluation return false on an error, which they leave in error_.
  struct Variable {
    std::string_view name;
    Value value;
  };

  enum class FrameKind { kList, kRange, kTemplate };

  // A range loop: the loop, its iteration count and the next iteration.
  struct Loop {
    const BranchNode* range;
    int64_t count;
    int64_t next;
    bool byte_elements;
    size_t iter_mark;  // Variables to keep at the end of each iteration.
  };

  // The invoking template, restored when the invoked one ends.
  struct Call {
    const Tree* caller_tree;
    size_t caller_var_base;
  };

  // A list being walked, with what to do when it ends. Dot lives on dots_, so that a list that
  // keeps the dot of the one around it (the body of an if) shares it instead of copying it. The
  // constructor leaves the part of a range or an invocation unset, so that making the frame of
  // a plain list, the most frequent one, writes only what it uses.
  struct Frame {
    Frame(FrameKind frame_kind, const ListNode* list, size_t frame_dot, size_t frame_dot_mark,
          size_t frame_var_mark)
        : kind(frame_kind),
          next(list->nodes.data()),
          end(list->nodes.data() + list->nodes.size()),
          dot(frame_dot),
          dot_mark(frame_dot_mark),
          var_mark(frame_var_mark) {}

    FrameKind kind;
    Node* const* next;  // The next node to walk, up to end.
    Node* const* end;
    size_t dot;       // The frame's dot: an index into dots_.
    size_t dot_mark;  // Dots to keep when the frame ends.
    size_t var_mark;  // Variables to keep when the frame ends.
    union {
      Loop loop;  // kRange.
      Call call;  // kTemplate.
    };
  };

  // Sets error_ to `message` with the position of at_; returns false.
  bool Errorf(std::string_view message);
  // Errors composed out of line, so that the functions that may raise them keep their common
  // paths short.
  [[gnu::noinline]] bool UndefinedFunction(const IdentifierNode* node);
  [[gnu::noinline]] bool CallFailed(std::string_view name, const Node* cmd,
                                    std::string_view message);
  // For a value given where a string must be, and is not one.
  [[gnu::noinline]] bool NotAString(const Value& value);
  [[gnu::noinline]] bool CannotBeArgument(const Node* node);
  [[gnu::noinline]] bool Overflows(const NumberNode* node);
  bool Walk(const Tree& tree, const Value& data);
  // Counts a step of the walk; after every yield_interval of them, lets the caller's yield run.
  // The count runs down to zero, so that a step costs one decrement, whose result is the test.
  bool Step() { return --steps_left_ != 0 || Yield(); }
  bool Yield();
  const Value& CurrentDot() const { return dots_[frames_.back().dot]; }
  // Pushes a frame for `list` with the current dot, or with a new dot.
  void PushList(const ListNode* list, size_t var_mark);
  // Enters `list`, a branch that keeps the current dot and, when it ends, the first `var_mark`
  // variables: walks its leading text here step by step as the walk would, as nothing in it can
  // declare a variable, change dot or fail, and pushes a frame for the rest of the list if there
  // is a rest. Most branches hold text alone and need no frame.
  bool EnterList(const ListNode* list, size_t var_mark);
  // `holder` is the node that gave the dot, as Hold() takes it.
  bool PushListWithDot(const ListNode* list, Value dot, size_t var_mark, const Node* holder);
  void PopFrame();

  // Values go onto vars_ and dots_ and come off them through these, which keep the count of the
  // bytes their strings hold, held_string_bytes_. Adding to it fails past kMaxHeldStringBytes.
  // Most pages hold no string of their own there, and then a value leaves the stacks uncounted.
  // Inlined, as the walk pushes and pops a value at every variable and every frame. `holder` is
  // the node that made the value held, which an error names.
  bool Hold(size_t bytes, const Node* holder) {
    held_string_bytes_ += bytes;
    return held_string_bytes_ <= kMaxHeldStringBytes || HoldsTooMuch(holder);
  }
  [[gnu::always_inline]] bool PushVar(std::string_view name, const Value& value,
                                      const Node* holder) {
    vars_.push_back(Variable{name, value});
    return Hold(value.OwnedStringSize(), holder);
  }
  [[gnu::always_inline]] void TruncateVars(size_t size) {
    if (held_string_bytes_ != 0) ReleaseVarsFrom(size);
    TruncateTo(vars_, size);
  }
  [[gnu::always_inline]] void TruncateDots(size_t size) {
    if (held_string_bytes_ != 0) ReleaseDotsFrom(size);
    TruncateTo(dots_, size);
  }
  // Takes the strings of the variables or dots from `first` on off the count.
  [[gnu::noinline]] void ReleaseVarsFrom(size_t first);
  [[gnu::noinline]] void ReleaseDotsFrom(size_t first);
  [[gnu::noinline]] bool HoldsTooMuch(const Node* holder);
  // For a string that a command or a nested pipeline computed, over kMaxStringBytes.
  [[gnu::noinline]] bool StringTooLong(const Node* node, size_t size);

  // Visits a node other than text, which the walk writes itself.
  bool Visit(const Node* node);
  // Evaluates `pipe`, the pipeline of an action that declares no variable, and prints its value.
  // A pipeline of one operand or one printf, as most of them are, is printed from where the
  // operand is, or from scratch_, without a value made for it.
  bool PrintPipeline(const Value& dot, const PipeNode* pipe, const Node* action);
  // PrintPipeline for any other pipeline: its value evaluated, then printed.
  bool PrintEvaluated(const Value& dot, const PipeNode* pipe, const Node* action);
  // Whether `node` names the built-in `id`.
  static bool NamesBuiltin(const Node* node, Builtin id) {
    return node->type == NodeType::kIdentifier &&
           static_cast<const IdentifierNode*>(node)->builtin != nullptr &&
           static_cast<const IdentifierNode*>(node)->builtin->id == id;
  }
  // Inlined into the walk, which ends a frame for every list and every iteration of a loop.
  [[gnu::always_inline]] inline bool EndFrame();
  bool WalkBranch(const BranchNode* node);
  bool WalkRange(const BranchNode* node);
  bool WalkTemplate(const TemplateNode* node);
  bool WalkLoopControl(const Node* node);
  // Sets the loop's variables and dots_[dot] to the element of the iteration loop.next.
  bool SetIterationVars(const Loop& loop, size_t dot);
  // SetIterationVars for a loop that assigns variables declared before it.
  [[gnu::noinline]] bool AssignIterationVars(const Loop& loop, size_t dot);
  // Sets *value to the element of the iteration loop.next.
  static void SetElement(const Loop& loop, Value* value) {
    if (loop.byte_elements) {
      value->SetUint8(static_cast<uint8_t>(loop.next));
    } else {
      value->SetInt(loop.next);
    }
  }
  void Print(const Value& value);

  bool FindVar(std::string_view name, Value** out);
  // The variable `node` refers to: most often the one where the parser found it.
  bool FindVar(const VariableNode& node, Value** out) {
    *out = VarAtSlot(node);
    return *out != nullptr || FindVar(node.ident[0], out);
  }
  // The value of the variable `node` refers to if it is where the parser found it, else null.
  // The variable there is this one if its name is the same view; the address alone tells, as
  // every declared name is a view of its own token in the set's text, or kDataVariableName.
  // Inlined: it is the common path of every evaluation of a variable.
  [[gnu::always_inline]] Value* VarAtSlot(const VariableNode& node) {
    if (node.slot < 0) return nullptr;
    // Compared with the end of vars_ as an address, as vars_.size() would divide by the size of
    // a Variable; as a number, since the slot lies past the end when fewer variables were
    // declared than the parser counted.
    const size_t at = var_base_ + static_cast<size_t>(node.slot);
    if (reinterpret_cast<uintptr_t>(vars_.data()) + at * sizeof(Variable) >=
        reinterpret_cast<uintptr_t>(vars_.data() + vars_.size())) {
      return nullptr;
    }
    Variable& variable = vars_[at];
    return variable.name.data() == node.ident[0].data() ? &variable.value : nullptr;
  }
  bool SetVar(std::string_view name, const Value& value, const Node* holder);

  bool EvalPipeline(const Value& dot, const PipeNode* pipe, Value* out);
  // EvalPipeline for a pipeline that is most often a lone operand read in place or a string
  // constant, as the argument of an invocation is: that one is copied without the set-up of an
  // evaluation.
  bool EvalOperandOrPipeline(const Value& dot, const PipeNode* pipe, Value* out);
  // Sets *out to the value of `operand`, a command's lone argument, if it is read in place or is
  // a string constant, and returns whether it was: such a value is copied, not evaluated. Inlined
  // into both callers, a template's argument and an escaped action, as a call costs them more.
  [[gnu::always_inline]] bool CopyLoneOperand(const Value& dot, const Node* operand, Value* out) {
    if (const Value* value = OperandInPlace(dot, operand)) {
      *out = *value;
      return true;
    }
    if (operand->type != NodeType::kString) return false;
    out->SetBorrowedString(static_cast<const StringNode*>(operand)->text);
    return true;
  }
  // `final`, the previous command's value, is consumed: a function takes it over as its last
  // argument. It may be `out` itself, as the pipeline passes it: every path moves it away or
  // leaves it unread before it writes *out.
  bool EvalCommand(const Value& dot, const CommandNode* cmd, Value* final, Value* out);
  // Fails unless the command is its first argument alone.
  bool NotAFunction(Args args, const Value* final) {
    return (args.size() <= 1 && final == nullptr) || GaveArgumentToNonFunction(args);
  }
  [[gnu::noinline]] bool GaveArgumentToNonFunction(Args args);
  bool EvalFieldChain(const Value& receiver, std::span<const std::string_view> ident,
                      const Value* final, Value* out);
  bool EvalVariable(const Value& dot, const VariableNode* node, Args args, const Value* final,
                    Value* out);
  bool EvalChain(const Value& dot, const ChainNode* node, Args args, const Value* final,
                 Value* out);
  bool EvalFunction(const Value& dot, const IdentifierNode* node, const Node* cmd, Args args,
                    Value* final, Value* out);
  // The function of the table named `name`: function is null when there is none.
  const FoundFunction& FindFunction(std::string_view name) {
    if (options_.functions == nullptr) return kNoFunction;
    const FoundFunction& found =
        found_functions_[FoundSlotOf(reinterpret_cast<uintptr_t>(name.data()))];
    if (found.name == name.data() && found.size == name.size()) return found;
    return FindFunctionAgain(name);
  }
  // FindFunction for a name not in its own slot of found_functions_.
  [[gnu::noinline]] const FoundFunction& FindFunctionAgain(std::string_view name);
  // The slot of found_functions_ after `slot`, the last one followed by the first.
  FoundFunction* NextFoundSlot(FoundFunction* slot) {
    return slot + 1 == found_functions_.data() + found_functions_.size() ? found_functions_.data()
                                                                         : slot + 1;
  }
  bool CallFunction(const Function& function, const Value& dot, const IdentifierNode* node,
                    const Node* cmd, Args args, Value* final, Value* out);
  // Checks the arity and hands the call to the function for its kind of built-in. Inlined into
  // the evaluation of a command, so that a comparison, the most frequent call, is one call deep.
  [[gnu::always_inline]] inline bool CallBuiltin(const BuiltinInfo& info, const Value& dot,
                                                 const Node* cmd, Args args, Value* final,
                                                 Value* out);
  [[gnu::noinline]] bool WrongNumberOfArgs(const BuiltinInfo& info, size_t given, size_t num_in);
  // CallAndOr and CompareEvaluated stay out of line: inlined, the values they make would add to
  // the set-up of every call of a function, most of which make none of them.
  [[gnu::noinline]] bool CallAndOr(const BuiltinInfo& info, const Value& dot, Args args,
                                   Value* final, Value* out);
  bool CallPrintf(const Value& dot, Args args, Value* final, Value* out);
  // Sets scratch_, whose room is kept from one use to the next, to printf of `args`, the format
  // first: for printf's text to be printed or lent to an escaping function, which needs no value
  // of its own. Inlined into both places that print printf's text.
  [[gnu::always_inline]] inline bool PrintfToScratch(const Value& dot, Args args);
  // Both: printf of `args` and `final` into `text`, or, when it is null, into *out as a string of
  // its own.
  [[gnu::always_inline]] inline bool Printf(const Value& dot, Args args, Value* final, Value* out,
                                            std::string* text);
  // printf's operands by address, as AppendSprintf takes them. When all of a few can be read
  // where they are, as for most printfs, none is copied; a lone one that cannot is evaluated into
  // `evaluated`; otherwise they are evaluated onto the argument stack and pointed to there, from
  // `few` or, when they are more, from printf_pointers_.
  struct PrintfOperandList {
    std::array<const Value*, 4> few;
    Value evaluated;
    std::span<const Value* const> pointers;
  };
  // Sets *format to printf's format, a constant of the template or the string of *format_value,
  // and operands->pointers to the other arguments, `final` last. The caller truncates the
  // argument stack.
  [[gnu::always_inline]] inline bool PrintfOperands(const Value& dot, Args args, Value* final,
                                                    Value* format_value, std::string_view* format,
                                                    PrintfOperandList* operands);
  // The truth of the value of `pipe`: the condition of an if, or an argument (`is_argument`),
  // evaluated as EvalPipeline or EvalArg evaluates it. A comparison, or an and, an or or a not of
  // comparisons, as most conditions are, is evaluated for its truth alone: no value is made for
  // it or for its operands that are comparisons themselves. An and or an or hands on one of its
  // operands, which as an argument must be within the limit for one string: only as a condition,
  // which has no such limit, are they evaluated for their truth.
  bool PipelineTruth(const Value& dot, const PipeNode* pipe, bool is_argument, bool* truth);
  // PipelineTruth for a pipeline whose value must be made. Out of line, so that the value and its
  // destruction add nothing to the set-up of the comparisons.
  [[gnu::noinline]] bool EvaluatedTruth(const Value& dot, const PipeNode* pipe, bool is_argument,
                                        bool* truth);
  // Sets *truth to eq of `args`, more than two operands.
  [[gnu::noinline]] bool EqualAny(const BuiltinInfo& info, const Value& dot, const Node* cmd,
                                  Args args, bool* truth);
  // The integer that `node` prints when it is a nested pipeline that prints one integer read in
  // place, as (print $n) does: its value is then the integer's decimal text, made without the
  // evaluation, which can neither fail nor reach a limit. Null for any other node.
  const Value* PrintedInteger(const Value& dot, const Node* node);
  // The truth of the value of the argument `node`, evaluated as EvalArg evaluates it.
  // Inlined, so that a nested pipeline, the usual argument of a not, an and or an or, is
  // evaluated one call deep.
  [[gnu::always_inline]] bool ArgTruth(const Value& dot, const Node* node, bool* truth) {
    if (node->type == NodeType::kPipe) {
      return PipelineTruth(dot, static_cast<const PipeNode*>(node), true, truth);
    }
    return EvaluatedArgTruth(dot, node, truth);
  }
  // ArgTruth for an argument other than a nested pipeline.
  [[gnu::noinline]] bool EvaluatedArgTruth(const Value& dot, const Node* node, bool* truth);
  // Sets *truth to a comparison of two operands: args[0] and args[1], or args[0] and `final`.
  // Inlined, as it makes no value when the operands are read in place.
  [[gnu::always_inline]] inline bool CallComparison(const BuiltinInfo& info, const Value& dot,
                                                    const Node* cmd, Args args, const Value* final,
                                                    bool* truth);
  // CallComparison for operands that must be evaluated.
  [[gnu::noinline]] bool CompareEvaluated(const BuiltinInfo& info, const Value& dot,
                                          const Node* cmd, Args args, const Value* final,
                                          bool* truth);
  // Sets *truth to the comparison built-in `info` of `first` with `second`. Inlined into both
  // callers, so that the comparison of two integers costs no call.
  [[gnu::always_inline]] inline bool CompareValues(const BuiltinInfo& info, const Node* cmd,
                                                   const Value& first, const Value& second,
                                                   bool* truth);
  // The other built-ins, on their arguments evaluated onto the argument stack, or on a lone
  // operand read where it is or evaluated apart.
  [[gnu::noinline]] bool CallOnArgStack(const BuiltinInfo& info, const Value& dot, const Node* cmd,
                                        Args args, Value* final, Value* out);
  // Inlined into CallOnArgStack, its one caller, so that a built-in costs one call.
  [[gnu::always_inline]] inline bool ApplyBuiltin(const BuiltinInfo& info, const Node* cmd,
                                                  Args args, std::span<const Value> argv,
                                                  Value* out);
  // Evaluates `args` onto the argument stack, then moves `final`, the previous command's value,
  // there if there is one. Constants, dot and plain variables go onto it as they are.
  bool PushArgs(const Value& dot, Args args, Value* final);
  bool PushArg(const Value& dot, const Node* arg);
  // The value of `arg` where it lives, when it is dot, a number constant that fits or a plain
  // variable where the parser found it; null for any other operand, which must be evaluated.
  // Reading one changes nothing, so the caller may give up on an operand and evaluate all again.
  // Inlined: a call would cost about as much as reading the operand.
  [[gnu::always_inline]] inline const Value* OperandInPlace(const Value& dot, const Node* arg);
  bool EvalArg(const Value& dot, const Node* node, Value* out);
  bool EvalStringArg(const Value& dot, const Node* node, Value* out);
  // The constant's value, which the parser has chosen; an integer beyond int fails.
  bool IdealConstant(const NumberNode* node, Value* out) {
    at_ = node;
    if (node->value.IsAbsent() && node->is_uint) return Overflows(node);
    *out = node->value;
    return true;
  }

  const TemplateSet& set_;
  const Writer& writer_;
  const ExecuteOptions& options_;
  std::vector<Variable> vars_;
  std::vector<Frame> frames_;
  std::vector<Value> dots_;
  std::vector<Value> arg_stack_;
  const Node* at_ = nullptr;
  const Tree* tree_ = nullptr;
  size_t var_base_ = 0;
  int depth_ = 0;
  // Without a yield hook the count runs as far as it can before it starts over. An interval
  // below 1 yields at every step, as 1 does.
  const int yield_interval_ =
      options_.yield ? std::max(options_.yield_interval, 1) : std::numeric_limits<int>::max();
  // Steps left before the next yield.
  int steps_left_ = yield_interval_;
  std::string scratch_;
  // Room for the pointers to printf's operands when there are more on the argument stack than
  // PrintfOperandList::few holds, kept from one use to the next. Nothing runs between the setting
  // of the pointers and their use.
  std::vector<const Value*> printf_pointers_;
  // The bytes of the strings of their own that the values on vars_ and dots_ hold.
  size_t held_string_bytes_ = 0;
  base::Status error_;
  // The name of the template invoked last, and its tree, once one was found.
  std::string_view last_template_name_;
  const Tree* last_template_tree_ = nullptr;
  // The functions of the table found so far, by the address and length of the name they were
  // found under. The escaper names its functions with constant strings, so an execution meets
  // each name as the same view again and again, and knows it then without reading it.
  std::array<FoundFunction, 8> found_functions_{};
};

bool Executor::Errorf(std::string_view message) {
  std::string text = "template: ";
  if (at_ == nullptr) {
    text.append(tree_->name);
    text.append(": ");
    text.append(message);
    error_ = base::Status::Error(std::move(text));
    return false;
  }
  std::string context = at_->String();
  size_t end = 0;
  int runes = 0;
  while (end < context.size() && runes < 20) {
    end += static_cast<size_t>(DecodeRune(context, end).second);
    ++runes;
  }
  if (end < context.size()) {
    context.resize(end);
    context.append("...");
  }
  text.append(tree_->parse_name);
  text.push_back(':');
  text.append(std::to_string(tree_->Line(at_->pos)));
  text.push_back(':');
  text.append(std::to_string(tree_->Column(at_->pos)));
  text.append(": executing ");
  AppendQuoted(&text, tree_->name);
  text.append(" at <");
  text.append(context);
  text.append(">: ");
  text.append(message);
  error_ = base::Status::Error(std::move(text));
  return false;
}

bool Executor::Yield() {
  steps_left_ = yield_interval_;
  if (!options_.yield) return true;
  error_ = options_.yield();
  return error_.Ok();
}

void Executor::PushList(const ListNode* list, size_t var_mark) {
  const size_t dot = frames_.back().dot;
  frames_.emplace_back(FrameKind::kList, list, dot, dots_.size(), var_mark);
}

bool Executor::EnterList(const ListNode* list, size_t var_mark) {
  Node* const* const end = list->nodes.data() + list->nodes.size();
  for (Node* const* next = list->nodes.data(); next != end; ++next) {
    const Node* node = *next;
    if (node->type != NodeType::kText && node->type != NodeType::kComment) {
      PushList(list, var_mark);
      frames_.back().next = next;
      return true;
    }
    if (!Step()) return false;
    at_ = node;
    if (node->type == NodeType::kText) writer_(static_cast<const TextNode*>(node)->text);
  }
  // Variables to drop are those the branch's condition declared, which most declare none.
  if (vars_.size() != var_mark) TruncateVars(var_mark);
  return true;
}

bool Executor::PushListWithDot(const ListNode* list, Value dot, size_t var_mark,
                               const Node* holder) {
  frames_.emplace_back(FrameKind::kList, list, dots_.size(), dots_.size(), var_mark);
  const size_t bytes = dot.OwnedStringSize();
  dots_.push_back(std::move(dot));
  return Hold(bytes, holder);
}

void Executor::PopFrame() {
  const Frame& frame = frames_.back();
  TruncateVars(frame.var_mark);
  TruncateDots(frame.dot_mark);
  frames_.pop_back();
}

void Executor::ReleaseVarsFrom(size_t first) {
  for (size_t i = first; i < vars_.size(); ++i) {
    held_string_bytes_ -= vars_[i].value.OwnedStringSize();
  }
}

void Executor::ReleaseDotsFrom(size_t first) {
  for (size_t i = first; i < dots_.size(); ++i) held_string_bytes_ -= dots_[i].OwnedStringSize();
}

bool Executor::HoldsTooMuch(const Node* holder) {
  at_ = holder;
  return Errorf("strings held in variables and dots exceed the limit of " +
                std::to_string(kMaxHeldStringBytes) + " bytes");
}

bool Executor::StringTooLong(const Node* node, size_t size) {
  at_ = node;
  return Errorf("string of " + std::to_string(size) + " bytes exceeds the limit of " +
                std::to_string(kMaxStringBytes) + " bytes");
}

base::Status Executor::Run(const Tree& tree, const Value& data) {
  if (!Walk(tree, data)) return std::move(error_);
  return base::Status();
}

bool Executor::Walk(const Tree& tree, const Value& data) {
  tree_ = &tree;
  if (tree.root == nullptr) {
    return Errorf(Quote(tree.name) + " is an incomplete or empty template");
  }
  if (!PushVar(kDataVariableName, data, nullptr) || !PushListWithDot(tree.root, data, 0, nullptr)) {
    return false;
  }
  // The position in the frame on top is kept here rather than read through frames_ at every
  // node, a chain of loads that each node would wait for: text, the most frequent node, leaves
  // the frames as they are. The position is stored back before a visit, which may push, pop or
  // move frames, and loaded again from the frame on top after it, and after a frame has ended.
  Frame* top = &frames_.back();
  Node* const* next = top->next;
  Node* const* end = top->end;
  // Only the end of the root list removes its frame, the last one: a visit that succeeds leaves
  // it in place, and so the stack is tested for the end of the walk only when a frame has ended.
  for (;;) {
    if (next == end) {
      if (!EndFrame()) return false;
      if (frames_.empty()) return true;
      top = &frames_.back();
      next = top->next;
      end = top->end;
      continue;
    }
    const Node* node = *next++;
    if (!Step()) return false;
    // Text, the most frequent node, is written here without the dispatch of a visit.
    if (node->type == NodeType::kText) {
      at_ = node;
      writer_(static_cast<const TextNode*>(node)->text);
      continue;
    }
    top->next = next;
    if (!Visit(node)) return false;
    top = &frames_.back();
    next = top->next;
    end = top->end;
  }
}

bool Executor::Visit(const Node* node) {
  at_ = node;
  switch (node->type) {
    case NodeType::kComment:
      return true;
    case NodeType::kAction: {
      const PipeNode* pipe = static_cast<const ActionNode*>(node)->pipe;
      if (pipe->decl.empty()) return PrintPipeline(CurrentDot(), pipe, node);
      Value value;
      return EvalPipeline(CurrentDot(), pipe, &value);
    }
    case NodeType::kIf:
    case NodeType::kWith:
      return WalkBranch(static_cast<const BranchNode*>(node));
    case NodeType::kRange:
      return WalkRange(static_cast<const BranchNode*>(node));
    case NodeType::kBreak:
    case NodeType::kContinue:
      return WalkLoopControl(node);
    case NodeType::kTemplate:
      return WalkTemplate(static_cast<const TemplateNode*>(node));
    case NodeType::kList:
      PushList(static_cast<const ListNode*>(node), vars_.size());
      return true;
    default:
      return Errorf("unknown node: " + node->String());
  }
}

bool Executor::PrintPipeline(const Value& dot, const PipeNode* pipe, const Node* action) {
  const ArenaVector<CommandNode*>& cmds = pipe->cmds;
  if (cmds.size() == 1) {
    const ArenaVector<Node*>& args = cmds[0]->args;
    const Node* first = args[0];
    if (args.size() == 1) {
      if (const Value* value = OperandInPlace(dot, first)) {
        Print(*value);
        return true;
      }
      if (first->type == NodeType::kString) {
        writer_(static_cast<const StringNode*>(first)->text);
        return true;
      }
    } else if (NamesBuiltin(first, Builtin::kPrintf)) {
      at_ = first;
      if (!PrintfToScratch(dot, Args(args).subspan(1))) return false;
      at_ = action;
      writer_(scratch_);
      return true;
    }
  } else if (cmds.size() == 2 && cmds[1]->args.size() == 1 &&
             cmds[1]->args[0]->type == NodeType::kIdentifier) {
    // The escaper's form of those: the operand or printf, then an escaping function.
    const auto* escaper = static_cast<const IdentifierNode*>(cmds[1]->args[0]);
    const InPlaceFunction in_place =
        escaper->builtin == nullptr ? FindFunction(escaper->ident).in_place : nullptr;
    const ArenaVector<Node*>& args = cmds[0]->args;
    const Node* first = args[0];
    if (in_place != nullptr) {
      Value value;
      // The size of the string of its own that the value handed on to the escaping function
      // holds, or would hold as EvalPipeline makes it, which checks it as it checks this.
      size_t owned_size = 0;
      if (args.size() == 1 && CopyLoneOperand(dot, first, &value)) {
        owned_size = value.OwnedStringSize();
      } else if (args.size() > 1 && NamesBuiltin(first, Builtin::kPrintf)) {
        // printf's text is made in scratch_, whose room is kept, and lent to the escaping
        // function, which leaves scratch_ as it is.
        at_ = first;
        if (!PrintfToScratch(dot, Args(args).subspan(1))) return false;
        value = Value::BorrowedString(scratch_);
        owned_size = scratch_.size();
      } else {
        return PrintEvaluated(dot, pipe, action);
      }
      if (owned_size > kMaxStringBytes) return StringTooLong(cmds[0], owned_size);
      at_ = escaper;
      in_place(&value);
      at_ = action;
      Print(value);
      return true;
    }
  }
  return PrintEvaluated(dot, pipe, action);
}

bool Executor::PrintEvaluated(const Value& dot, const PipeNode* pipe, const Node* action) {
  Value value;
  if (!EvalPipeline(dot, pipe, &value)) return false;
  at_ = action;
  Print(value);
  return true;
}

void Executor::Print(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kString:
      writer_(value.AsString());
      return;
    case Value::Kind::kAbsent:
    case Value::Kind::kNil:
      writer_("<no value>");
      return;
    case Value::Kind::kInt: {
      // Most numbers printed are integers, whose text needs no room kept in scratch_.
      char text[kMaxDecimalSize];
      writer_(DecimalText(value.AsInt(), text));
      return;
    }
    default:
      scratch_.clear();
      AppendValue(&scratch_, value);
      writer_(scratch_);
      return;
  }
}

bool Executor::EndFrame() {
  Frame& frame = frames_.back();
  switch (frame.kind) {
    case FrameKind::kList:
      PopFrame();
      return true;
    case FrameKind::kRange: {
      Loop& loop = frame.loop;
      TruncateVars(loop.iter_mark);
      if (++loop.next < loop.count) {
        frame.next = loop.range->list->nodes.data();
        if (!Step()) return false;
        return SetIterationVars(loop, frame.dot);
      }
      PopFrame();
      return true;
    }
    case FrameKind::kTemplate:
      tree_ = frame.call.caller_tree;
      var_base_ = frame.call.caller_var_base;
      --depth_;
      PopFrame();
      return true;
  }
  return true;
}

// An {{else if}} or {{else with}} is an else list holding that one branch. When the pipeline
// declared no variable, such a list has nothing to scope, and the branch in it is taken here as
// the walk of the list would take it, without a frame for the list.
bool Executor::WalkBranch(const BranchNode* node) {
  const size_t mark = vars_.size();
  for (;;) {
    if (node->type == NodeType::kWith) {
      Value value;
      if (!EvalPipeline(CurrentDot(), node->pipe, &value)) return false;
      if (value.Truth()) return PushListWithDot(node->list, std::move(value), mark, node);
    } else {
      bool truth;
      if (!PipelineTruth(CurrentDot(), node->pipe, false, &truth)) return false;
      if (truth) return EnterList(node->list, mark);
    }
    if (node->else_list == nullptr) {
      TruncateVars(mark);
      return true;
    }
    const ArenaVector<Node*>& chained = node->else_list->nodes;
    if (vars_.size() != mark || chained.size() != 1 ||
        (chained[0]->type != NodeType::kIf && chained[0]->type != NodeType::kWith)) {
      return EnterList(node->else_list, mark);
    }
    if (!Step()) return false;
    node = static_cast<const BranchNode*>(chained[0]);
    at_ = node;
  }
}

// Evaluates as EvalCommand and CallBuiltin would, with the same checks in the same order, but
// keeps only the truth of each value.
bool Executor::PipelineTruth(const Value& dot, const PipeNode* pipe, bool is_argument,
                             bool* truth) {
  if (pipe != nullptr && pipe->decl.empty() && pipe->cmds.size() == 1 &&
      pipe->cmds[0]->args[0]->type == NodeType::kIdentifier &&
      static_cast<const IdentifierNode*>(pipe->cmds[0]->args[0])->builtin != nullptr) {
    const CommandNode* cmd = pipe->cmds[0];
    const Node* function = cmd->args[0];
    const BuiltinInfo* info = static_cast<const IdentifierNode*>(function)->builtin;
    const Args args = Args(cmd->args).subspan(1);
    // eq of two operands, the most frequent condition, is told apart by a test of its own, which
    // the processor predicts better than the jump of the switch.
    if (info->id == Builtin::kEq && args.size() == 2) {
      at_ = function;
      return CallComparison(*info, dot, cmd, args, nullptr, truth);
    }
    switch (info->id) {
      case Builtin::kEq:
        if (args.size() < 2) break;
        at_ = function;
        return EqualAny(*info, dot, cmd, args, truth);
      case Builtin::kNe:
      case Builtin::kLt:
      case Builtin::kLe:
      case Builtin::kGt:
      case Builtin::kGe:
        if (args.size() != 2) break;
        at_ = function;
        return CallComparison(*info, dot, cmd, args, nullptr, truth);
      case Builtin::kNot:
        if (args.size() != 1) break;
        at_ = function;
        if (!ArgTruth(dot, args[0], truth)) return false;
        *truth = !*truth;
        return true;
      case Builtin::kAnd:
      case Builtin::kOr: {
        if (is_argument || args.empty()) break;
        at_ = function;
        // The first falsy (and) or truthy (or) operand decides, else the last.
        const bool stop_on = info->id == Builtin::kOr;
        for (const Node* arg : args) {
          if (!ArgTruth(dot, arg, truth)) return false;
          if (*truth == stop_on) return true;
        }
        return true;
      }
      default:
        break;
    }
  }
  return EvaluatedTruth(dot, pipe, is_argument, truth);
}

bool Executor::EvaluatedTruth(const Value& dot, const PipeNode* pipe, bool is_argument,
                              bool* truth) {
  Value value;
  if (is_argument ? !EvalArg(dot, pipe, &value) : !EvalPipeline(dot, pipe, &value)) return false;
  *truth = value.Truth();
  return true;
}

// eq of more than two operands. When those after the first are constants and values read in
// place, as in {{if eq (print $n) "3" "5"}}, reading them can neither fail nor change anything,
// and the first is compared with each of them where it is, in turn, as Equal compares them all.
// Otherwise they are evaluated onto the argument stack, as for any other built-in, and compared
// there. When the others are read in place, a first operand that prints one integer, as
// (print $n) does, is the integer's text, written into `printed`, which nothing outside this call
// refers to.
bool Executor::EqualAny(const BuiltinInfo& info, const Value& dot, const Node* cmd, Args args,
                        bool* truth) {
  at_ = args[0];
  const Args others = args.subspan(1);
  const bool others_in_place = std::ranges::all_of(others, [&](const Node* arg) {
    return arg->type == NodeType::kString || OperandInPlace(dot, arg) != nullptr;
  });
  Value first_made;
  char printed[kMaxDecimalSize];
  const Value* first = OperandInPlace(dot, args[0]);
  if (first == nullptr) {
    const Value* integer = others_in_place ? PrintedInteger(dot, args[0]) : nullptr;
    if (integer != nullptr) {
      first_made.SetBorrowedString(DecimalText(integer->AsInt(), printed));
    } else if (!EvalArg(dot, args[0], &first_made)) {
      return false;
    }
    first = &first_made;
  }
  if (others_in_place) {
    at_ = others.back();
    for (const Node* arg : others) {
      Comparison comparison;
      if (arg->type == NodeType::kString && first->kind() == Value::Kind::kString) {
        // A string compared with a string constant needs none of the rules of Equal.
        comparison.truth = first->AsString() == static_cast<const StringNode*>(arg)->text;
      } else {
        Value constant;
        const Value* other = OperandInPlace(dot, arg);
        if (other == nullptr) {
          constant = Value::BorrowedString(static_cast<const StringNode*>(arg)->text);
          other = &constant;
        }
        comparison = Equal(*first, std::span<const Value>(other, 1));
      }
      if (comparison.error != nullptr) return CallFailed(info.name, cmd, comparison.error);
      if (comparison.truth) {
        *truth = true;
        return true;
      }
    }
    *truth = false;
    return true;
  }
  const size_t base = arg_stack_.size();
  if (first == &first_made) {
    arg_stack_.push_back(std::move(first_made));
  } else {
    arg_stack_.push_back(*first);
  }
  if (!PushArgs(dot, others, nullptr)) return false;
  const std::span<const Value> operands = std::span<const Value>(arg_stack_).subspan(base);
  const Comparison comparison = Equal(operands[0], operands.subspan(1));
  TruncateTo(arg_stack_, base);
  if (comparison.error != nullptr) return CallFailed(info.name, cmd, comparison.error);
  *truth = comparison.truth;
  return true;
}

const Value* Executor::PrintedInteger(const Value& dot, const Node* node) {
  if (node->type != NodeType::kPipe) return nullptr;
  const auto* pipe = static_cast<const PipeNode*>(node);
  if (!pipe->decl.empty() || pipe->cmds.size() != 1 || pipe->cmds[0]->args.size() != 2) {
    return nullptr;
  }
  const ArenaVector<Node*>& args = pipe->cmds[0]->args;
  if (!NamesBuiltin(args[0], Builtin::kPrint)) return nullptr;
  const Value* operand = OperandInPlace(dot, args[1]);
  if (operand == nullptr || operand->kind() != Value::Kind::kInt) return nullptr;
  return operand;
}

bool Executor::EvaluatedArgTruth(const Value& dot, const Node* node, bool* truth) {
  Value value;
  if (!EvalArg(dot, node, &value)) return false;
  *truth = value.Truth();
  return true;
}

// The loop's variables are the last ones on vars_ at the start of an iteration, where its pipeline
// declared them: the index first, the element second, for an integer the same number.
bool Executor::SetIterationVars(const Loop& loop, size_t dot) {
  const PipeNode* pipe = loop.range->pipe;
  const size_t decls = pipe->decl.size();
  if (decls > 0 && pipe->is_assign) return AssignIterationVars(loop, dot);
  // The body may have given a variable a string of its own.
  auto reset = [this, &loop](Variable& variable) {
    held_string_bytes_ -= variable.value.OwnedStringSize();
    SetElement(loop, &variable.value);
  };
  if (decls > 0) reset(vars_.end()[-1]);
  if (decls > 1) reset(vars_.end()[-2]);
  SetElement(loop, &dots_[dot]);
  return true;
}

bool Executor::AssignIterationVars(const Loop& loop, size_t dot) {
  Value element;
  SetElement(loop, &element);
  const PipeNode* pipe = loop.range->pipe;
  for (size_t i = 0; i < std::min<size_t>(pipe->decl.size(), 2); ++i) {
    if (!SetVar(pipe->decl[i]->ident[0], element, loop.range)) return false;
  }
  dots_[dot] = element;
  return true;
}

bool Executor::WalkRange(const BranchNode* node) {
  size_t mark = vars_.size();
  Value value;
  if (!EvalPipeline(CurrentDot(), node->pipe, &value)) return false;
  switch (value.kind()) {
    case Value::Kind::kInt:
    case Value::Kind::kUint8:
      if (value.AsInt() > 0) {
        const size_t dot = dots_.size();
        Frame& frame = frames_.emplace_back(FrameKind::kRange, node->list, dot, dot, mark);
        frame.loop =
            Loop{node, value.AsInt(), 0, value.kind() == Value::Kind::kUint8, vars_.size()};
        dots_.emplace_back();
        return SetIterationVars(frame.loop, dot);
      }
      break;
    case Value::Kind::kAbsent:
    case Value::Kind::kNil:
      break;
    default: {
      std::string text;
      AppendValue(&text, value);
      return Errorf("range can't iterate over " + text);
    }
  }
  if (node->else_list) {
    PushList(node->else_list, mark);
  } else {
    TruncateVars(mark);
  }
  return true;
}

bool Executor::WalkLoopControl(const Node* node) {
  while (!frames_.empty() && frames_.back().kind == FrameKind::kList) PopFrame();
  if (frames_.empty() || frames_.back().kind != FrameKind::kRange) {
    return Errorf(node->String() + " outside {{range}}");
  }
  if (node->type == NodeType::kBreak) {
    PopFrame();
    return true;
  }
  frames_.back().next = frames_.back().end;
  return EndFrame();
}

bool Executor::WalkTemplate(const TemplateNode* node) {
  // The set does not change while it runs, so a name finds the same tree every time: a template
  // invoked again, as in the body of a loop or in a row of calls, takes the tree found the time
  // before. A call in a loop names it with the same view again, known without reading it.
  const std::string_view name = node->name;
  const Tree* tree = last_template_tree_;
  if (tree == nullptr || name.size() != last_template_name_.size() ||
      (name.data() != last_template_name_.data() && name != last_template_name_)) {
    tree = set_.Find(name);
    last_template_name_ = name;
    last_template_tree_ = tree;
  }
  if (tree == nullptr || tree->root == nullptr) {
    return Errorf("template " + Quote(node->name) + " not defined");
  }
  if (depth_ == kMaxTemplateDepth) {
    return Errorf("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
  }
  Value dot;
  if (!EvalOperandOrPipeline(CurrentDot(), node->pipe, &dot)) return false;
  frames_.emplace_back(FrameKind::kTemplate, tree->root, dots_.size(), dots_.size(), vars_.size())
      .call = Call{tree_, var_base_};
  var_base_ = vars_.size();
  // Held while the invoking tree is current, whose text an error counts the node's line in.
  if (!PushVar(kDataVariableName, dot, node)) return false;
  const size_t bytes = dot.OwnedStringSize();
  dots_.push_back(std::move(dot));
  if (!Hold(bytes, node)) return false;
  tree_ = tree;
  ++depth_;
  return true;
}

// The variable's value stays where it is: *out is valid until vars_ changes.
bool Executor::FindVar(std::string_view name, Value** out) {
  for (size_t i = vars_.size(); i > var_base_; --i) {
    if (vars_[i - 1].name == name) {
      *out = &vars_[i - 1].value;
      return true;
    }
  }
  return Errorf("undefined variable: " + std::string(name));
}

bool Executor::SetVar(std::string_view name, const Value& value, const Node* holder) {
  Value* variable;
  if (!FindVar(name, &variable)) return false;
  held_string_bytes_ -= variable->OwnedStringSize();
  *variable = value;
  return Hold(variable->OwnedStringSize(), holder);
}

bool Executor::EvalPipeline(const Value& dot, const PipeNode* pipe, Value* out) {
  if (pipe == nullptr) {
    *out = Value();
    return true;
  }
  at_ = pipe;
  const ArenaVector<CommandNode*>& cmds = pipe->cmds;
  if (cmds.empty()) *out = Value();
  // The first command's value goes straight to *out; each later one takes it over as its last
  // argument and replaces it there. A value handed on so could be multiplied at every stage, so it
  // must be within the limit for one string; the pipeline's own value is held or printed, and its
  // size is checked where it is held.
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i != 0 && out->OwnedStringSize() > kMaxStringBytes) {
      return StringTooLong(cmds[i - 1], out->OwnedStringSize());
    }
    if (!EvalCommand(dot, cmds[i], i == 0 ? nullptr : out, out)) return false;
  }
  for (const VariableNode* variable : pipe->decl) {
    if (pipe->is_assign) {
      if (!SetVar(variable->ident[0], *out, pipe)) return false;
    } else {
      if (!PushVar(variable->ident[0], *out, pipe)) return false;
    }
  }
  return true;
}

bool Executor::EvalOperandOrPipeline(const Value& dot, const PipeNode* pipe, Value* out) {
  if (pipe != nullptr && pipe->decl.empty() && pipe->cmds.size() == 1 &&
      pipe->cmds[0]->args.size() == 1) {
    const Node* operand = pipe->cmds[0]->args[0];
    if (CopyLoneOperand(dot, operand, out)) {
      at_ = operand;
      return true;
    }
  }
  return EvalPipeline(dot, pipe, out);
}

bool Executor::EvalCommand(const Value& dot, const CommandNode* cmd, Value* final, Value* out) {
  const Node* first = cmd->args[0];
  switch (first->type) {
    case NodeType::kField:
      at_ = first;
      return EvalFieldChain(dot, static_cast<const FieldNode*>(first)->ident, final, out);
    case NodeType::kChain:
      return EvalChain(dot, static_cast<const ChainNode*>(first), cmd->args, final, out);
    case NodeType::kIdentifier: {
      const auto* function = static_cast<const IdentifierNode*>(first);
      if (function->builtin != nullptr) {
        at_ = function;
        return CallBuiltin(*function->builtin, dot, cmd, Args(cmd->args).subspan(1), final, out);
      }
      // A function of the table named alone after another command, as the escaper appends one
      // to almost every action, runs in place on the previous value when it can, without the
      // set-up of a general call.
      if (final != nullptr && cmd->args.size() == 1) {
        if (InPlaceFunction in_place = FindFunction(function->ident).in_place) {
          at_ = function;
          in_place(final);
          if (out != final) *out = std::move(*final);
          return true;
        }
      }
      return EvalFunction(dot, function, cmd, cmd->args, final, out);
    }
    case NodeType::kPipe: {
      if (!NotAFunction(cmd->args, final)) return false;
      return EvalPipeline(dot, static_cast<const PipeNode*>(first), out);
    }
    case NodeType::kVariable: {
      const auto* variable = static_cast<const VariableNode*>(first);
      // A variable alone, as most actions that print one have it, is copied from where the
      // parser found it without a call.
      if (final == nullptr && cmd->args.size() == 1 && variable->ident.size() == 1) {
        if (const Value* value = VarAtSlot(*variable)) {
          at_ = variable;
          *out = *value;
          return true;
        }
      }
      return EvalVariable(dot, variable, cmd->args, final, out);
    }
    default:
      break;
  }
  at_ = first;
  if (!NotAFunction(cmd->args, final)) return false;
  switch (first->type) {
    case NodeType::kBool:
      out->SetBool(static_cast<const BoolNode*>(first)->value);
      return true;
    case NodeType::kDot:
      *out = dot;
      return true;
    case NodeType::kNil:
      return Errorf("nil is not a command");
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(first), out);
    case NodeType::kString:
      // The constant lives in the set, which outlives the execution.
      out->SetBorrowedString(static_cast<const StringNode*>(first)->text);
      return true;
    default:
      return Errorf("can't evaluate command " + Quote(first->String()));
  }
}

bool Executor::GaveArgumentToNonFunction(Args args) {
  return Errorf("can't give argument to non-function " + args[0]->String());
}

bool Executor::UndefinedFunction(const IdentifierNode* node) {
  return Errorf(Quote(node->ident) + " is not a defined function");
}

bool Executor::CallFailed(std::string_view name, const Node* cmd, std::string_view message) {
  at_ = cmd;
  return Errorf("error calling " + std::string(name) + ": " + std::string(message));
}

bool Executor::NotAString(const Value& value) {
  if (value.IsNothing()) return Errorf("invalid value; expected string");
  return Errorf("wrong type for value; expected string; got " + std::string(value.TypeName()));
}

bool Executor::CannotBeArgument(const Node* node) {
  return Errorf("can't handle " + node->String() + " as an argument");
}

bool Executor::Overflows(const NumberNode* node) {
  return Errorf(std::string(node->text) + " overflows int");
}

// Fields exist on no value here: on absent (or nil) they yield absent, on anything else they fail.
bool Executor::EvalFieldChain(const Value& receiver, std::span<const std::string_view> ident,
                              const Value* final, Value* out) {
  (void) final;
  if (receiver.IsNothing()) {
    *out = Value();
    return true;
  }
  return Errorf("can't evaluate field " + std::string(ident[0]) + " in type " +
                std::string(receiver.TypeName()));
}

bool Executor::EvalVariable(const Value& dot, const VariableNode* node, Args args,
                            const Value* final, Value* out) {
  (void)dot;
  at_ = node;
  Value* value;
  if (!FindVar(*node, &value)) return false;
  if (node->ident.size() == 1) {
    if (!NotAFunction(args, final)) return false;
    *out = *value;
    return true;
  }
  return EvalFieldChain(*value, std::span<const std::string_view>(node->ident).subspan(1), final,
                        out);
}

bool Executor::EvalChain(const Value& dot, const ChainNode* node, Args args, const Value* final,
                         Value* out) {
  (void)args;
  at_ = node;
  if (node->node->type == NodeType::kNil) {
    return Errorf("indirection through explicit nil in " + node->String());
  }
  Value value;
  if (!EvalArg(dot, node->node, &value)) return false;
  at_ = node;
  return EvalFieldChain(value, node->field, final, out);
}

bool Executor::EvalFunction(const Value& dot, const IdentifierNode* node, const Node* cmd,
                            Args args, Value* final, Value* out) {
  at_ = node;
  Args call_args = args.empty() ? args : args.subspan(1);
  if (node->builtin != nullptr) return CallBuiltin(*node->builtin, dot, cmd, call_args, final, out);
  const FoundFunction& found = FindFunction(node->ident);
  if (found.function == nullptr) return UndefinedFunction(node);
  return CallFunction(*found.function, dot, node, cmd, call_args, final, out);
}

// Constant strings lie close together, and two of them may well share a slot. The name found
// last holds its own slot; the one it displaces moves to the next free slot, or out when none is
// free, so that it is found again without a lookup in the table.
const FoundFunction& Executor::FindFunctionAgain(std::string_view name) {
  FoundFunction& home = found_functions_[FoundSlotOf(reinterpret_cast<uintptr_t>(name.data()))];
  FoundFunction* moved_to = &home;
  for (FoundFunction* slot = NextFoundSlot(&home); slot != &home; slot = NextFoundSlot(slot)) {
    if (slot->name == name.data() && slot->size == name.size()) {
      std::swap(*slot, home);
      return home;
    }
    if (slot->name == nullptr) {
      moved_to = slot;
      break;
    }
  }
  *moved_to = home;
  home = {name.data(), name.size(), options_.functions->Find(name),
          options_.functions->FindInPlace(name)};
  return home;
}

// Arguments live on a heap stack shared by nested calls, so that deep expressions stay light on
// the machine stack and a call allocates nothing once the stack has grown.
bool Executor::CallFunction(const Function& function, const Value& dot, const IdentifierNode* node,
                            const Node* cmd, Args args, Value* final, Value* out) {
  size_t base = arg_stack_.size();
  if (!PushArgs(dot, args, final)) return false;
  base::Result<Value> result = function(std::span<Value>(arg_stack_).subspan(base));
  TruncateTo(arg_stack_, base);
  if (!result.Ok()) return CallFailed(node->ident, cmd, result.Error().Message());
  *out = std::move(*result);
  return true;
}

bool Executor::CallBuiltin(const BuiltinInfo& info, const Value& dot, const Node* cmd, Args args,
                           Value* final, Value* out) {
  const size_t num_in = args.size() + (final != nullptr ? 1 : 0);
  if (info.variadic ? num_in < info.fixed : num_in != info.fixed) {
    return WrongNumberOfArgs(info, args.size(), num_in);
  }
  switch (info.id) {
    case Builtin::kAnd:
    case Builtin::kOr:
      return CallAndOr(info, dot, args, final, out);
    case Builtin::kPrintf:
      return CallPrintf(dot, args, final, out);
    case Builtin::kEq:
    case Builtin::kNe:
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe:
      if (num_in == 2) {
        bool truth;
        if (!CallComparison(info, dot, cmd, args, final, &truth)) return false;
        out->SetBool(truth);
        return true;
      }
      break;
    default:
      break;
  }
  return CallOnArgStack(info, dot, cmd, args, final, out);
}

bool Executor::CallOnArgStack(const BuiltinInfo& info, const Value& dot, const Node* cmd, Args args,
                              Value* final, Value* out) {
  const size_t base = arg_stack_.size();
  std::span<const Value> argv;
  // A lone operand is used where it is, as in {{len $s}}, or evaluated into a value of its own, as
  // in {{len (slice $s 1)}}: either way it needs no room on the argument stack.
  Value operand_made;
  if (args.size() == 1 && final == nullptr) {
    at_ = args[0];
    const Value* operand = OperandInPlace(dot, args[0]);
    if (operand == nullptr) {
      if (!EvalArg(dot, args[0], &operand_made)) return false;
      operand = &operand_made;
    }
    argv = std::span<const Value>(operand, 1);
  } else {
    if (!PushArgs(dot, args, final)) return false;
    argv = std::span<const Value>(arg_stack_).subspan(base);
  }
  bool ok = ApplyBuiltin(info, cmd, args, argv, out);
  TruncateTo(arg_stack_, base);
  return ok;
}

bool Executor::WrongNumberOfArgs(const BuiltinInfo& info, size_t given, size_t num_in) {
  if (info.variadic) {
    return Errorf("wrong number of args for " + std::string(info.name) + ": want at least " +
                  std::to_string(info.fixed) + " got " + std::to_string(given));
  }
  return Errorf("wrong number of args for " + std::string(info.name) + ": want " +
                std::to_string(info.fixed) + " got " + std::to_string(num_in));
}

// The first falsy (and) or truthy (or) operand, else the last; the rest stay unevaluated.
bool Executor::CallAndOr(const BuiltinInfo& info, const Value& dot, Args args, Value* final,
                         Value* out) {
  const bool stop_on = info.id == Builtin::kOr;
  Value value;
  for (const Node* arg : args) {
    if (!EvalArg(dot, arg, &value)) return false;
    if (value.Truth() == stop_on) {
      *out = std::move(value);
      return true;
    }
  }
  if (final != nullptr) value = std::move(*final);
  *out = std::move(value);
  return true;
}

// A comparison of two operands, the one most conditions make, reads them where they are rather
// than copying them onto the argument stack. Most operands are dot, number constants and
// variables, which are read without making a value; the others are evaluated.
bool Executor::CallComparison(const BuiltinInfo& info, const Value& dot, const Node* cmd, Args args,
                              const Value* final, bool* truth) {
  const Value* first = OperandInPlace(dot, args[0]);
  if (first == nullptr) return CompareEvaluated(info, dot, cmd, args, final, truth);
  const Value* second = final;
  if (second == nullptr) {
    second = OperandInPlace(dot, args[1]);
    if (second == nullptr) return CompareEvaluated(info, dot, cmd, args, final, truth);
  }
  // Where the evaluation of the operands would have left it.
  at_ = final == nullptr ? args[1] : args[0];
  return CompareValues(info, cmd, *first, *second, truth);
}

// The first operand is evaluated into a value of its own before the second, whose evaluation may
// change the variables the first one read.
bool Executor::CompareEvaluated(const BuiltinInfo& info, const Value& dot, const Node* cmd,
                                Args args, const Value* final, bool* truth) {
  Value first;
  if (!EvalArg(dot, args[0], &first)) return false;
  Value second_made;
  const Value* second = final;
  if (second == nullptr) {
    if (!EvalArg(dot, args[1], &second_made)) return false;
    second = &second_made;
  }
  return CompareValues(info, cmd, first, *second, truth);
}

bool Executor::CompareValues(const BuiltinInfo& info, const Node* cmd, const Value& first,
                             const Value& second, bool* truth) {
  // Most conditions compare two integers, which needs none of the rules of Compare.
  if (first.kind() == Value::Kind::kInt && second.kind() == Value::Kind::kInt) {
    *truth = CompareInts(info.id, first.AsInt(), second.AsInt());
    return true;
  }
  const Comparison comparison = Compare(info.id, first, std::span<const Value>(&second, 1));
  if (comparison.error != nullptr) return CallFailed(info.name, cmd, comparison.error);
  *truth = comparison.truth;
  return true;
}

// printf, whose format is most often a string constant: that one is used where it is, without
// a copy into a value.
bool Executor::CallPrintf(const Value& dot, Args args, Value* final, Value* out) {
  return Printf(dot, args, final, out, nullptr);
}

bool Executor::PrintfToScratch(const Value& dot, Args args) {
  return Printf(dot, args, nullptr, nullptr, &scratch_);
}

bool Executor::Printf(const Value& dot, Args args, Value* final, Value* out, std::string* text) {
  Value format_value;
  std::string_view format;
  PrintfOperandList operands;
  const size_t base = arg_stack_.size();
  if (!PrintfOperands(dot, args, final, &format_value, &format, &operands)) return false;
  // The previous value, which *out may be, went onto the argument stack or into format_value.
  if (text == nullptr) {
    text = out->SetEmptyString();
  } else {
    text->clear();
  }
  AppendSprintf(text, format, operands.pointers);
  TruncateTo(arg_stack_, base);
  return true;
}

bool Executor::PrintfOperands(const Value& dot, Args args, Value* final, Value* format_value,
                              std::string_view* format, PrintfOperandList* operands) {
  if (args.empty()) {
    // The arity check leaves the previous command's value as the format.
    if (final->kind() != Value::Kind::kString) return NotAString(*final);
    *format_value = std::move(*final);
    final = nullptr;
    *format = format_value->AsString();
  } else if (args[0]->type == NodeType::kString) {
    at_ = args[0];
    *format = static_cast<const StringNode*>(args[0])->text;
  } else {
    if (!EvalStringArg(dot, args[0], format_value)) return false;
    *format = format_value->AsString();
  }
  const Args rest = args.subspan(args.empty() ? 0 : 1);
  auto& few = operands->few;
  if (final == nullptr && rest.size() <= few.size()) {
    // Operands are read in place only when all of them can be: evaluating one could assign a
    // variable that another was read from, or move the variables.
    size_t in_place = 0;
    for (; in_place < rest.size(); ++in_place) {
      few[in_place] = OperandInPlace(dot, rest[in_place]);
      if (few[in_place] == nullptr) break;
    }
    if (in_place == rest.size()) {
      if (!rest.empty()) at_ = rest.back();
      operands->pointers = std::span<const Value* const>(few.data(), rest.size());
      return true;
    }
    if (rest.size() == 1) {
      if (!EvalArg(dot, rest[0], &operands->evaluated)) return false;
      few[0] = &operands->evaluated;
      operands->pointers = std::span<const Value* const>(few.data(), 1);
      return true;
    }
  }
  const size_t base = arg_stack_.size();
  if (!PushArgs(dot, rest, final)) return false;
  const std::span<const Value> values = std::span<const Value>(arg_stack_).subspan(base);
  const Value** pointers = few.data();
  if (values.size() > few.size()) {
    printf_pointers_.resize(values.size());
    pointers = printf_pointers_.data();
  }
  for (size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
  operands->pointers = std::span<const Value* const>(pointers, values.size());
  return true;
}

bool Executor::ApplyBuiltin(const BuiltinInfo& info, const Node* cmd, Args args,
                            std::span<const Value> argv, Value* out) {
  auto fail = [&](std::string_view message) { return CallFailed(info.name, cmd, message); };
  auto checked = [&](const base::Status& status) { return status.Ok() || fail(status.Message()); };
  std::span<const Value> rest = argv.subspan(argv.empty() ? 0 : 1);
  switch (info.id) {
    case Builtin::kCall: {
      std::string callee;
      if (!args.empty()) {
        callee = args[0]->String();
      } else {
        AppendValue(&callee, argv[0]);
      }
      if (argv[0].IsNothing()) return fail("call of nil");
      return fail("non-function " + callee + " of type " + std::string(argv[0].TypeName()));
    }
    case Builtin::kEq:
    case Builtin::kNe:
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe: {
      const Comparison comparison = Compare(info.id, argv[0], argv.subspan(1));
      if (comparison.error != nullptr) return fail(comparison.error);
      out->SetBool(comparison.truth);
      return true;
    }
    case Builtin::kNot:
      out->SetBool(!argv[0].Truth());
      return true;
    case Builtin::kIndex:
      return checked(Index(argv[0], rest, out));
    case Builtin::kSlice:
      return checked(Slice(argv[0], rest, out));
    case Builtin::kLen:
      return checked(Length(argv[0], out));
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: {
      // A lone string, as these are most often given, is escaped from where it is.
      std::string printed;
      std::string_view text;
      if (argv.size() == 1 && argv[0].kind() == Value::Kind::kString) {
        text = argv[0].AsString();
      } else {
        printed = EscaperArgumentText(argv);
        text = printed;
      }
      std::string* escaped = out->SetEmptyString();
      escaped->reserve(text.size() + 8);
      if (info.id == Builtin::kHtml) {
        AppendHtmlEscaped(escaped, text);
      } else if (info.id == Builtin::kJs) {
        AppendJsEscaped(escaped, text);
      } else {
        AppendQueryEscaped(escaped, text);
      }
      return true;
    }
    case Builtin::kPrint:
      AppendSprint(out->SetEmptyString(), argv);
      return true;
    case Builtin::kPrintln:
      AppendSprintln(out->SetEmptyString(), argv);
      return true;
    case Builtin::kAnd:
    case Builtin::kOr:
    case Builtin::kPrintf:
      break;
  }
  return true;
}

bool Executor::PushArgs(const Value& dot, Args args, Value* final) {
  for (const Node* arg : args) {
    if (!PushArg(dot, arg)) return false;
  }
  if (final != nullptr) arg_stack_.push_back(std::move(*final));
  return true;
}

bool Executor::PushArg(const Value& dot, const Node* arg) {
  at_ = arg;
  if (const Value* value = OperandInPlace(dot, arg)) {
    arg_stack_.push_back(*value);
    return true;
  }
  if (arg->type == NodeType::kString) {
    arg_stack_.push_back(Value::BorrowedString(static_cast<const StringNode*>(arg)->text));
    return true;
  }
  Value value;
  if (!EvalArg(dot, arg, &value)) return false;
  arg_stack_.push_back(std::move(value));
  return true;
}

const Value* Executor::OperandInPlace(const Value& dot, const Node* arg) {
  switch (arg->type) {
    case NodeType::kDot:
      return &dot;
    case NodeType::kNumber: {
      const auto* number = static_cast<const NumberNode*>(arg);
      if (number->value.IsAbsent() && number->is_uint) return nullptr;
      return &number->value;
    }
    case NodeType::kVariable: {
      const auto* variable = static_cast<const VariableNode*>(arg);
      if (variable->ident.size() > 1) return nullptr;
      return VarAtSlot(*variable);
    }
    default:
      return nullptr;
  }
}

bool Executor::EvalArg(const Value& dot, const Node* node, Value* out) {
  at_ = node;
  switch (node->type) {
    case NodeType::kDot:
      *out = dot;
      return true;
    case NodeType::kNil:
      *out = Value::Nil();
      return true;
    case NodeType::kField:
      return EvalFieldChain(dot, static_cast<const FieldNode*>(node)->ident, nullptr, out);
    case NodeType::kVariable:
      return EvalVariable(dot, static_cast<const VariableNode*>(node), {}, nullptr, out);
    case NodeType::kPipe:
      // An argument may be multiplied by the function it goes to, which may be the argument of
      // another one: it must be within the limit for one string.
      if (!EvalPipeline(dot, static_cast<const PipeNode*>(node), out)) return false;
      return out->OwnedStringSize() <= kMaxStringBytes ||
             StringTooLong(node, out->OwnedStringSize());
    case NodeType::kIdentifier:
      return EvalFunction(dot, static_cast<const IdentifierNode*>(node), node, {}, nullptr, out);
    case NodeType::kChain:
      return EvalChain(dot, static_cast<const ChainNode*>(node), {}, nullptr, out);
    case NodeType::kBool:
      out->SetBool(static_cast<const BoolNode*>(node)->value);
      return true;
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(node), out);
    case NodeType::kString:
      out->SetBorrowedString(static_cast<const StringNode*>(node)->text);
      return true;
    default:
      return CannotBeArgument(node);
  }
}

// An argument that must be a string: printf's format.
bool Executor::EvalStringArg(const Value& dot, const Node* node, Value* out) {
  at_ = node;
  switch (node->type) {
    case NodeType::kString:
      out->SetBorrowedString(static_cast<const StringNode*>(node)->text);
      return true;
    case NodeType::kNil:
      return Errorf("cannot assign nil to string");
    case NodeType::kBool:
    case NodeType::kNumber:
      return Errorf("expected string; found " + node->String());
    default:
      break;
  }
  if (!EvalArg(dot, node, out)) return false;
  if (out->kind() != Value::Kind::kString) return NotAString(*out);
  return true;
}

}  // namespace

Function& FunctionTable::operator[](std::string_view name) { return EntryOf(name).function; }

const Function* FunctionTable::Find(std::string_view name) const {
  const Entry* entry = FindEntry(name);
  return entry == nullptr ? nullptr : &entry->function;
}

void FunctionTable::SetInPlace(std::string_view name, InPlaceFunction in_place) {
  EntryOf(name).in_place = in_place;
}

InPlaceFunction FunctionTable::FindInPlace(std::string_view name) const {
  const Entry* entry = FindEntry(name);
  return entry == nullptr ? nullptr : entry->in_place;
}

FunctionTable::Entry& FunctionTable::EntryOf(std::string_view name) {
  if (2 * (entries_.size() + 1) > slots_.size()) Grow();
  Entry*& slot = slots_[SlotOf(name)];
  if (slot == nullptr) slot = &entries_.emplace_back(Entry{std::string(name), Function()});
  return *slot;
}

const FunctionTable::Entry* FunctionTable::FindEntry(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  return slots_[SlotOf(name)];
}

size_t FunctionTable::SlotOf(std::string_view name) const {
  uint64_t key = name.size();
  if (!name.empty()) {
    key = key << 16 | uint64_t{static_cast<uint8_t>(name[name.size() / 2])} << 8 |
          static_cast<uint8_t>(name.back());
  }
  // The multiplication spreads the keys over the slots.
  size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask;;
       i = (i + 1) & mask) {
    if (slots_[i] == nullptr || slots_[i]->name == name) return i;
  }
}

void FunctionTable::Grow() {
  slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), nullptr);
  for (Entry& entry : entries_) slots_[SlotOf(entry.name)] = &entry;
}

base::Status Execute(const TemplateSet& set, std::string_view name, const Value& data,
                     const Writer& writer, const ExecuteOptions& options) {
  const Tree* tree = set.Find(name);
  if (tree == nullptr) {
    return base::Status::Error("template: no template " + Quote(name) + " associated with " +
                               "the template set");
  }
  Executor executor(set, writer, options);
  return executor.Run(*tree, data);
}

}  // namespace templating
