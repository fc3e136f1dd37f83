#include "templating/executor.h"

#include <string>
#include <utility>
#include <vector>

#include "templating/format.h"
#include "templating/funcs.h"

namespace templating {
namespace {

enum class Builtin {
  kAnd,
  kCall,
  kEq,
  kGe,
  kGt,
  kHtml,
  kIndex,
  kJs,
  kLe,
  kLen,
  kLt,
  kNe,
  kNot,
  kOr,
  kPrint,
  kPrintf,
  kPrintln,
  kSlice,
  kUrlquery,
};

struct BuiltinInfo {
  std::string_view name;
  Builtin id;
  size_t fixed;   // Parameters before the variadic ones, or all of them.
  bool variadic;
};

constexpr BuiltinInfo kBuiltins[] = {
    {"and", Builtin::kAnd, 1, true},          {"call", Builtin::kCall, 1, true},
    {"eq", Builtin::kEq, 1, true},            {"ge", Builtin::kGe, 2, false},
    {"gt", Builtin::kGt, 2, false},           {"html", Builtin::kHtml, 0, true},
    {"index", Builtin::kIndex, 1, true},      {"js", Builtin::kJs, 0, true},
    {"le", Builtin::kLe, 2, false},           {"len", Builtin::kLen, 1, false},
    {"lt", Builtin::kLt, 2, false},           {"ne", Builtin::kNe, 2, false},
    {"not", Builtin::kNot, 1, false},         {"or", Builtin::kOr, 1, true},
    {"print", Builtin::kPrint, 0, true},      {"printf", Builtin::kPrintf, 1, true},
    {"println", Builtin::kPrintln, 0, true},  {"slice", Builtin::kSlice, 1, true},
    {"urlquery", Builtin::kUrlquery, 0, true},
};

const BuiltinInfo* FindBuiltin(std::string_view name) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

bool IsHexInt(std::string_view s) {
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
         s.find_first_of("pP") == std::string_view::npos;
}

base::Status Ok() { return base::Status(); }

using Args = std::span<const NodePtr>;

class Executor {
 public:
  Executor(const TemplateSet& set, const Writer& writer, const ExecuteOptions& options)
      : set_(set), writer_(writer), options_(options) {}

  base::Status Run(const Tree& tree, const Value& data);

 private:
  struct Variable {
    std::string_view name;
    Value value;
  };

  enum class FrameKind { kList, kRange, kTemplate };

  // A list being walked, with what to do when it ends.
  struct Frame {
    FrameKind kind = FrameKind::kList;
    const ListNode* list = nullptr;
    size_t index = 0;
    Value dot;
    size_t var_mark = 0;  // Variables to keep when the frame ends.
    // kRange: the loop, its iteration count and the next iteration.
    const BranchNode* range = nullptr;
    int64_t count = 0;
    int64_t next = 0;
    bool byte_elements = false;
    size_t iter_mark = 0;  // Variables to keep at the end of each iteration.
    // kTemplate: the invoking template, restored at the end.
    const Tree* caller_tree = nullptr;
    size_t caller_var_base = 0;
  };

  base::Status Errorf(std::string_view message) const;
  base::Status Step();
  const Value& CurrentDot() const { return frames_.back().dot; }
  void PushList(const ListNode* list, Value dot, size_t var_mark);

  base::Status Visit(const Node* node);
  base::Status EndFrame();
  base::Status WalkBranch(const BranchNode* node);
  base::Status WalkRange(const BranchNode* node);
  base::Status WalkTemplate(const TemplateNode* node);
  base::Status WalkLoopControl(const Node* node);
  base::Status SetIterationVars(Frame* frame);
  void Print(const Value& value);

  base::Status VarValue(std::string_view name, Value* out);
  base::Status SetVar(std::string_view name, const Value& value);

