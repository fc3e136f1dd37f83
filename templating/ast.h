// templating/ast.h
//
// The parse tree of a template. The parser builds it, the executor walks it, and the HTML escaper
// rewrites it: it appends escaping commands to action pipelines, replaces text nodes and clones
// whole trees under new names for the contexts a template is invoked from. Every node is a plain
// struct with public members; Clone() makes a deep copy and String() prints the node back in
// template syntax (the executor quotes it in error messages). Each node keeps the position of
// the text it came from.
//
// A page is parsed and escaped afresh for every request, so the tree is built for cheap
// construction and disposal: every node, every list of nodes and every string of a set lives in
// the set's Arena and goes when the set goes, all at once. Nodes point to their children with
// plain pointers, their strings are views into the parsed text (which the set keeps a copy of)
// or into the arena, and no node is ever destroyed on its own.
//
// A TemplateSet maps template names to trees; parsing a text adds the templates it defines.
//
// Thread safety: thread-compatible. A tree that no one mutates may be read from many threads.

#ifndef TEMPLATING_AST_H_
#define TEMPLATING_AST_H_

#include <algorithm>
#include <complex>
#include <cstdint>
#include <forward_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "templating/builtins.h"
#include "templating/value.h"

namespace templating {

// The memory of one template set: allocation moves a pointer, and nothing is returned before the
// whole arena goes. What is built in it must need no destructor to release anything but arena
// memory.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  // New<T>(args), with room for `count` elements of type E after it in the same allocation, which
  // `*room` is set to: a node and the elements of its vector are allocated at once.
  template <typename T, typename E, typename... Args>
  T* NewWithRoom(size_t count, E** room, Args&&... args) {
    static_assert(sizeof(T) % alignof(E) == 0 && alignof(E) <= alignof(T));
    char* const memory = static_cast<char*>(Allocate(sizeof(T) + count * sizeof(E), alignof(T)));
    *room = reinterpret_cast<E*>(memory + sizeof(T));
    return new (memory) T(std::forward<Args>(args)...);
  }
  // `bytes` of memory aligned to `alignment`, a power of two no greater than that of
  // std::max_align_t, valid as long as the arena. Inline, as a parse allocates a thousand times.
  // The free part starts at a multiple of kAlignment, all that nodes, vectors and strings need,
  // so that for them taking memory is a comparison and an addition.
  void* Allocate(size_t bytes, size_t alignment) {
    // The end of the memory taken is compared with the end of the block as an address, which
    // spares the subtraction that comparing the sizes would take. Marked likely, as the compiler
    // would otherwise put the taking out of line, behind a jump there and one back.
    const uintptr_t taken_end = reinterpret_cast<uintptr_t>(next_) + RoundUp(bytes);
    if (alignment <= kAlignment && taken_end <= reinterpret_cast<uintptr_t>(end_)) [[likely]] {
      char* const at = next_;
      next_ = reinterpret_cast<char*>(taken_end);
      return at;
    }
    return AllocateFallback(bytes, alignment);
  }
  // A copy of `text` that lives as long as the arena.
  std::string_view Copy(std::string_view text);
  // Gives back all but the first `kept` bytes of `memory`, the last allocation, for the next ones
  // to take: a string allocated at the longest it could be keeps only what it holds.
  void ShortenLast(void* memory, size_t kept) {
    next_ = static_cast<char*>(memory) + RoundUp(kept);
  }

 private:
  // The home page's set as the home handler builds it (tree and escaped copies, 57 KiB; its text
  // stays in the string it was read into) fits in the first block.
  static constexpr size_t kFirstBlockBytes = 64 * 1024;

  static constexpr size_t kAlignment = 8;

  // `bytes` rounded up to a multiple of kAlignment.
  static constexpr size_t RoundUp(size_t bytes) {
    return (bytes + kAlignment - 1) & ~(kAlignment - 1);
  }
  // Allocate's way for an alignment above kAlignment or a request the free part cannot hold:
  // aligns the free part further, or moves on to a new block.
  [[gnu::noinline]] void* AllocateFallback(size_t bytes, size_t alignment);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // The free part of the last block, up to end_; a multiple of kAlignment.
  char* end_ = nullptr;
};

