/*
 * Copies and prints the parse trees of templates, hands out the arena memory they are built in,
 * and finds trees by name. Copying and printing both recurse through the virtual Clone and WriteTo
 * of the children. A copy gets new nodes and new vectors from the arena passed in but keeps
 * viewing the same characters, so the text and the arena behind the original's strings must
 * outlive it. Printing appends to one string handed down the tree.
 */
#include "templating/ast.h"

#include <algorithm>
#include <cstring>

#include "templating/format.h"

namespace templating {
namespace {

// Null stays null, so a branch without an else part remains distinct from one whose else part is
// an empty list; the latter prints "{{else}}".
ListNode* CloneOptionalList(const ListNode* list, Arena* arena) {
  return list != nullptr ? list->CloneList(arena) : nullptr;
}

PipeNode* CloneOptionalPipe(const PipeNode* pipe, Arena* arena) {
  return pipe != nullptr ? pipe->ClonePipe(arena) : nullptr;
}

// Needs `pipe` and `list` to be set. An else-if chain prints in its nested form, "{{else}}{{if
// ...}}...{{end}}{{end}}", because the inner branch is an ordinary node of else_list and writes
// its own end.
void AppendBranch(const BranchNode& node, std::string* out) {
  switch (node.type) {
    case NodeType::kIf:
      out->append("{{if ");
      break;
    case NodeType::kRange:
      out->append("{{range ");
      break;
    default:
      out->append("{{with ");
      break;
  }
  node.pipe->WriteTo(out);
  out->append("}}");
  node.list->WriteTo(out);
  if (node.else_list) {
    out->append("{{else}}");
    node.else_list->WriteTo(out);
  }
  out->append("{{end}}");
}

// A template name to look up in a set, ordered as std::string_view orders names, for
// TemplateSet::Find. Most names of a set differ from one another at the first byte: comparing
// that byte here first spares most comparisons the call of memcmp that comparing views makes.
struct NameToFind {
  std::string_view name;
};

// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareNames(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    // The order must be the one the map was built with, and std::string_view compares bytes as
    // unsigned. With a signed char, byte 0xC3 would be negative and sort before 'z' (0x7A), and
    // the search would go down the wrong side of the map.
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  }
  return a.compare(b);
}

// The map's std::less<> compares a key with the name and the name with a key, so find needs both
// overloads. They are found by argument-dependent lookup, as NameToFind lives in the same
// namespace.
bool operator<(std::string_view a, NameToFind b) { return CompareNames(a, b.name) < 0; }
bool operator<(NameToFind a, std::string_view b) { return CompareNames(a.name, b) < 0; }

}  // namespace

int32_t LineAt(std::string_view text, int32_t offset) {
  const std::string_view before = text.substr(0, static_cast<size_t>(offset));
  return 1 + static_cast<int32_t>(std::count(before.begin(), before.end(), '\n'));
}

int32_t ColumnAt(std::string_view text, int32_t offset) {
  const size_t last_newline = text.substr(0, static_cast<size_t>(offset)).rfind('\n');
  // For "ab\ncd" and offset 4 the last newline is at 2, the line starts at 3 and the column is 1.
  // Columns count from 0 and in bytes, so a character of several UTF-8 bytes advances them by as
  // many.
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  return offset - static_cast<int32_t>(line_start);
}

std::string Node::String() const {
  std::string out;
  WriteTo(&out);
  return out;
}