  base::Status EvalPipeline(const Value& dot, const PipeNode* pipe, Value* out);
  base::Status EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final,
                           Value* out);
  base::Status NotAFunction(Args args, const Value* final);
  base::Status EvalFieldChain(const Value& receiver, std::span<const std::string> ident,
                              const Value* final, Value* out);
  base::Status EvalVariable(const Value& dot, const VariableNode* node, Args args,
                            const Value* final, Value* out);
  base::Status EvalChain(const Value& dot, const ChainNode* node, Args args, const Value* final,
                         Value* out);
  base::Status EvalFunction(const Value& dot, const IdentifierNode* node, const Node* cmd,
                            Args args, const Value* final, Value* out);
  base::Status CallBuiltin(const BuiltinInfo& info, const Value& dot, const Node* cmd, Args args,
                           const Value* final, Value* out);
  [[gnu::noinline]] base::Status ApplyBuiltin(const BuiltinInfo& info, const Node* cmd, Args args,
                                              std::span<const Value> argv, Value* out);
  base::Status EvalArg(const Value& dot, const Node* node, Value* out);
  base::Status EvalStringArg(const Value& dot, const Node* node, Value* out);
  base::Status IdealConstant(const NumberNode* node, Value* out);

  const TemplateSet& set_;
  const Writer& writer_;
  const ExecuteOptions& options_;
  std::vector<Variable> vars_;
  std::vector<Frame> frames_;
  std::vector<Value> arg_stack_;
  const Node* at_ = nullptr;
  const Tree* tree_ = nullptr;
  size_t var_base_ = 0;
  int depth_ = 0;
  int steps_ = 0;
  std::string scratch_;
};

base::Status Executor::Errorf(std::string_view message) const {
  std::string text = "template: ";
  if (at_ == nullptr) {
    text.append(tree_->name);
    text.append(": ");
    text.append(message);
    return base::Status::Error(std::move(text));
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
  text.append(std::to_string(at_->pos.line));
  text.push_back(':');
  text.append(std::to_string(at_->pos.col));
  text.append(": executing ");
  AppendQuoted(&text, tree_->name);
  text.append(" at <");
  text.append(context);
  text.append(">: ");
  text.append(message);
  return base::Status::Error(std::move(text));
}

base::Status Executor::Step() {
  if (!options_.yield) return Ok();
  if (++steps_ < options_.yield_interval) return Ok();
  steps_ = 0;
  return options_.yield();
}

void Executor::PushList(const ListNode* list, Value dot, size_t var_mark) {
  Frame frame;
  frame.list = list;
  frame.dot = std::move(dot);
  frame.var_mark = var_mark;
  frames_.push_back(std::move(frame));
}

base::Status Executor::Run(const Tree& tree, const Value& data) {
  tree_ = &tree;
  if (tree.root == nullptr) {
    return Errorf(Quote(tree.name) + " is an incomplete or empty template");
  }
  vars_.push_back(Variable{"$", data});
  PushList(tree.root.get(), data, 0);
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    if (frame.index >= frame.list->nodes.size()) {
      base::Status status = EndFrame();
      if (!status.Ok()) return status;
      continue;
    }
    const Node* node = frame.list->nodes[frame.index++].get();
    base::Status status = Step();
    if (!status.Ok()) return status;
    status = Visit(node);
    if (!status.Ok()) return status;
  }
  return Ok();
}

base::Status Executor::Visit(const Node* node) {
  at_ = node;
  switch (node->type) {
    case NodeType::kText:
      writer_(static_cast<const TextNode*>(node)->text);
      return Ok();
    case NodeType::kComment:
      return Ok();
    case NodeType::kAction: {
      const PipeNode* pipe = static_cast<const ActionNode*>(node)->pipe.get();
      Value value;
      base::Status status = EvalPipeline(CurrentDot(), pipe, &value);
      if (!status.Ok()) return status;
      if (pipe->decl.empty()) {
        at_ = node;
        Print(value);
      }
      return Ok();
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
      PushList(static_cast<const ListNode*>(node), CurrentDot(), vars_.size());
      return Ok();
    default:
      return Errorf("unknown node: " + node->String());
  }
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
    default:
      scratch_.clear();
      AppendValue(&scratch_, value);
      writer_(scratch_);
      return;
  }
}

base::Status Executor::EndFrame() {
  Frame& frame = frames_.back();
  switch (frame.kind) {
    case FrameKind::kList:
      vars_.resize(frame.var_mark);
      frames_.pop_back();
      return Ok();
    case FrameKind::kRange: {
      vars_.resize(frame.iter_mark);
      if (++frame.next < frame.count) {
        frame.index = 0;
        base::Status status = Step();
        if (!status.Ok()) return status;
        return SetIterationVars(&frame);
      }
      vars_.resize(frame.var_mark);
      frames_.pop_back();
      return Ok();
    }
    case FrameKind::kTemplate:
      vars_.resize(frame.var_mark);
      tree_ = frame.caller_tree;
      var_base_ = frame.caller_var_base;
      --depth_;
      frames_.pop_back();
      return Ok();
  }
  return Ok();
}

base::Status Executor::WalkBranch(const BranchNode* node) {
  size_t mark = vars_.size();
  Value value;
  base::Status status = EvalPipeline(CurrentDot(), node->pipe.get(), &value);
  if (!status.Ok()) return status;
  if (value.Truth()) {
    if (node->type == NodeType::kWith) {
      PushList(node->list.get(), std::move(value), mark);
    } else {
      PushList(node->list.get(), CurrentDot(), mark);
    }
  } else if (node->else_list) {
    PushList(node->else_list.get(), CurrentDot(), mark);
  } else {
    vars_.resize(mark);
  }
  return Ok();
}

base::Status Executor::SetIterationVars(Frame* frame) {
  Value elem = frame->byte_elements ? Value::Uint8(static_cast<uint8_t>(frame->next))
                                    : Value::Int(frame->next);
  const PipeNode* pipe = frame->range->pipe.get();
  size_t decls = pipe->decl.size();
  if (decls > 0) {
    if (pipe->is_assign) {
      base::Status status = SetVar(pipe->decl[0]->ident[0], elem);
      if (!status.Ok()) return status;
    } else {
      vars_[vars_.size() - 1].value = elem;
    }
  }
  if (decls > 1) {
    // The index comes first, the element second; for an integer both are the same number.
    if (pipe->is_assign) {
      base::Status status = SetVar(pipe->decl[1]->ident[0], elem);
      if (!status.Ok()) return status;
    } else {
      vars_[vars_.size() - 2].value = elem;
    }
  }
  frame->dot = std::move(elem);
  return Ok();
}

base::Status Executor::WalkRange(const BranchNode* node) {
  size_t mark = vars_.size();
  Value value;
  base::Status status = EvalPipeline(CurrentDot(), node->pipe.get(), &value);
  if (!status.Ok()) return status;
  switch (value.kind()) {
    case Value::Kind::kInt:
    case Value::Kind::kUint8:
      if (value.AsInt() > 0) {
        Frame frame;
        frame.kind = FrameKind::kRange;
        frame.list = node->list.get();
        frame.var_mark = mark;
        frame.range = node;
        frame.count = value.AsInt();
        frame.byte_elements = value.kind() == Value::Kind::kUint8;
        frame.iter_mark = vars_.size();
        frames_.push_back(std::move(frame));
        return SetIterationVars(&frames_.back());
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
    PushList(node->else_list.get(), CurrentDot(), mark);
  } else {
    vars_.resize(mark);
  }
  return Ok();
}

base::Status Executor::WalkLoopControl(const Node* node) {
  while (!frames_.empty() && frames_.back().kind == FrameKind::kList) {
    vars_.resize(frames_.back().var_mark);
    frames_.pop_back();
  }
  if (frames_.empty() || frames_.back().kind != FrameKind::kRange) {
    return Errorf(node->String() + " outside {{range}}");
  }
  if (node->type == NodeType::kBreak) {
    vars_.resize(frames_.back().var_mark);
    frames_.pop_back();
    return Ok();
  }
  frames_.back().index = frames_.back().list->nodes.size();
  return EndFrame();
}

base::Status Executor::WalkTemplate(const TemplateNode* node) {
  const Tree* tree = set_.Find(node->name);
  if (tree == nullptr || tree->root == nullptr) {
    return Errorf("template " + Quote(node->name) + " not defined");
  }
  if (depth_ == kMaxTemplateDepth) {
    return Errorf("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
  }
  Value dot;
  base::Status status = EvalPipeline(CurrentDot(), node->pipe.get(), &dot);
  if (!status.Ok()) return status;
  Frame frame;
  frame.kind = FrameKind::kTemplate;
  frame.list = tree->root.get();
  frame.var_mark = vars_.size();
  frame.caller_tree = tree_;
  frame.caller_var_base = var_base_;
  var_base_ = vars_.size();
  vars_.push_back(Variable{"$", dot});
  frame.dot = std::move(dot);
  frames_.push_back(std::move(frame));
  tree_ = tree;
  ++depth_;
  return Ok();
}

base::Status Executor::VarValue(std::string_view name, Value* out) {
  for (size_t i = vars_.size(); i > var_base_; --i) {
    if (vars_[i - 1].name == name) {
      *out = vars_[i - 1].value;
      return Ok();
    }
  }
  return Errorf("undefined variable: " + std::string(name));
}

base::Status Executor::SetVar(std::string_view name, const Value& value) {
  for (size_t i = vars_.size(); i > var_base_; --i) {
    if (vars_[i - 1].name == name) {
      vars_[i - 1].value = value;
      return Ok();
    }
  }
  return Errorf("undefined variable: " + std::string(name));
}

base::Status Executor::EvalPipeline(const Value& dot, const PipeNode* pipe, Value* out) {
  if (pipe == nullptr) {
    *out = Value();
    return Ok();
  }
  at_ = pipe;
  Value value;
  bool have_value = false;
  for (const auto& cmd : pipe->cmds) {
    Value result;
    base::Status status = EvalCommand(dot, cmd.get(), have_value ? &value : nullptr, &result);
    if (!status.Ok()) return status;
    value = std::move(result);
    have_value = true;
  }
  for (const auto& variable : pipe->decl) {
    if (pipe->is_assign) {
      base::Status status = SetVar(variable->ident[0], value);
      if (!status.Ok()) return status;
    } else {
      vars_.push_back(Variable{variable->ident[0], value});
    }
  }
  *out = std::move(value);
  return Ok();
}

base::Status Executor::EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final,
                                   Value* out) {
  const Node* first = cmd->args[0].get();
  switch (first->type) {
    case NodeType::kField:
      at_ = first;
      return EvalFieldChain(dot, static_cast<const FieldNode*>(first)->ident, final, out);
    case NodeType::kChain:
      return EvalChain(dot, static_cast<const ChainNode*>(first), cmd->args, final, out);
    case NodeType::kIdentifier:
      return EvalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, cmd->args, final,
                          out);
    case NodeType::kPipe: {
      base::Status status = NotAFunction(cmd->args, final);
      if (!status.Ok()) return status;
      return EvalPipeline(dot, static_cast<const PipeNode*>(first), out);
    }
    case NodeType::kVariable:
      return EvalVariable(dot, static_cast<const VariableNode*>(first), cmd->args, final, out);
    default:
      break;
  }
  at_ = first;
  base::Status status = NotAFunction(cmd->args, final);
  if (!status.Ok()) return status;
  switch (first->type) {
    case NodeType::kBool:
      *out = Value::Bool(static_cast<const BoolNode*>(first)->value);
      return Ok();
    case NodeType::kDot:
      *out = dot;
      return Ok();
    case NodeType::kNil:
      return Errorf("nil is not a command");
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(first), out);
    case NodeType::kString:
      *out = Value::String(static_cast<const StringNode*>(first)->text);
      return Ok();
    default:
      return Errorf("can't evaluate command " + Quote(first->String()));
  }
}

