#include "templating/ast.h"

#include <utility>

#include "templating/format.h"

namespace templating {
namespace {

std::unique_ptr<ListNode> CloneOptionalList(const std::unique_ptr<ListNode>& list) {
  return list ? list->CloneList() : nullptr;
}

std::unique_ptr<PipeNode> CloneOptionalPipe(const std::unique_ptr<PipeNode>& pipe) {
  return pipe ? pipe->ClonePipe() : nullptr;
}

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

}  // namespace

std::string Node::String() const {
  std::string out;
  WriteTo(&out);
  return out;
}

std::unique_ptr<Node> ListNode::Clone() const { return CloneList(); }

std::unique_ptr<ListNode> ListNode::CloneList() const {
  auto copy = std::make_unique<ListNode>(pos);
  copy->nodes.reserve(nodes.size());
  for (const NodePtr& node : nodes) copy->nodes.push_back(node->Clone());
  return copy;
}

void ListNode::WriteTo(std::string* out) const {
  for (const NodePtr& node : nodes) node->WriteTo(out);
}

std::unique_ptr<Node> TextNode::Clone() const { return std::make_unique<TextNode>(pos, text); }
void TextNode::WriteTo(std::string* out) const { out->append(text); }

std::unique_ptr<Node> CommentNode::Clone() const {
  return std::make_unique<CommentNode>(pos, text);
}
void CommentNode::WriteTo(std::string* out) const {
  out->append("{{");
  out->append(text);
  out->append("}}");
}

std::unique_ptr<Node> IdentifierNode::Clone() const {
  return std::make_unique<IdentifierNode>(pos, ident);
}
void IdentifierNode::WriteTo(std::string* out) const { out->append(ident); }

std::unique_ptr<Node> VariableNode::Clone() const { return CloneVariable(); }
std::unique_ptr<VariableNode> VariableNode::CloneVariable() const {
  return std::make_unique<VariableNode>(pos, ident);
}
void VariableNode::WriteTo(std::string* out) const {
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out->push_back('.');
    out->append(ident[i]);
  }
}

std::unique_ptr<Node> DotNode::Clone() const { return std::make_unique<DotNode>(pos); }
void DotNode::WriteTo(std::string* out) const { out->push_back('.'); }

std::unique_ptr<Node> NilNode::Clone() const { return std::make_unique<NilNode>(pos); }
void NilNode::WriteTo(std::string* out) const { out->append("nil"); }

std::unique_ptr<Node> BoolNode::Clone() const { return std::make_unique<BoolNode>(pos, value); }
void BoolNode::WriteTo(std::string* out) const { out->append(value ? "true" : "false"); }

std::unique_ptr<Node> NumberNode::Clone() const {
  auto copy = std::make_unique<NumberNode>(pos);
  copy->is_int = is_int;
  copy->is_uint = is_uint;
  copy->is_float = is_float;
  copy->is_complex = is_complex;
  copy->int_value = int_value;
  copy->uint_value = uint_value;
  copy->float_value = float_value;
  copy->complex_value = complex_value;
  copy->text = text;
  return copy;
}
void NumberNode::WriteTo(std::string* out) const { out->append(text); }

std::unique_ptr<Node> StringNode::Clone() const {
  return std::make_unique<StringNode>(pos, quoted, text);
}
void StringNode::WriteTo(std::string* out) const { out->append(quoted); }

std::unique_ptr<Node> FieldNode::Clone() const { return std::make_unique<FieldNode>(pos, ident); }
void FieldNode::WriteTo(std::string* out) const {
  for (const std::string& id : ident) {
    out->push_back('.');
    out->append(id);
  }
}

std::unique_ptr<Node> ChainNode::Clone() const {
  auto copy = std::make_unique<ChainNode>(pos, node->Clone());
  copy->field = field;
  return copy;
}
void ChainNode::WriteTo(std::string* out) const {
  if (node->type == NodeType::kPipe) {
    out->push_back('(');
    node->WriteTo(out);
    out->push_back(')');
  } else {
    node->WriteTo(out);
  }
  for (const std::string& f : field) {
    out->push_back('.');
    out->append(f);
  }
}