std::string_view Arena::Copy(std::string_view text) {
  // An empty view still points somewhere, as callers may hand its data to memchr.
  if (text.empty()) return std::string_view("", 0);
  char* copy = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

void* Arena::AllocateFallback(size_t bytes, size_t alignment) {
  // Never less than kAlignment, so that the free part stays aligned to it.
  alignment = std::max(alignment, kAlignment);
  const size_t rounded = RoundUp(bytes);
  // Rounds the address up to the next multiple of `alignment`, which must be a power of two for
  // the mask to work: 0x1008 aligned to 16 gives 0x1017 & ~0xF = 0x1010.
  uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + alignment - 1) & ~(alignment - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(end_);
  // Aligning may already have passed the end. That is tested before the subtraction, which is
  // unsigned and would otherwise wrap to a huge amount of room.
  if (next_ == nullptr || at > end || rounded > end - at) {
    // Blocks double in size, and one is never smaller than the request with room to align it.
    size_t block_bytes =
        blocks_.empty() ? kFirstBlockBytes : 2 * static_cast<size_t>(end_ - blocks_.back().get());
    // `end_` is still the end of the last block, so the difference above is that block's full
    // size. After a first block of 65536 bytes, a request for 200000 aligned to 8 gets max(131072,
    // 200008) = 200008 bytes.
    block_bytes = std::max(block_bytes, rounded + alignment);
    // What was left of the previous block is given up, but the block stays owned, so pointers into
    // it remain valid; growth of `blocks_` moves the owners, not the bytes.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_bytes));
    const uintptr_t block = reinterpret_cast<uintptr_t>(blocks_.back().get());
    at = (block + alignment - 1) & ~(alignment - 1);
    end = block + block_bytes;
  }
  // Set only once the block is there: if its allocation throws, the arena is unchanged.
  next_ = reinterpret_cast<char*>(at + rounded);
  end_ = reinterpret_cast<char*>(end);
  return reinterpret_cast<void*>(at);
}

Node* ListNode::Clone(Arena* arena) const { return CloneList(arena); }

ListNode* ListNode::CloneList(Arena* arena) const {
  auto* copy = arena->New<ListNode>(pos, arena);
  // Growing step by step would leave each outgrown array behind in the arena, which frees nothing
  // before it goes.
  copy->nodes.reserve(nodes.size());
  for (const Node* node : nodes) copy->nodes.push_back(node->Clone(arena));
  return copy;
}

void ListNode::WriteTo(std::string* out) const {
  for (const Node* node : nodes) node->WriteTo(out);
}

// Text, comments, names and the strings of constants are views of text that no one changes
// (the parsed text or arena copies), so copies share them.
Node* TextNode::Clone(Arena* arena) const { return arena->New<TextNode>(pos, text); }
void TextNode::WriteTo(std::string* out) const { out->append(text); }

Node* CommentNode::Clone(Arena* arena) const { return arena->New<CommentNode>(pos, text); }
void CommentNode::WriteTo(std::string* out) const {
  out->append("{{");
  out->append(text);
  out->append("}}");
}

// `builtin` is not passed on, because the constructor looks it up again from the name.
Node* IdentifierNode::Clone(Arena* arena) const { return arena->New<IdentifierNode>(pos, ident); }
void IdentifierNode::WriteTo(std::string* out) const { out->append(ident); }

Node* VariableNode::Clone(Arena* arena) const { return CloneVariable(arena); }
VariableNode* VariableNode::CloneVariable(Arena* arena) const {
  auto* copy = arena->New<VariableNode>(pos, arena);
  // Copies the views and not their characters. When `slot` is set, the executor recognises the
  // variable by the address of its first name, so fresh copies of the names would no longer match
  // the declaration.
  copy->ident.assign(ident.begin(), ident.end());
  copy->slot = slot;
  return copy;
}
void VariableNode::WriteTo(std::string* out) const {
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out->push_back('.');
    out->append(ident[i]);
  }
}

Node* DotNode::Clone(Arena* arena) const { return arena->New<DotNode>(pos); }
void DotNode::WriteTo(std::string* out) const { out->push_back('.'); }

Node* NilNode::Clone(Arena* arena) const { return arena->New<NilNode>(pos); }
void NilNode::WriteTo(std::string* out) const { out->append("nil"); }

Node* BoolNode::Clone(Arena* arena) const { return arena->New<BoolNode>(pos, value); }
void BoolNode::WriteTo(std::string* out) const { out->append(value ? "true" : "false"); }

// The constructor used here sets nothing but the position. A field added to NumberNode must be
// copied here too, or clones silently keep its default.
Node* NumberNode::Clone(Arena* arena) const {
  auto* copy = arena->New<NumberNode>(pos);
  copy->is_int = is_int;
  copy->is_uint = is_uint;
  copy->is_float = is_float;
  copy->is_complex = is_complex;
  copy->written_as_float = written_as_float;
  copy->int_value = int_value;
  copy->uint_value = uint_value;
  copy->float_value = float_value;
  copy->complex_value = complex_value;
  copy->text = text;
  copy->value = value;
  return copy;
}
void NumberNode::WriteTo(std::string* out) const { out->append(text); }

Node* StringNode::Clone(Arena* arena) const { return arena->New<StringNode>(pos, quoted, text); }
// Prints the constant as written, so a raw string stays raw; `text`, the value, would lack its
// quotes and escapes.
void StringNode::WriteTo(std::string* out) const { out->append(quoted); }

Node* FieldNode::Clone(Arena* arena) const {
  auto* copy = arena->New<FieldNode>(pos, arena);
  copy->ident.assign(ident.begin(), ident.end());
  return copy;
}
void FieldNode::WriteTo(std::string* out) const {
  for (std::string_view id : ident) {
    out->push_back('.');
    out->append(id);
  }
}

Node* ChainNode::Clone(Arena* arena) const {
  auto* copy = arena->New<ChainNode>(pos, node->Clone(arena), arena);
  copy->field.assign(field.begin(), field.end());
  return copy;
}
void ChainNode::WriteTo(std::string* out) const {
  // A pipeline does not print its own parentheses. Without them (a | b).C would come out as a |
  // b.C, which takes the field from b alone.
  if (node->type == NodeType::kPipe) {
    out->push_back('(');
    node->WriteTo(out);
    out->push_back(')');
  } else {
    node->WriteTo(out);
  }
  for (std::string_view f : field) {
    out->push_back('.');
    out->append(f);
  }
}