base::Status Executor::NotAFunction(Args args, const Value* final) {
  if (args.size() > 1 || final != nullptr) {
    return Errorf("can't give argument to non-function " + args[0]->String());
  }
  return Ok();
}

// Fields exist on no value here: on absent (or nil) they yield absent, on anything else they fail.
base::Status Executor::EvalFieldChain(const Value& receiver, std::span<const std::string> ident,
                                      const Value* final, Value* out) {
  (void)final;
  if (receiver.IsNothing()) {
    *out = Value();
    return Ok();
  }
  return Errorf("can't evaluate field " + ident[0] + " in type " +
                std::string(receiver.TypeName()));
}

base::Status Executor::EvalVariable(const Value& dot, const VariableNode* node, Args args,
                                    const Value* final, Value* out) {
  (void)dot;
  at_ = node;
  Value value;
  base::Status status = VarValue(node->ident[0], &value);
  if (!status.Ok()) return status;
  if (node->ident.size() == 1) {
    status = NotAFunction(args, final);
    if (!status.Ok()) return status;
    *out = std::move(value);
    return Ok();
  }
  return EvalFieldChain(value, std::span<const std::string>(node->ident).subspan(1), final, out);
}

base::Status Executor::EvalChain(const Value& dot, const ChainNode* node, Args args,
                                 const Value* final, Value* out) {
  (void)args;
  at_ = node;
  if (node->node->type == NodeType::kNil) {
    return Errorf("indirection through explicit nil in " + node->String());
  }
  Value value;
  base::Status status = EvalArg(dot, node->node.get(), &value);
  if (!status.Ok()) return status;
  at_ = node;
  return EvalFieldChain(value, node->field, final, out);
}

