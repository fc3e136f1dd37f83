// templating/ast.h
//
// The parse tree of a template. The parser builds it, the executor walks it, and the HTML escaper
// rewrites it: it appends escaping commands to action pipelines, replaces text nodes and clones
// whole trees under new names for the contexts a template is invoked from. Every node is a plain
// struct with public members; a node owns its children through std::unique_ptr, Clone() makes a
// deep copy and String() prints the node back in template syntax (the executor quotes it in
// error messages). Each node keeps the position of the text it came from.
//
// A TemplateSet maps template names to trees; parsing a text adds the templates it defines.
//
// Thread safety: thread-compatible. A tree that no one mutates may be read from many threads.

#ifndef TEMPLATING_AST_H_
#define TEMPLATING_AST_H_

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace templating {

// Where a node starts in its source text: byte offset, line counted from 1 and column counted in
// bytes from 0 within that line.
struct Pos {
  int32_t offset = 0;
  int32_t line = 1;
  int32_t col = 0;
};

enum class NodeType {
  kText,        // TextNode: text copied to the output.
  kComment,     // CommentNode: {{/* ... */}}; kept so that the tree round-trips.
  kAction,      // ActionNode: {{pipeline}}.
  kIf,          // BranchNode: {{if}} ... {{else}} ... {{end}}.
  kRange,       // BranchNode: {{range}} ... {{else}} ... {{end}}.
  kWith,        // BranchNode: {{with}} ... {{else}} ... {{end}}.
  kBreak,       // LoopControlNode: {{break}}.
  kContinue,    // LoopControlNode: {{continue}}.
  kTemplate,    // TemplateNode: {{template "name" pipeline}}, also what {{block}} leaves behind.
  kList,        // ListNode: a sequence of the nodes above.
  kPipe,        // PipeNode: declarations and commands joined by "|".
  kCommand,     // CommandNode: a function or operand with its arguments.
  kIdentifier,  // IdentifierNode: the name of a function.
  kVariable,    // VariableNode: $x, $, $x.Field.Chain.
  kDot,         // DotNode: ".".
  kNil,         // NilNode: nil.
  kBool,        // BoolNode: true, false.
  kNumber,      // NumberNode: a numeric or character constant.
  kString,      // StringNode: a quoted or raw string constant.
  kField,       // FieldNode: .Field.Chain.
  kChain,       // ChainNode: (pipeline).Field, or another term followed by fields.
};

struct Node {
  Node(NodeType node_type, Pos node_pos) : type(node_type), pos(node_pos) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A deep copy of this node and everything below it.
  virtual std::unique_ptr<Node> Clone() const = 0;
  // Appends the node in template syntax.
  virtual void WriteTo(std::string* out) const = 0;
  std::string String() const;

  NodeType type;
  Pos pos;
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(Pos p) : Node(NodeType::kList, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<ListNode> CloneList() const;
  void WriteTo(std::string* out) const override;

  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(Pos p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::string text;
};

struct CommentNode : Node {
  // `text` is the comment with its "/*" and "*/".
  CommentNode(Pos p, std::string t) : Node(NodeType::kComment, p), text(std::move(t)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::string text;
};

struct IdentifierNode : Node {
  IdentifierNode(Pos p, std::string name) : Node(NodeType::kIdentifier, p), ident(std::move(name)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::string ident;
};

// $x.A.B has ident {"$x", "A", "B"}; the data value alone is {"$"}.
struct VariableNode : Node {
  VariableNode(Pos p, std::vector<std::string> idents)
      : Node(NodeType::kVariable, p), ident(std::move(idents)) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<VariableNode> CloneVariable() const;
  void WriteTo(std::string* out) const override;

  std::vector<std::string> ident;
};

struct DotNode : Node {
  explicit DotNode(Pos p) : Node(NodeType::kDot, p) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;
};

struct NilNode : Node {
  explicit NilNode(Pos p) : Node(NodeType::kNil, p) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;
};

struct BoolNode : Node {
  BoolNode(Pos p, bool v) : Node(NodeType::kBool, p), value(v) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  bool value;
};

// A numeric constant with every representation that holds its value exactly, as the parser found
// them. The executor picks one by the rules for untyped constants.
struct NumberNode : Node {
  explicit NumberNode(Pos p) : Node(NodeType::kNumber, p) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  std::complex<double> complex_value;
  std::string text;  // As written in the template.
};

struct StringNode : Node {
  StringNode(Pos p, std::string quoted_text, std::string value)
      : Node(NodeType::kString, p), quoted(std::move(quoted_text)), text(std::move(value)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::string quoted;  // As written, with quotes.
  std::string text;    // The value.
};

// .A.B has ident {"A", "B"}.
struct FieldNode : Node {
  FieldNode(Pos p, std::vector<std::string> idents)
      : Node(NodeType::kField, p), ident(std::move(idents)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::vector<std::string> ident;
};

// A term followed by fields: (pipeline).A.B has node = the pipeline and field {"A", "B"}.
struct ChainNode : Node {
  ChainNode(Pos p, NodePtr n) : Node(NodeType::kChain, p), node(std::move(n)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  NodePtr node;
  std::vector<std::string> field;
};

// One stage of a pipeline: args[0] is the function name or the operand, the rest its arguments.
// A parenthesised pipeline appears among the args as a PipeNode.
struct CommandNode : Node {
  explicit CommandNode(Pos p) : Node(NodeType::kCommand, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<CommandNode> CloneCommand() const;
  void WriteTo(std::string* out) const override;

  std::vector<NodePtr> args;
};

// `$a, $b := c1 | c2`: decl {$a, $b}, is_assign false ("=" makes it true), cmds {c1, c2}. The
// value of each command becomes the last argument of the next.
struct PipeNode : Node {
  explicit PipeNode(Pos p) : Node(NodeType::kPipe, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<PipeNode> ClonePipe() const;
  void WriteTo(std::string* out) const override;

  bool is_assign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(Pos p, std::unique_ptr<PipeNode> pipeline)
      : Node(NodeType::kAction, p), pipe(std::move(pipeline)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::unique_ptr<PipeNode> pipe;
};

// if, range and with: the pipeline, the body and the optional else part (null when absent). An
// {{else if}} or {{else with}} chain is an else_list holding one nested BranchNode.
struct BranchNode : Node {
  BranchNode(NodeType t, Pos p) : Node(t, p) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;
};

// {{break}} (type kBreak) or {{continue}} (type kContinue).
struct LoopControlNode : Node {
  LoopControlNode(NodeType t, Pos p) : Node(t, p) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;
};

// {{template "name" pipeline}}; pipe is null when there is no pipeline (dot is then absent).
struct TemplateNode : Node {
  TemplateNode(Pos p, std::string template_name)
      : Node(NodeType::kTemplate, p), name(std::move(template_name)) {}
  std::unique_ptr<Node> Clone() const override;
  void WriteTo(std::string* out) const override;

  std::string name;
  std::unique_ptr<PipeNode> pipe;
};

// One named template. parse_name is the name given to the parse that produced it (the file name,
// "index.html"); error messages locate nodes by it.
struct Tree {
  std::string name;
  std::string parse_name;
  std::unique_ptr<ListNode> root;

  Tree Clone() const;
  Tree CloneAs(std::string new_name) const;
};

// True when the list holds nothing but white space and comments: such a definition may be
// replaced by another one of the same name.
bool IsEmptyTree(const Node* node);

// Templates by name. Parse adds to it; the escaper may add renamed copies.
struct TemplateSet {
  std::map<std::string, Tree, std::less<>> trees;

  const Tree* Find(std::string_view name) const;
  Tree* Find(std::string_view name);
  // Adds or replaces the template named tree.name.
  void Add(Tree tree);
};

}  // namespace templating

#endif  // TEMPLATING_AST_H_
