#include "templating/escaper.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "templating/context.h"
#include "templating/escape_functions.h"
#include "templating/format.h"

namespace templating {
namespace {

// Bytes of text and nodes walked, in all passes together, before escaping gives up. Loops and
// templates invoked from several contexts are walked more than once, and nesting multiplies it.
constexpr int64_t kMaxEscapeWork = int64_t{1} << 26;

// Room that the lists of edits and of findings of one Escape call start with: what a page of
// ordinary size needs (the home page's set edits 50 actions and invokes 9 templates), so that
// they seldom grow rather than grow from one element in many steps.
constexpr size_t kFirstEdits = 64;
constexpr size_t kFirstFindings = 16;
// Slots that Commit's set of the nodes it has edited has on the stack: enough for kFirstEdits
// edits; more edits take a set on the heap.
constexpr size_t kInlineAppliedSlots = 2 * kFirstEdits;

// Inlined, as every command of every action is asked: the comparisons with constants then take
// a few instructions rather than calls of memcmp.
[[gnu::always_inline]] inline bool IsPredefinedEscaper(std::string_view name) {
  return name == "html" || name == "urlquery";
}

// The predefined escaper an escaping function may be replaced by, or "" when there is none.
std::string_view EquivalentPredefined(std::string_view name) {
  if (name == kEscapeHtml || name == kEscapeRcdata || name == kEscapeAttr) return "html";
  if (name == kEscapeUrl || name == kNormalizeUrl) return "urlquery";
  return name;
}

std::string_view CommandName(const CommandNode& cmd) {
  if (cmd.args.empty() || cmd.args[0]->type != NodeType::kIdentifier) return {};
  return static_cast<const IdentifierNode&>(*cmd.args[0]).ident;
}

// A command calling the function `name`, which is a constant string or a string of `arena`.
// Inlined into EnsurePipelineContains, which makes one or two for every action.
[[gnu::always_inline]] inline CommandNode* IdentCommand(std::string_view name, Pos pos,
                                                        Arena* arena) {
  auto* cmd = arena->New<CommandNode>(pos, arena);
  // Allocated for exactly its one argument, rather than grown.
  cmd->args.assign(1, arena->New<IdentifierNode>(pos, name));
  return cmd;
}

// The escaping functions an action gets, in order: at most two for its context and one for the
// quoting of the attribute value it is in, held without an allocation.
class EscaperNames {
 public:
  void Append(std::string_view name) { names_[size_++] = name; }
  std::span<std::string_view> Names() { return {names_.data(), size_}; }