// The vectors of the nodes. Their memory is in their set's arena, never freed on its own: it goes
// with the arena. The parser makes most at their exact size in the allocation of their node
// (Arena::NewWithRoom), and the escaper grows some. The elements are trivially copyable, so that
// none needs constructing or destroying, and number far fewer than 2^32, as a template's text
// does. A copy keeps to the arena of the original.
template <typename T>
class ArenaVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit ArenaVector(Arena* arena) : arena_(arena) {}
  ArenaVector(const ArenaVector& other) : arena_(other.arena_) {
    assign(other.begin(), other.end());
  }
  ArenaVector& operator=(const ArenaVector&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  Arena* arena() const { return arena_; }

  // Takes `memory`, room of the arena for `capacity` elements of which the first `size` are set,
  // as its own instead of allocating (see Arena::NewWithRoom). The vector must have no memory yet.
  // Called right after the vector's construction, before the elements are stored, it lets the
  // compiler drop the constructor's stores of the fields it sets.
  void UseMemory(T* memory, size_t size, size_t capacity) {
    data_ = memory;
    size_ = static_cast<uint32_t>(size);
    capacity_ = static_cast<uint32_t>(capacity);
  }
  // Makes room for `capacity` elements in all, allocating exactly that many if there is less.
  void reserve(size_t capacity) {
    if (capacity > capacity_) Reallocate(capacity);
  }
  void push_back(const T& value) {
    if (size_ == capacity_) Reallocate(capacity_ == 0 ? 1 : 2 * size_t{capacity_});
    data_[size_++] = value;
  }
  // Replaces the elements with `count` copies of `value`.
  void assign(size_t count, const T& value) {
    if (count > capacity_) Allocate(count);
    std::fill_n(data_, count, value);
    size_ = static_cast<uint32_t>(count);
  }
  // Replaces the elements with those of [first, last), which must not be this vector's.
  template <typename Iterator>
  void assign(Iterator first, Iterator last) {
    const size_t count = static_cast<size_t>(std::distance(first, last));
    if (count > capacity_) Allocate(count);
    std::copy(first, last, data_);
    size_ = static_cast<uint32_t>(count);
  }
  // Inserts the elements of [first, last), which must not be this vector's, before `at`.
  template <typename Iterator>
  void insert(const T* at, Iterator first, Iterator last) {
    const size_t index = static_cast<size_t>(at - data_);
    const size_t count = static_cast<size_t>(std::distance(first, last));
    reserve(size_ + count);
    std::copy_backward(data_ + index, data_ + size_, data_ + size_ + count);
    std::copy(first, last, data_ + index);
    size_ += static_cast<uint32_t>(count);
  }
  void swap(ArenaVector& other) {
    std::swap(arena_, other.arena_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // Memory for exactly `capacity` elements, in place of the present memory and its elements.
  void Allocate(size_t capacity) {
    data_ = static_cast<T*>(arena_->Allocate(capacity * sizeof(T), alignof(T)));
    capacity_ = static_cast<uint32_t>(capacity);
  }
  // Memory for exactly `capacity` elements, no fewer than there are, with the elements moved there.
  void Reallocate(size_t capacity) {
    T* const old = data_;
    Allocate(capacity);
    std::copy(old, old + size_, data_);
  }

  Arena* arena_;
  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// Where a node starts in its source text, as a byte offset. Only error messages need its line
// and column, which LineAt and ColumnAt count from the text when asked.
struct Pos {
  int32_t offset = 0;
};

// The line of byte `offset` of `text`, counted from 1.
int32_t LineAt(std::string_view text, int32_t offset);
// The column of byte `offset` of `text`: the bytes before it on its line.
int32_t ColumnAt(std::string_view text, int32_t offset);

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
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A deep copy of this node and everything below it, in `arena`.
  virtual Node* Clone(Arena* arena) const = 0;
  // Appends the node in template syntax.
  virtual void WriteTo(std::string* out) const = 0;
  std::string String() const;

  NodeType type;
  Pos pos;

 protected:
  // Nodes live in an arena and are never destroyed one by one.
  ~Node() = default;
};

struct ListNode : Node {
  ListNode(Pos p, Arena* arena) : Node(NodeType::kList, p), nodes(arena) {}
  Node* Clone(Arena* arena) const override;
  ListNode* CloneList(Arena* arena) const;
  void WriteTo(std::string* out) const override;

  ArenaVector<Node*> nodes;
};

struct TextNode : Node {
  TextNode(Pos p, std::string_view t) : Node(NodeType::kText, p), text(t) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  std::string_view text;
};

struct CommentNode : Node {
  // `text` is the comment with its "/*" and "*/".
  CommentNode(Pos p, std::string_view t) : Node(NodeType::kComment, p), text(t) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  std::string_view text;
};

struct IdentifierNode : Node {
  IdentifierNode(Pos p, std::string_view name)
      : Node(NodeType::kIdentifier, p), ident(name), builtin(FindBuiltin(name)) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  std::string_view ident;
  // The built-in function of that name, or null for a function of the executor's table.
  const BuiltinInfo* builtin;
};

// $x.A.B has ident {"$x", "A", "B"}; the data value alone is {"$"}.
struct VariableNode : Node {
  VariableNode(Pos p, Arena* arena) : Node(NodeType::kVariable, p), ident(arena) {}
  Node* Clone(Arena* arena) const override;
  VariableNode* CloneVariable(Arena* arena) const;
  void WriteTo(std::string* out) const override;

  ArenaVector<std::string_view> ident;
  // Where the parser found the variable among those in scope, counted from the template's $ at
  // 0, or -1 when not known (a declaration). The first name is then the view the declaration
  // holds, so that the executor can tell the variable at that place is this one by its address.
  int32_t slot = -1;
};

// The name of the variable that holds the data value, as both parser and executor name it. The
// text is one object (an inline array, unlike a string literal, has one address in every file),
// so that the address identifies the name too.
inline constexpr char kDataVariableText[] = "$";
inline constexpr std::string_view kDataVariableName(kDataVariableText, 1);

struct DotNode : Node {
  explicit DotNode(Pos p) : Node(NodeType::kDot, p) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;
};

struct NilNode : Node {
  explicit NilNode(Pos p) : Node(NodeType::kNil, p) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;
};

struct BoolNode : Node {
  BoolNode(Pos p, bool v) : Node(NodeType::kBool, p), value(v) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  bool value;
};

// A numeric constant with every representation that holds its value exactly, as the parser found
// them, and the one of them that the rules for untyped constants pick.
struct NumberNode : Node {
  explicit NumberNode(Pos p) : Node(NodeType::kNumber, p) {}
  // The integer `integer`, written as `written`, that int and uint both hold, as most constants
  // are: it has the float representation too, and int's is its value.
  NumberNode(Pos p, std::string_view written, int64_t integer)
      : Node(NodeType::kNumber, p),
        is_int(true),
        is_uint(true),
        is_float(true),
        int_value(integer),
        uint_value(static_cast<uint64_t>(integer)),
        float_value(static_cast<double>(integer)),
        text(written),
        value(Value::Int(integer)) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
  // With a point or an exponent: then a number that is also an integer is still a float.
  bool written_as_float = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  std::complex<double> complex_value;
  std::string_view text;  // As written in the template.
  // The constant as the executor gives it, chosen once by the parser so that an evaluation only
  // copies it: complex when imaginary, float when written with a point or an exponent (hex
  // integers and characters excepted), int otherwise. Absent when it is none of these, which
  // for an integer means that it overflows int. Never a string, so the node needs no destructor.
  Value value;
};

struct StringNode : Node {
  StringNode(Pos p, std::string_view quoted_text, std::string_view value)
      : Node(NodeType::kString, p), quoted(quoted_text), text(value) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  std::string_view quoted;  // As written, with quotes.
  std::string_view text;    // The value.
};

// .A.B has ident {"A", "B"}.
struct FieldNode : Node {
  FieldNode(Pos p, Arena* arena) : Node(NodeType::kField, p), ident(arena) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  ArenaVector<std::string_view> ident;
};

// A term followed by fields: (pipeline).A.B has node = the pipeline and field {"A", "B"}.
struct ChainNode : Node {
  ChainNode(Pos p, Node* n, Arena* arena) : Node(NodeType::kChain, p), node(n), field(arena) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  Node* node;
  ArenaVector<std::string_view> field;
};

// One stage of a pipeline: args[0] is the function name or the operand, the rest its arguments.
// A parenthesised pipeline appears among the args as a PipeNode.
struct CommandNode : Node {
  CommandNode(Pos p, Arena* arena) : Node(NodeType::kCommand, p), args(arena) {}
  Node* Clone(Arena* arena) const override;
  CommandNode* CloneCommand(Arena* arena) const;
  void WriteTo(std::string* out) const override;

  ArenaVector<Node*> args;
};

// `$a, $b := c1 | c2`: decl {$a, $b}, is_assign false ("=" makes it true), cmds {c1, c2}. The
// value of each command becomes the last argument of the next.
struct PipeNode : Node {
  PipeNode(Pos p, Arena* arena) : Node(NodeType::kPipe, p), decl(arena), cmds(arena) {}
  Node* Clone(Arena* arena) const override;
  PipeNode* ClonePipe(Arena* arena) const;
  void WriteTo(std::string* out) const override;

  bool is_assign = false;
  ArenaVector<VariableNode*> decl;
  ArenaVector<CommandNode*> cmds;
};

struct ActionNode : Node {
  ActionNode(Pos p, PipeNode* pipeline) : Node(NodeType::kAction, p), pipe(pipeline) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  PipeNode* pipe;
};

// if, range and with: the pipeline, the body and the optional else part (null when absent). An
// {{else if}} or {{else with}} chain is an else_list holding one nested BranchNode.
struct BranchNode : Node {
  BranchNode(NodeType t, Pos p) : Node(t, p) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  PipeNode* pipe = nullptr;
  ListNode* list = nullptr;
  ListNode* else_list = nullptr;
};

// {{break}} (type kBreak) or {{continue}} (type kContinue).
struct LoopControlNode : Node {
  LoopControlNode(NodeType t, Pos p) : Node(t, p) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;
};

// {{template "name" pipeline}}; pipe is null when there is no pipeline (dot is then absent).
struct TemplateNode : Node {
  TemplateNode(Pos p, std::string_view template_name)
      : Node(NodeType::kTemplate, p), name(template_name) {}
  Node* Clone(Arena* arena) const override;
  void WriteTo(std::string* out) const override;

  std::string_view name;
  PipeNode* pipe = nullptr;
};

// One named template. parse_name is the name given to the parse that produced it (the file name,
// "index.html"), and text the text that parse read, which the positions of the nodes are offsets
// in: error messages locate nodes by both. The names and the nodes live in the arena of the set
// that holds the tree, and the text as long as the set.
struct Tree {
  std::string_view name;
  std::string_view parse_name;
  std::string_view text;
  ListNode* root = nullptr;

  // The line and the column of `pos`, the position of a node of this tree.
  int32_t Line(Pos pos) const { return LineAt(text, pos.offset); }
  int32_t Column(Pos pos) const { return ColumnAt(text, pos.offset); }

  // A deep copy named `new_name` (a string of `arena`), in `arena`.
  Tree CloneAs(std::string_view new_name, Arena* arena) const;
};

// True when the list holds nothing but white space and comments: such a definition may be
// replaced by another one of the same name.
bool IsEmptyTree(const Node* node);

// Templates by name, and the arena that holds them. Parse adds to it; the escaper may add renamed
// copies.
struct TemplateSet {
  TemplateSet() : arena(std::make_unique<Arena>()) {}

  std::unique_ptr<Arena> arena;
  // Parsed texts the set took over rather than copied into the arena; elements never move.
  std::forward_list<std::string> kept_texts;
  std::map<std::string_view, Tree, std::less<>> trees;

  const Tree* Find(std::string_view name) const;
  Tree* Find(std::string_view name);
  // Adds or replaces the template named tree.name.
  void Add(Tree tree);
};

}  // namespace templating

#endif  // TEMPLATING_AST_H_