Node* CommandNode::Clone(Arena* arena) const { return CloneCommand(arena); }
CommandNode* CommandNode::CloneCommand(Arena* arena) const {
  auto* copy = arena->New<CommandNode>(pos, arena);
  copy->args.reserve(args.size());
  for (const Node* arg : args) copy->args.push_back(arg->Clone(arena));
  return copy;
}
void CommandNode::WriteTo(std::string* out) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out->push_back(' ');
    // Without parentheses the arguments of a nested call would join the outer one: f (g 1) would
    // print as f g 1, giving f two arguments.
    if (args[i]->type == NodeType::kPipe) {
      out->push_back('(');
      args[i]->WriteTo(out);
      out->push_back(')');
    } else {
      args[i]->WriteTo(out);
    }
  }
}

Node* PipeNode::Clone(Arena* arena) const { return ClonePipe(arena); }
PipeNode* PipeNode::ClonePipe(Arena* arena) const {
  auto* copy = arena->New<PipeNode>(pos, arena);
  copy->is_assign = is_assign;
  copy->decl.reserve(decl.size());
  for (const VariableNode* v : decl) copy->decl.push_back(v->CloneVariable(arena));
  copy->cmds.reserve(cmds.size());
  for (const CommandNode* c : cmds) copy->cmds.push_back(c->CloneCommand(arena));
  return copy;
}
void PipeNode::WriteTo(std::string* out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out->append(", ");
      decl[i]->WriteTo(out);
    }
    out->append(is_assign ? " = " : " := ");
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out->append(" | ");
    cmds[i]->WriteTo(out);
  }
}

Node* ActionNode::Clone(Arena* arena) const {
  return arena->New<ActionNode>(pos, pipe->ClonePipe(arena));
}
void ActionNode::WriteTo(std::string* out) const {
  out->append("{{");
  pipe->WriteTo(out);
  out->append("}}");
}

// One struct serves if, range and with, so the type has to be handed on for the copy to print and
// run as the same kind.
Node* BranchNode::Clone(Arena* arena) const {
  auto* copy = arena->New<BranchNode>(type, pos);
  copy->pipe = CloneOptionalPipe(pipe, arena);
  copy->list = CloneOptionalList(list, arena);
  copy->else_list = CloneOptionalList(else_list, arena);
  return copy;
}
void BranchNode::WriteTo(std::string* out) const { AppendBranch(*this, out); }

Node* LoopControlNode::Clone(Arena* arena) const { return arena->New<LoopControlNode>(type, pos); }
void LoopControlNode::WriteTo(std::string* out) const {
  out->append(type == NodeType::kBreak ? "{{break}}" : "{{continue}}");
}

Node* TemplateNode::Clone(Arena* arena) const {
  auto* copy = arena->New<TemplateNode>(pos, name);
  copy->pipe = CloneOptionalPipe(pipe, arena);
  return copy;
}

void TemplateNode::WriteTo(std::string* out) const {
  out->append("{{template ");
  AppendQuoted(out, name);
  if (pipe != nullptr) {
    out->push_back(' ');
    pipe->WriteTo(out);
  }
  out->append("}}");
}

Tree Tree::CloneAs(std::string_view new_name, Arena* arena) const {
  Tree copy;
  copy.name = new_name;
  // The positions in the copied nodes are still offsets into the original text, so the copy keeps
  // that text and parse name, and errors in it point to where the template was written.
  copy.parse_name = parse_name;
  copy.text = text;
  copy.root = CloneOptionalList(root, arena);
  return copy;
}

// A missing tree counts as empty, and a list is empty when all its children are. Any other node
// makes the tree non-empty, even an {{if}} with an empty body.
bool IsEmptyTree(const Node* node) {
  if (node == nullptr) return true;
  switch (node->type) {
    case NodeType::kComment:
      return true;
    case NodeType::kList:
      for (const Node* child : static_cast<const ListNode*>(node)->nodes) {
        if (!IsEmptyTree(child)) return false;
      }
      return true;
    case NodeType::kText:
      for (char c : static_cast<const TextNode*>(node)->text) {
        // Only these six ASCII characters are white space here; the bytes of a non-ASCII blank
        // such as U+00A0 count as content.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
          return false;
        }
      }
      return true;
    default:
      return false;
  }
}

// The pointer stays valid while other templates are added, as a std::map never moves its elements.
// Adding one of the same name assigns to the element in place, so the pointer then shows the new
// tree.
const Tree* TemplateSet::Find(std::string_view name) const {
  auto it = trees.find(NameToFind{name});
  return it == trees.end() ? nullptr : &it->second;
}

Tree* TemplateSet::Find(std::string_view name) {
  auto it = trees.find(NameToFind{name});
  return it == trees.end() ? nullptr : &it->second;
}

// On replacement the map keeps its old key, a view into the name of the tree first added. That
// name must therefore outlive its tree, which holds because names live in the set's arena.
void TemplateSet::Add(Tree tree) { trees.insert_or_assign(tree.name, tree); }

}  // namespace templating