std::unique_ptr<Node> CommandNode::Clone() const { return CloneCommand(); }
std::unique_ptr<CommandNode> CommandNode::CloneCommand() const {
  auto copy = std::make_unique<CommandNode>(pos);
  copy->args.reserve(args.size());
  for (const NodePtr& arg : args) copy->args.push_back(arg->Clone());
  return copy;
}
void CommandNode::WriteTo(std::string* out) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out->push_back(' ');
    if (args[i]->type == NodeType::kPipe) {
      out->push_back('(');
      args[i]->WriteTo(out);
      out->push_back(')');
    } else {
      args[i]->WriteTo(out);
    }
  }
}

std::unique_ptr<Node> PipeNode::Clone() const { return ClonePipe(); }
std::unique_ptr<PipeNode> PipeNode::ClonePipe() const {
  auto copy = std::make_unique<PipeNode>(pos);
  copy->is_assign = is_assign;
  for (const auto& v : decl) copy->decl.push_back(v->CloneVariable());
  for (const auto& c : cmds) copy->cmds.push_back(c->CloneCommand());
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

std::unique_ptr<Node> ActionNode::Clone() const {
  return std::make_unique<ActionNode>(pos, pipe->ClonePipe());
}
void ActionNode::WriteTo(std::string* out) const {
  out->append("{{");
  pipe->WriteTo(out);
  out->append("}}");
}

std::unique_ptr<Node> BranchNode::Clone() const {
  auto copy = std::make_unique<BranchNode>(type, pos);
  copy->pipe = CloneOptionalPipe(pipe);
  copy->list = CloneOptionalList(list);
  copy->else_list = CloneOptionalList(else_list);
  return copy;
}
void BranchNode::WriteTo(std::string* out) const { AppendBranch(*this, out); }

std::unique_ptr<Node> LoopControlNode::Clone() const {
  return std::make_unique<LoopControlNode>(type, pos);
}
void LoopControlNode::WriteTo(std::string* out) const {
  out->append(type == NodeType::kBreak ? "{{break}}" : "{{continue}}");
}

std::unique_ptr<Node> TemplateNode::Clone() const {
  auto copy = std::make_unique<TemplateNode>(pos, name);
  copy->pipe = CloneOptionalPipe(pipe);
  return copy;
}
void TemplateNode::WriteTo(std::string* out) const {
  out->append("{{template ");
  AppendQuoted(out, name);
  if (pipe) {
    out->push_back(' ');
    pipe->WriteTo(out);
  }
  out->append("}}");
}

Tree Tree::Clone() const { return CloneAs(name); }

Tree Tree::CloneAs(std::string new_name) const {
  Tree copy;
  copy.name = std::move(new_name);
  copy.parse_name = parse_name;
  copy.root = CloneOptionalList(root);
  return copy;
}

bool IsEmptyTree(const Node* node) {
  if (node == nullptr) return true;
  switch (node->type) {
    case NodeType::kComment:
      return true;
    case NodeType::kList:
      for (const NodePtr& child : static_cast<const ListNode*>(node)->nodes) {
        if (!IsEmptyTree(child.get())) return false;
      }
      return true;
    case NodeType::kText:
      for (char c : static_cast<const TextNode*>(node)->text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
          return false;
        }
      }
      return true;
    default:
      return false;
  }
}

const Tree* TemplateSet::Find(std::string_view name) const {
  auto it = trees.find(name);
  return it == trees.end() ? nullptr : &it->second;
}

Tree* TemplateSet::Find(std::string_view name) {
  auto it = trees.find(name);
  return it == trees.end() ? nullptr : &it->second;
}

void TemplateSet::Add(Tree tree) {
  std::string name = tree.name;
  trees.insert_or_assign(std::move(name), std::move(tree));
}

}  // namespace templating