 private:
  std::array<std::string_view, 3> names_;
  size_t size_ = 0;
};

// Appends the escaping functions `escapers` to the pipeline. A predefined escaper that ends the
// pipeline and does the work of one of them stands in for it; {{html .X}} is first split into
// {{_print_args .X | html}} so that the escaper is a command of its own.
void EnsurePipelineContains(PipeNode* pipe, EscaperNames escapers, Arena* arena) {
  const std::span<std::string_view> names = escapers.Names();
  ArenaVector<CommandNode*>& cmds = pipe->cmds;
  if (names.empty() || cmds.empty()) return;
  size_t keep = cmds.size();
  CommandNode& last = *cmds.back();
  // The name is the view of a node's text, which the arena keeps.
  const std::string_view predefined = CommandName(last);
  if (IsPredefinedEscaper(predefined)) {
    if (cmds.size() == 1 && last.args.size() > 1) {
      last.args[0] = arena->New<IdentifierNode>(last.args[0]->pos, kPrintArgs);
      cmds.push_back(IdentCommand(predefined, pipe->pos, arena));
      ++keep;
    }
    bool merged = false;
    for (std::string_view& name : names) {
      if (EquivalentPredefined(name) == predefined) {
        name = predefined;
        merged = true;
      }
    }
    // The predefined escaper is appended again in its place among `names`.
    if (merged) --keep;
  }
  // An action already escaped by an earlier pass keeps its functions once. Only a command that
  // calls an escaping function (all named "_...") or a predefined escaper can match one of
  // `names`: the others are passed over without comparing their names.
  std::array<bool, 3> present{};
  size_t added = names.size();
  for (size_t k = 0; k < keep; ++k) {
    const std::string_view cmd_name = CommandName(*cmds[k]);
    if (cmd_name.empty() || (cmd_name[0] != '_' && !IsPredefinedEscaper(cmd_name))) continue;
    const std::string_view equivalent = EquivalentPredefined(cmd_name);
    for (size_t n = 0; n < names.size(); ++n) {
      if (!present[n] && !IsPredefinedEscaper(names[n]) &&
          EquivalentPredefined(names[n]) == equivalent) {
        present[n] = true;
        --added;
      }
    }
  }
  // The parser makes the list at its exact size, so it cannot take the escapers in place: the
  // list they end is made once at its final size, and the commands kept are copied into it.
  ArenaVector<CommandNode*> escaped(arena);
  escaped.reserve(keep + added);
  escaped.insert(escaped.end(), cmds.begin(), cmds.begin() + static_cast<std::ptrdiff_t>(keep));
  for (size_t n = 0; n < names.size(); ++n) {
    if (!present[n]) escaped.push_back(IdentCommand(names[n], pipe->pos, arena));
  }
  cmds.swap(escaped);
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "<script", "</script" and "<!--" in any letter case, which would end or confuse a script
// element if they appeared in a script literal.
bool IsSpecialScriptTagAt(std::string_view s, size_t i) {
  std::string_view rest = s.substr(i);
  return StartsWithFold(rest, "<script") || StartsWithFold(rest, "</script") ||
         StartsWithFold(rest, "<!--");
}

bool ContainsSpecialScriptTag(std::string_view s) {
  for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (IsSpecialScriptTagAt(s, i)) return true;
  }
  return false;
}

std::string EscapeSpecialScriptTags(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<' && IsSpecialScriptTagAt(s, i)) {
      out += "\\x3C";
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ContainsJsLineTerminator(std::string_view s) {
  return s.find_first_of("\n\r") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

// The rewriting of a text node's own text, made step by step as the escaper follows it.
class TextRewriter {
 public:
  explicit TextRewriter(std::string_view text) : s_(text) {}

  // Rewrites the piece [i, i1) of the text, through which one step moved from a context with
  // `state` and `delim` to `after`.
  void Step(size_t i, size_t i1, State state, Delim delim, const Context& after);
  bool Changed() const { return written_ != 0; }
  // The rewritten text, which ends in context `end`.
  std::string Finish(const Context& end);

 private:
  // Writes the "<" at s_[j] as "&lt;", unless it starts a doctype.
  void RewriteLessThan(size_t j);

  std::string_view s_;
  std::string out_;
  // The text before this has been rewritten into out_.
  size_t written_ = 0;
};

void TextRewriter::Step(size_t i, size_t i1, State state, Delim delim, const Context& after) {
  const std::string_view s = s_;
  if (state == State::kText) {
    // A step from element text holds no "<" of the text but the one it may end at (context.h):
    // its last byte when the step ends in element text.
    if (after.state == State::kText && i1 > i && s[i1 - 1] == '<') RewriteLessThan(i1 - 1);
  } else if (state == State::kRcdata) {
    size_t end = i1;
    if (after.state != state) {
      // The "<" that opens the tag or comment is not text.
      if (size_t lt = s.substr(i, end - i).rfind('<'); lt != std::string_view::npos) {
        end = i + lt;
      }
    }
    for (size_t j = s.substr(0, end).find('<', i); j != std::string_view::npos;
         j = s.substr(0, end).find('<', j + 1)) {
      RewriteLessThan(j);
    }
  } else if (IsCommentState(state) && delim == Delim::kNone) {
    // A comment in element text, script or style is dropped; a block comment leaves the
    // white space that keeps the tokens around it apart.
    if (i1 > i) {
      if (state == State::kJsBlockComment) {
        out_ += ContainsJsLineTerminator(s.substr(written_, i1 - written_)) ? '\n' : ' ';
      } else if (state == State::kCssBlockComment) {
        out_ += ' ';
      }
    }
    written_ = i1;
  }
  if (state != after.state && IsCommentState(after.state) && after.delim == Delim::kNone) {
    // Keep the text before the comment's opening.
    size_t opening = 2;
    if (after.state == State::kHtmlComment || after.state == State::kJsHtmlOpenComment) {
      opening = 4;
    }
    if (after.state == State::kJsHtmlCloseComment) opening = 3;
    size_t start = i1 - opening;
    if (start > written_) out_.append(s, written_, start - written_);
    written_ = i1;
  }
  if (IsInScriptLiteral(state) && ContainsSpecialScriptTag(s.substr(i, i1 - i))) {
    out_.append(s, written_, i - written_);
    out_ += EscapeSpecialScriptTags(s.substr(i, i1 - i));
    written_ = i1;
  }
}

void TextRewriter::RewriteLessThan(size_t j) {
  if (StartsWithFold(s_.substr(j), "<!doctype")) return;
  if (out_.empty()) out_.reserve(s_.size() + 16);
  out_.append(s_, written_, j - written_);
  out_ += "&lt;";
  written_ = j + 1;
}

std::string TextRewriter::Finish(const Context& end) {
  if (!IsCommentState(end.state) || end.delim != Delim::kNone) out_.append(s_, written_);
  return std::move(out_);
}

std::string_view BranchName(NodeType type) {
  switch (type) {
    case NodeType::kIf:
      return "if";
    case NodeType::kRange:
      return "range";
    default:
      return "with";
  }
}

// The edits found for nodes of one kind, in the order found; an edit found later replaces an
// earlier one of the same node. A list rather than a map: most passes edit every action they
// walk, once each.
template <typename NodeKind, typename Edit>
class EditList {
 public:
  void Record(NodeKind* node, Edit edit) {
    if (edits_.empty()) edits_.reserve(kFirstEdits);
    edits_.emplace_back(node, std::move(edit));
  }

  // The number of edits found so far; DropFrom(n) drops the ones found after the first n.
  size_t Size() const { return edits_.size(); }
  void DropFrom(size_t n) {
    edits_.erase(edits_.begin() + static_cast<std::ptrdiff_t>(n), edits_.end());
  }

  // Calls apply(node, edit) for every node edited, once, with its last edit.
  template <typename Apply>
  void ApplyLast(Apply apply) {
    if (edits_.empty()) return;
    // The nodes applied already, in an open-addressing set of at least twice their number, held
    // on the stack unless the edits are many more than a page of ordinary size makes.
    size_t slots = 16;
    while (slots < 2 * edits_.size()) slots *= 2;
    std::array<const NodeKind*, kInlineAppliedSlots> inline_applied;
    std::vector<const NodeKind*> heap_applied;
    const NodeKind** applied = inline_applied.data();
    if (slots > inline_applied.size()) {
      heap_applied.resize(slots);
      applied = heap_applied.data();
    } else {
      std::fill_n(applied, slots, nullptr);
    }
    for (auto it = edits_.rbegin(); it != edits_.rend(); ++it) {
      size_t i = (reinterpret_cast<uintptr_t>(it->first) >> 4) & (slots - 1);
      while (applied[i] != nullptr && applied[i] != it->first) i = (i + 1) & (slots - 1);
      if (applied[i] != nullptr) continue;
      applied[i] = it->first;
      apply(it->first, it->second);
    }
  }

 private:
  std::vector<std::pair<NodeKind*, Edit>> edits_;
};

// The contexts at the {{break}} and {{continue}} of the range loop being escaped.
struct RangeContext {
  RangeContext* outer = nullptr;
  std::vector<Context> breaks;
  std::vector<Context> continues;
};

// The edits of nodes that the passes of one Escape call found. A pass runs while the one that
// started it waits, so the edits it finds are the last ones found when it ends, and dropping the
// pass drops them.
struct Edits {
  // Where the edits found from some point on start.
  struct Mark {
    size_t actions;
    size_t templates;
    size_t texts;
  };
  Mark Here() const { return {actions.Size(), templates.Size(), texts.Size()}; }
  void DropFrom(const Mark& mark) {
    actions.DropFrom(mark.actions);
    templates.DropFrom(mark.templates);
    texts.DropFrom(mark.texts);
  }

  EditList<ActionNode, EscaperNames> actions;
  // The names are views of Shared::context_names.
  EditList<TemplateNode, std::string_view> templates;
  EditList<TextNode, std::string> texts;
};

// What the passes of one Escape call found: the edits of nodes, and of the templates they invoked
// the output context of each (by the name of the copy that serves the context), which ones each
// pass invoked, and the copies used. As with the edits, what a pass finds is the last found when
// it ends, and dropping the pass undoes it; so one map serves all passes, rather than one per pass
// merged into its parent's.
class Findings {
 public:
  // Where the findings made from some point on start.
  struct Mark {
    Edits::Mark edits;
    size_t output_changes;
    size_t called;
    size_t copies_used;
  };
  Mark Here() const {
    return {edits.Here(), output_changes_.size(), called_.size(), copies_used_.size()};
  }
  void DropFrom(const Mark& mark);

  // The edits of nodes, which Commit applies.
  Edits edits;

  // The output context last found or assumed for the template `mangled`, or null.
  const Context* Output(std::string_view mangled) const {
    auto it = outputs_.find(mangled);
    return it == outputs_.end() ? nullptr : &it->second;
  }
  void SetOutput(std::string_view mangled, const Context& out);

  void Called(std::string_view mangled) {
    if (called_.empty()) called_.reserve(kFirstFindings);
    called_.push_back(mangled);
  }
  // Whether the template `mangled` was invoked since `mark`.
  bool CalledSince(const Mark& mark, std::string_view mangled) const {
    return std::find(called_.begin() + static_cast<std::ptrdiff_t>(mark.called), called_.end(),
                     mangled) != called_.end();
  }

  void UsedCopy(std::string_view mangled) { copies_used_.push_back(mangled); }
  // The copies used, in the order found; a name may repeat.
  const std::vector<std::string_view>& CopiesUsed() const { return copies_used_; }

 private:
  // Orders names by length first: the names of a set mostly differ in length, and then are told
  // apart without comparing their bytes. Nothing depends on the order but the finding.
  struct ShorterFirst {
    bool operator()(std::string_view a, std::string_view b) const {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
  };
  // By the name of a tree, which outlives the findings.
  using OutputMap = std::map<std::string_view, Context, ShorterFirst>;
  // A change of outputs_, with what undoes it.
  struct OutputChange {
    OutputMap::iterator entry;
    bool existed;  // false: the entry was added
    Context previous;
  };

  OutputMap outputs_;
  std::vector<OutputChange> output_changes_;
  // The names found by Escaper::Mangle.
  std::vector<std::string_view> called_;
  std::vector<std::string_view> copies_used_;
};

void Findings::SetOutput(std::string_view mangled, const Context& out) {
  auto it = outputs_.lower_bound(mangled);
  const bool added = it == outputs_.end() || it->first != mangled;
  if (added) it = outputs_.emplace_hint(it, mangled, out);
  if (output_changes_.empty()) output_changes_.reserve(kFirstFindings);
  output_changes_.push_back({it, !added, it->second});
  it->second = out;
}

void Findings::DropFrom(const Mark& mark) {
  // Undone latest first, so that each entry gets back the value it had at the mark.
  while (output_changes_.size() > mark.output_changes) {
    const OutputChange& change = output_changes_.back();
    if (change.existed) {
      change.entry->second = change.previous;
    } else {
      outputs_.erase(change.entry);
    }
    output_changes_.pop_back();
  }
  called_.resize(mark.called);
  copies_used_.resize(mark.copies_used);
  edits.DropFrom(mark.edits);
}

// What all passes of one Escape call share: the set, the copies of templates made for other
// contexts (kept even when a pass is discarded, since they are unedited until commit), the
// findings, the store of what contexts refer to, and the limits.
struct Shared {
  TemplateSet* set = nullptr;
  std::map<std::string, Tree, std::less<>> copies;
  // The names of templates for the contexts other than element text that they were invoked
  // from, made once each, so that the findings can hold views of them.
  std::set<std::string> context_names;
  Findings findings;
  ContextStore store;
  int depth = 0;
  int64_t work = 0;
};

// One pass of escaping. It records its findings (output contexts of templates, and edits of nodes)
// in Shared and changes nothing until Commit, so that a tentative pass can be dropped.
class Escaper {
 public:
  Escaper(Shared* shared, const Tree* tree, RangeContext* range)
      : shared_(shared), tree_(tree), range_(range) {}

  // Escapes the template `name` invoked from context c by `node` (null for the top-level call);
  // returns the context after it and the name of the copy that serves c, which lives as long as
  // `name` and shared_.
  std::pair<Context, std::string_view> EscapeTree(const Context& c, const Node* node,
                                                  std::string_view name);
  void Commit();

 private:
  // Moves *c past the node, in place: most nodes change little of it.
  void Escape(Context* c, Node* node);
  void EscapeList(Context* c, ListNode* list);
  // Follows the text of `node` from `start`, where it is in context *c; the text before it
  // moves the context no further and is kept as it is.
  [[gnu::noinline]] void EscapeText(Context* c, TextNode* node, size_t start);
  [[gnu::noinline]] void EscapeAction(Context* c, ActionNode* node);
  [[gnu::noinline]] Context EscapeBranch(const Context& c, BranchNode* node);
  [[gnu::noinline]] Context EscapeRangeBody(const Context& c, BranchNode* node);
  [[gnu::noinline]] Context EscapeTemplate(const Context& c, TemplateNode* node);
  [[gnu::noinline]] Context ComputeOutContext(const Context& c, Tree* tree);
  // Escapes the template's body in a fresh pass, assuming that it ends in c; keeps that pass's
  // findings only when its output context holds without the assumption or confirms it.
  std::pair<Context, bool> EscapeTemplateBody(const Context& c, Tree* tree);
  // Escapes the list in a fresh pass that is dropped whatever it finds, for its output context.
  Context EscapeListTentatively(const Context& c, ListNode* list);
  // The context after the branches of `node` (for messages: {{name}}), which end in a and b.
  Context Join(const Context& a, const Context& b, const Node* node, std::string_view name) {
    // Most branches end alike; Join finds the same for them.
    if (a.state != State::kError && a.state != State::kDead && a == b) return a;
    return JoinDiffering(a, b, node, name);
  }
  // Join of contexts that differ or of which one is an error or dead.
  [[gnu::noinline]] Context JoinDiffering(const Context& a, const Context& b, const Node* node,
                                          std::string_view name);
  [[gnu::noinline]] Context JoinRange(Context c, const RangeContext& range, const Node* loop);
  Tree* Lookup(std::string_view name, bool* is_copy);
  // The name of the copy of template `name` that serves context c: `name` itself for element
  // text, else a view of shared_->context_names.
  std::string_view Mangle(const Context& c, std::string_view name);

  // An error context located at `pos` of the current template.
  [[gnu::noinline]] Context ErrorAt(Pos pos, std::string message) const;
  // `lines_below`: the lines the error lies below the line of `pos`.
  [[gnu::noinline]] Context Locate(Context c, Pos pos, int32_t lines_below = 0) const;

  Shared* shared_;
  const Tree* tree_;
  RangeContext* range_;
  // Whether this pass records edits: not when its findings are always dropped.
  bool records_edits_ = true;
};

// Counts a level of nesting for as long as it lives.
class DepthGuard {
 public:
  DepthGuard(Shared* shared, int levels) : shared_(shared), levels_(levels) {
    shared_->depth += levels_;
  }
  ~DepthGuard() { shared_->depth -= levels_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return shared_->depth > kMaxEscapeDepth; }

 private:
  Shared* shared_;
  int levels_;
};

std::string_view Escaper::Mangle(const Context& c, std::string_view name) {
  if (c.state == State::kText) return name;
  return *shared_->context_names.insert(std::string(name) + " " + ContextString(c)).first;
}

Context Escaper::Locate(Context c, Pos pos, int32_t lines_below) const {
  if (c.state != State::kError || c.located) return c;
  const int32_t line = (tree_ != nullptr ? tree_->Line(pos) : 1) + lines_below;
  std::string where = "template: " + std::string(tree_ != nullptr ? tree_->parse_name : "") + ":" +
                      std::to_string(line) + ": ";
  if (tree_ != nullptr && tree_->name != tree_->parse_name) {
    where += "in " + Quote(tree_->name) + ": ";
  }
  c.error = shared_->store.Keep(where + *c.error);
  c.located = true;
  return c;
}

Context Escaper::ErrorAt(Pos pos, std::string message) const {
  return Locate(shared_->store.Error(std::move(message)), pos);
}

Tree* Escaper::Lookup(std::string_view name, bool* is_copy) {
  *is_copy = false;
  if (Tree* tree = shared_->set->Find(name)) return tree;
  auto it = shared_->copies.find(name);
  if (it == shared_->copies.end()) return nullptr;
  *is_copy = true;
  return &it->second;
}

std::pair<Context, std::string_view> Escaper::EscapeTree(const Context& c, const Node* node,
                                                         std::string_view name) {
  const std::string_view mangled = Mangle(c, name);
  Findings& findings = shared_->findings;
  findings.Called(mangled);
  if (const Context* out = findings.Output(mangled)) return {*out, mangled};
  bool is_copy = false;
  Tree* tree = Lookup(name, &is_copy);
  if (tree == nullptr || is_copy) {
    Pos pos = node != nullptr ? node->pos : Pos{};
    return {ErrorAt(pos, "no such template " + Quote(name)), mangled};
  }
  // Only from element text is the template invoked as it is (Mangle).
  if (c.state != State::kText) {
    Tree* copy = Lookup(mangled, &is_copy);
    if (copy == nullptr) {
      Arena* arena = shared_->set->arena.get();
      copy = &shared_->copies.emplace(mangled, tree->CloneAs(arena->Copy(mangled), arena))
                  .first->second;
      is_copy = true;
    }
    if (is_copy) findings.UsedCopy(mangled);
    tree = copy;
  }
  return {ComputeOutContext(c, tree), mangled};
}

Context Escaper::ComputeOutContext(const Context& c, Tree* tree) {
  auto [c1, ok] = EscapeTemplateBody(c, tree);
  if (!ok && c1.state != State::kError) {
    // A recursive template: try again assuming the context it ended in as its output.
    auto [c2, ok2] = EscapeTemplateBody(c1, tree);
    if (ok2) {
      c1 = std::move(c2);
      ok = true;
    }
  }
  if (!ok && c1.state != State::kError) {
    const Tree* saved = tree_;
    tree_ = tree;
    c1 = ErrorAt(tree->root->pos,
                 "cannot compute the output context of template " + Quote(tree->name));
    tree_ = saved;
  }
  // What later invocations from the same context find: the context the template ends in, not
  // the one assumed while it was being computed (its start), which holds only for templates
  // that end where they start.
  shared_->findings.SetOutput(tree->name, c1);
  return c1;
}

std::pair<Context, bool> Escaper::EscapeTemplateBody(const Context& c, Tree* tree) {
  Findings& findings = shared_->findings;
  // Assume the template ends where it starts, so that recursive invocations find an answer.
  findings.SetOutput(tree->name, c);
  const Findings::Mark start = findings.Here();
  Escaper pass(shared_, tree, range_);
  pass.records_edits_ = records_edits_;
  Context out = c;
  pass.EscapeList(&out, tree->root);
  // Without recursion the result is exact; with it, it must confirm the assumption.
  const bool ok =
      out.state != State::kError && (!findings.CalledSince(start, tree->name) || c == out);
  if (!ok) findings.DropFrom(start);
  return {out, ok};
}

Context Escaper::EscapeListTentatively(const Context& c, ListNode* list) {
  const Findings::Mark start = shared_->findings.Here();
  Escaper pass(shared_, tree_, range_);
  pass.records_edits_ = false;
  Context out = c;
  pass.EscapeList(&out, list);
  shared_->findings.DropFrom(start);
  return out;
}

void Escaper::EscapeList(Context* c, ListNode* list) {
  if (list == nullptr) return;
  for (Node* node : list->nodes) {
    Escape(c, node);
    if (c->state == State::kDead || c->state == State::kError) return;
  }
}

void Escaper::Escape(Context* c, Node* node) {
  if (++shared_->work > kMaxEscapeWork) {
    *c = ErrorAt(node->pos, "template too large or complex to escape");
    return;
  }
  switch (node->type) {
    case NodeType::kText: {
      auto* text = static_cast<TextNode*>(node);
      shared_->work += static_cast<int64_t>(text->text.size());
      // Element text up to its first "<" leaves the context as it is, and its text as it is:
      // found here, before the frame that following the text needs, and followed from there.
      size_t start = 0;
      if (c->state == State::kText) {
        start = text->text.find('<');
        if (start == std::string_view::npos) return;
      }
      EscapeText(c, text, start);
      return;
    }
    case NodeType::kAction:
      EscapeAction(c, static_cast<ActionNode*>(node));
      return;
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith:
    case NodeType::kTemplate: {
      // An invocation takes about twice the stack of a control structure.
      DepthGuard guard(shared_, node->type == NodeType::kTemplate ? 2 : 1);
      if (guard.TooDeep()) {
        *c = ErrorAt(node->pos,
                     "control structures and template invocations nest too deep to escape");
      } else if (node->type == NodeType::kTemplate) {
        *c = EscapeTemplate(*c, static_cast<TemplateNode*>(node));
      } else {
        *c = EscapeBranch(*c, static_cast<BranchNode*>(node));
      }
      return;
    }
    case NodeType::kList:
      EscapeList(c, static_cast<ListNode*>(node));
      return;
    case NodeType::kBreak:
    case NodeType::kContinue: {
      if (range_ != nullptr) {
        (node->type == NodeType::kBreak ? range_->breaks : range_->continues)
            .push_back(std::move(*c));
      }
      *c = Context();
      c->state = State::kDead;
      return;
    }
    default:
      // Comments print nothing.
      return;
  }
}

void Escaper::EscapeText(Context* c, TextNode* node, size_t start) {
  const std::string_view s = node->text;
  TextRewriter rewriter(s);
  EndTagSearch end_tag;
  size_t i = start;
  while (i != s.size()) {
    // Advance moves *c on; the rewriting looks at where the step started too.
    const State state = c->state;
    const Delim delim = c->delim;
    size_t i1 = i + Advance(c, s, i, &end_tag, &shared_->store);
    if (c->state == State::kError) {
      // Locate the error on the line where the failing transition starts, at i1.
      const auto lines_below = static_cast<int32_t>(std::count(s.begin(), s.begin() + i1, '\n'));
      *c = Locate(std::move(*c), node->pos, lines_below);
      return;
    }
    if (records_edits_) rewriter.Step(i, i1, state, delim, *c);
    if (i == i1 && c->state == state) {
      *c = ErrorAt(node->pos, "internal error: no progress in " + ContextString(*c));
      return;
    }
    i = i1;
  }
  if (rewriter.Changed()) shared_->findings.edits.texts.Record(node, rewriter.Finish(*c));
}

void Escaper::EscapeAction(Context* c, ActionNode* node) {
  // An assignment prints nothing.
  if (!node->pipe->decl.empty()) return;
  *c = Nudge(*c);
  const auto& cmds = node->pipe->cmds;
  for (size_t i = 0; i < cmds.size(); ++i) {
    std::string_view name = CommandName(*cmds[i]);
    if (!IsPredefinedEscaper(name)) continue;
    if (i + 1 < cmds.size()) {
      *c = ErrorAt(node->pos, "predefined escaper " + Quote(name) +
                                  " is allowed only as the last command of a pipeline");
      return;
    }
    if (name == "html" && c->state == State::kAttr && c->delim == Delim::kSpaceOrTagEnd) {
      *c = ErrorAt(node->pos,
                   "predefined escaper \"html\" is not allowed in an unquoted attribute value");
      return;
    }
  }
  EscaperNames names;
  switch (c->state) {
    case State::kError:
      return;
    case State::kUrl:
    case State::kCssDqString:
    case State::kCssSqString:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
    case State::kCssUrl:
      switch (c->url_part) {
        case UrlPart::kNone:
          names.Append(kFilterUrl);
          [[fallthrough]];
        case UrlPart::kPreQuery:
          if (c->state == State::kCssDqString || c->state == State::kCssSqString) {
            names.Append(kEscapeCss);
          } else {
            names.Append(kNormalizeUrl);
          }
          break;
        case UrlPart::kQueryOrFrag:
          names.Append(kEscapeUrl);
          break;
        case UrlPart::kUnknown:
          *c = ErrorAt(node->pos,
                       node->String() + " appears where the part of the URL cannot be told");
          return;
      }
      break;
    case State::kJs:
      names.Append(kEscapeJsValue);
      // A "/" after a value is a division.
      c->js_ctx = JsCtx::kDivOp;
      break;
    case State::kJsDqString:
    case State::kJsSqString:
      names.Append(kEscapeJsString);
      break;
    case State::kJsTemplate:
      names.Append(kEscapeJsTemplate);
      break;
    case State::kJsRegexp:
      names.Append(kEscapeJsRegexp);
      break;
    case State::kCss:
      names.Append(kFilterCssValue);
      break;
    case State::kText:
      names.Append(kEscapeHtml);
      break;
    case State::kRcdata:
      names.Append(kEscapeRcdata);
      break;
    case State::kAttr:
      // The quoting below does the escaping.
      break;
    case State::kAttrName:
    case State::kTag:
      c->state = State::kAttrName;
      names.Append(kFilterAttrName);
      break;
    case State::kSrcset:
      names.Append(kEscapeSrcset);
      break;
    default:
      if (IsCommentState(c->state)) {
        names.Append(kEscapeComment);
      } else {
        *c = ErrorAt(node->pos, "action in unexpected context " + ContextString(*c));
        return;
      }
      break;
  }
  switch (c->delim) {
    case Delim::kNone:
      break;
    case Delim::kSpaceOrTagEnd:
      names.Append(kEscapeUnquotedAttr);
      break;
    default:
      names.Append(kEscapeAttr);
      break;
  }
  if (records_edits_) shared_->findings.edits.actions.Record(node, names);
}

Context Escaper::JoinDiffering(const Context& a, const Context& b, const Node* node,
                               std::string_view name) {
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  if (a.state == State::kDead) return b;
  if (b.state == State::kDead) return a;

  // Live contexts that differ.
  Context c = a;
  c.url_part = b.url_part;
  if (c == b) {
    // Only the part of the URL differs: it cannot be told after the branches.
    c.url_part = UrlPart::kUnknown;
    return c;
  }
  c = a;
  c.js_ctx = b.js_ctx;
  if (c == b) {
    // Only whether a "/" would start a regexp differs: that is unknown now.
    c.js_ctx = JsCtx::kUnknown;
    return c;
  }
  // A nudged context may join an unnudged one: <p title={{if .C}}{{.}}{{end}} ends in an
  // unquoted value either way.
  Context na = Nudge(a);
  Context nb = Nudge(b);
  if (!(na == a && nb == b)) {
    Context e = Join(na, nb, node, name);
    if (e.state != State::kError) return e;
  }
  return ErrorAt(node->pos, "{{" + std::string(name) + "}} branches end in different contexts: " +
                                ContextString(a) + ", " + ContextString(b));
}

Context Escaper::JoinRange(Context c, const RangeContext& range, const Node* loop) {
  // A break or continue goes back to where the loop may end or start over.
  for (const std::vector<Context>* list : {&range.breaks, &range.continues}) {
    for (const Context& at : *list) {
      Context joined = Join(c, at, loop, "range");
      if (joined.state == State::kError) {
        if (at.state == State::kError || c.state == State::kError) return joined;
        return ErrorAt(loop->pos, "at a {{break}} or {{continue}}: {{range}} body ends in " +
                                      ContextString(c) + " but the loop is left in " +
                                      ContextString(at));
      }
      c = std::move(joined);
    }
  }
  return c;
}

Context Escaper::EscapeBranch(const Context& c, BranchNode* node) {
  Context c0 = c;
  if (node->type == NodeType::kRange) {
    c0 = EscapeRangeBody(c, node);
  } else {
    EscapeList(&c0, node->list);
  }
  Context c1 = c;
  EscapeList(&c1, node->else_list);
  return Join(c0, c1, node, BranchName(node->type));
}

Context Escaper::EscapeRangeBody(const Context& c, BranchNode* node) {
  RangeContext first{range_, {}, {}};
  range_ = &first;
  Context c0 = c;
  EscapeList(&c0, node->list);
  if (c0.state != State::kError) c0 = JoinRange(std::move(c0), first, node);
  range_ = first.outer;
  if (c0.state == State::kError) return c0;
  // A body that ends where it started would start over in the context just escaped from, and
  // escaping depends only on the context and the nodes: a second pass would find the same.
  if (c0 == c) return c0;

  // The body may run again: it must end in the same context when it starts where it ended.
  RangeContext again{range_, {}, {}};
  range_ = &again;
  Context c1 = EscapeListTentatively(c0, node->list);
  Context joined = Join(c0, c1, node, "range");
  if (joined.state == State::kError) {
    range_ = again.outer;
    if (c1.state == State::kError) return c1;
    return ErrorAt(node->pos, "on range loop re-entry: {{range}} body ends in " +
                                  ContextString(c1) + " when started in " + ContextString(c0));
  }
  c0 = JoinRange(std::move(joined), again, node);
  range_ = again.outer;
  return c0;
}

Context Escaper::EscapeTemplate(const Context& c, TemplateNode* node) {
  auto [out, name] = EscapeTree(c, node, node->name);
  if (out.state == State::kError) out = Locate(std::move(out), node->pos);
  // From element text the template is invoked as it is (Mangle), from elsewhere its copy.
  if (records_edits_ && c.state != State::kText) {
    shared_->findings.edits.templates.Record(node, name);
  }
  return out;
}

void Escaper::Commit() {
  Arena* arena = shared_->set->arena.get();
  shared_->findings.edits.actions.ApplyLast([arena](ActionNode* node, const EscaperNames& names) {
    EnsurePipelineContains(node->pipe, names, arena);
  });
  shared_->findings.edits.templates.ApplyLast(
      [arena](TemplateNode* node, std::string_view name) { node->name = arena->Copy(name); });
  shared_->findings.edits.texts.ApplyLast(
      [arena](TextNode* node, const std::string& text) { node->text = arena->Copy(text); });
  for (const std::string_view name : shared_->findings.CopiesUsed()) {
    auto it = shared_->copies.find(name);
    if (it == shared_->copies.end()) continue;
    shared_->set->Add(it->second);
    shared_->copies.erase(it);
  }
}

}  // namespace

base::Status Escape(TemplateSet* set, std::string_view name) {
  Shared shared;
  shared.set = set;
  const Tree* top = set->Find(name);
  if (top == nullptr) {
    set->trees.clear();
    return base::Status::Error("template: " + std::string(name) + ": no such template " +
                               Quote(name));
  }
  Escaper escaper(&shared, top, nullptr);
  auto [c, mangled] = escaper.EscapeTree(Context(), nullptr, name);
  (void)mangled;
  std::string error;
  if (c.state == State::kError) {
    error = *c.error;
    if (!c.located) error = "template: " + std::string(name) + ": " + error;
  } else if (c.state != State::kText) {
    // The line where the text ends.
    int line = 1;
    if (!top->root->nodes.empty()) line = top->Line(top->root->nodes.back()->pos);
    if (!top->root->nodes.empty() && top->root->nodes.back()->type == NodeType::kText) {
      const std::string_view last = static_cast<const TextNode&>(*top->root->nodes.back()).text;
      line += static_cast<int>(std::count(last.begin(), last.end(), '\n'));
    }
    error = "template: " + std::string(top->parse_name) + ":" + std::to_string(line) + ": " +
            Quote(name) + " ends in a non-text context: " + ContextString(c);
  }
  if (!error.empty()) {
    // Nothing of a set that failed to escape may run.
    set->trees.clear();
    return base::Status::Error(std::move(error));
  }
  escaper.Commit();
  return base::Status();
}

const FunctionTable& EscaperFunctions() { return EscaperFunctionTable(); }

}  // namespace templating