base::Status Executor::EvalFunction(const Value& dot, const IdentifierNode* node, const Node* cmd,
                                    Args args, const Value* final, Value* out) {
  at_ = node;
  Args call_args = args.empty() ? args : args.subspan(1);
  if (const BuiltinInfo* info = FindBuiltin(node->ident)) {
    return CallBuiltin(*info, dot, cmd, call_args, final, out);
  }
  const Function* function = nullptr;
  if (options_.functions != nullptr) {
    auto it = options_.functions->find(node->ident);
    if (it != options_.functions->end()) function = &it->second;
  }
  if (function == nullptr) return Errorf(Quote(node->ident) + " is not a defined function");
  std::vector<Value> argv;
  argv.reserve(call_args.size() + 1);
  for (const NodePtr& arg : call_args) {
    Value value;
    base::Status status = EvalArg(dot, arg.get(), &value);
    if (!status.Ok()) return status;
    argv.push_back(std::move(value));
  }
  if (final != nullptr) argv.push_back(*final);
  base::Result<Value> result = (*function)(argv);
  if (!result.Ok()) {
    at_ = cmd;
    return Errorf("error calling " + node->ident + ": " + result.Error().Message());
  }
  *out = std::move(*result);
  return Ok();
}

base::Status Executor::CallBuiltin(const BuiltinInfo& info, const Value& dot, const Node* cmd,
                                   Args args, const Value* final, Value* out) {
  size_t num_in = args.size() + (final != nullptr ? 1 : 0);
  if (info.variadic) {
    if (num_in < info.fixed) {
      return Errorf("wrong number of args for " + std::string(info.name) + ": want at least " +
                    std::to_string(info.fixed) + " got " + std::to_string(args.size()));
    }
  } else if (num_in != info.fixed) {
    return Errorf("wrong number of args for " + std::string(info.name) + ": want " + std::to_string(info.fixed) +
                  " got " + std::to_string(num_in));
  }

  if (info.id == Builtin::kAnd || info.id == Builtin::kOr) {
    // The first falsy (and) or truthy (or) operand, else the last; the rest stay unevaluated.
    bool stop_on = info.id == Builtin::kOr;
    Value value;
    for (const NodePtr& arg : args) {
      base::Status status = EvalArg(dot, arg.get(), &value);
      if (!status.Ok()) return status;
      if (value.Truth() == stop_on) {
        *out = std::move(value);
        return Ok();
      }
    }
    if (final != nullptr) value = *final;
    *out = std::move(value);
    return Ok();
  }

  // Arguments live on a heap stack shared by nested calls, so that deep expressions stay light
  // on the machine stack.
  size_t base = arg_stack_.size();
  for (size_t i = 0; i < args.size(); ++i) {
    Value value;
    base::Status status = info.id == Builtin::kPrintf && i == 0
                              ? EvalStringArg(dot, args[i].get(), &value)
                              : EvalArg(dot, args[i].get(), &value);
    if (!status.Ok()) return status;
    arg_stack_.push_back(std::move(value));
  }
  if (final != nullptr) {
    if (info.id == Builtin::kPrintf && args.empty()) {
      if (final->IsNothing()) return Errorf("invalid value; expected string");
      if (final->kind() != Value::Kind::kString) {
        return Errorf("wrong type for value; expected string; got " +
                      std::string(final->TypeName()));
      }
    }
    arg_stack_.push_back(*final);
  }
  base::Status status =
      ApplyBuiltin(info, cmd, args, std::span<const Value>(arg_stack_).subspan(base), out);
  arg_stack_.resize(base);
  return status;
}

base::Status Executor::ApplyBuiltin(const BuiltinInfo& info, const Node* cmd, Args args,
                                    std::span<const Value> argv, Value* out) {
  std::string_view name = info.name;
  auto fail = [&](const base::Status& error) {
    at_ = cmd;
    return Errorf("error calling " + std::string(name) + ": " + error.Message());
  };
  auto bool_result = [&](const base::Result<bool>& result, bool negate) {
    if (!result.Ok()) return fail(result.Error());
    *out = Value::Bool(result.Value() != negate);
    return Ok();
  };
  auto value_result = [&](base::Result<Value> result) {
    if (!result.Ok()) return fail(result.Error());
    *out = std::move(*result);
    return Ok();
  };
  std::span<const Value> rest = argv.subspan(argv.empty() ? 0 : 1);
  switch (info.id) {
    case Builtin::kCall: {
      std::string callee;
      if (!args.empty()) {
        callee = args[0]->String();
      } else {
        AppendValue(&callee, argv[0]);
      }
      if (argv[0].IsNothing()) return fail(base::Status::Error("call of nil"));
      return fail(base::Status::Error("non-function " + callee + " of type " +
                                      std::string(argv[0].TypeName())));
    }
    case Builtin::kEq:
      return bool_result(Equal(argv[0], rest), false);
    case Builtin::kNe:
      return bool_result(Equal(argv[0], rest), true);
    case Builtin::kLt:
      return bool_result(Less(argv[0], argv[1]), false);
    case Builtin::kLe:
      return bool_result(LessOrEqual(argv[0], argv[1]), false);
    case Builtin::kGt:
      return bool_result(LessOrEqual(argv[0], argv[1]), true);
    case Builtin::kGe:
      return bool_result(Less(argv[0], argv[1]), true);
    case Builtin::kNot:
      *out = Value::Bool(!argv[0].Truth());
      return Ok();
    case Builtin::kIndex:
      return value_result(Index(argv[0], rest));
    case Builtin::kSlice:
      return value_result(Slice(argv[0], rest));
    case Builtin::kLen:
      return value_result(Length(argv[0]));
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: {
      std::string text = EscaperArgumentText(argv);
      std::string escaped;
      escaped.reserve(text.size() + 8);
      if (info.id == Builtin::kHtml) {
        AppendHtmlEscaped(&escaped, text);
      } else if (info.id == Builtin::kJs) {
        AppendJsEscaped(&escaped, text);
      } else {
        AppendQueryEscaped(&escaped, text);
      }
      *out = Value::String(std::move(escaped));
      return Ok();
    }
    case Builtin::kPrint: {
      std::string text;
      AppendSprint(&text, argv);
      *out = Value::String(std::move(text));
      return Ok();
    }
    case Builtin::kPrintln: {
      std::string text;
      AppendSprintln(&text, argv);
      *out = Value::String(std::move(text));
      return Ok();
    }
    case Builtin::kPrintf: {
      std::string text;
      AppendSprintf(&text, argv[0].AsString(), rest);
      *out = Value::String(std::move(text));
      return Ok();
    }
    case Builtin::kAnd:
    case Builtin::kOr:
      break;
  }
  return Ok();
}

base::Status Executor::EvalArg(const Value& dot, const Node* node, Value* out) {
  at_ = node;
  switch (node->type) {
    case NodeType::kDot:
      *out = dot;
      return Ok();
    case NodeType::kNil:
      *out = Value::Nil();
      return Ok();
    case NodeType::kField:
      return EvalFieldChain(dot, static_cast<const FieldNode*>(node)->ident, nullptr, out);
    case NodeType::kVariable:
      return EvalVariable(dot, static_cast<const VariableNode*>(node), {}, nullptr, out);
    case NodeType::kPipe:
      return EvalPipeline(dot, static_cast<const PipeNode*>(node), out);
    case NodeType::kIdentifier:
      return EvalFunction(dot, static_cast<const IdentifierNode*>(node), node, {}, nullptr, out);
    case NodeType::kChain:
      return EvalChain(dot, static_cast<const ChainNode*>(node), {}, nullptr, out);
    case NodeType::kBool:
      *out = Value::Bool(static_cast<const BoolNode*>(node)->value);
      return Ok();
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(node), out);
    case NodeType::kString:
      *out = Value::String(static_cast<const StringNode*>(node)->text);
      return Ok();
    default:
      return Errorf("can't handle " + node->String() + " as an argument");
  }
}

// An argument that must be a string: printf's format.
base::Status Executor::EvalStringArg(const Value& dot, const Node* node, Value* out) {
  at_ = node;
  switch (node->type) {
    case NodeType::kString:
      *out = Value::String(static_cast<const StringNode*>(node)->text);
      return Ok();
    case NodeType::kNil:
      return Errorf("cannot assign nil to string");
    case NodeType::kBool:
    case NodeType::kNumber:
      return Errorf("expected string; found " + node->String());
    default:
      break;
  }
  base::Status status = EvalArg(dot, node, out);
  if (!status.Ok()) return status;
  if (out->IsNothing()) return Errorf("invalid value; expected string");
  if (out->kind() != Value::Kind::kString) {
    return Errorf("wrong type for value; expected string; got " + std::string(out->TypeName()));
  }
  return Ok();
}

// Untyped constants: complex when imaginary, float when written with a point or an exponent
// (hex integers and characters excepted), int otherwise.
base::Status Executor::IdealConstant(const NumberNode* node, Value* out) {
  at_ = node;
  if (node->is_complex) {
    *out = Value::Complex(node->complex_value);
    return Ok();
  }
  if (node->is_float && !IsHexInt(node->text) && !(node->text.size() > 0 && node->text[0] == '\'') &&
      node->text.find_first_of(".eEpP") != std::string::npos) {
    *out = Value::Float(node->float_value);
    return Ok();
  }
  if (node->is_int) {
    *out = Value::Int(node->int_value);
    return Ok();
  }
  if (node->is_uint) return Errorf(node->text + " overflows int");
  *out = Value();
  return Ok();
}

}  // namespace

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
