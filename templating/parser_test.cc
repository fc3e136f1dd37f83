/*
 * Feeds template texts to Parse and checks what comes back: the exact error message, or the trees
 * left in the TemplateSet. The table tests loop over text and expectation pairs, parsing each text
 * into a new set under the name "index.html", then look that tree up and inspect its nodes, slots,
 * positions or printed form. The nodes are reached by unchecked casts from Node, so a row has to
 * produce the node shape its test walks to. The last tests cover merging into an existing set, the
 * builtin name lookup beside the parser, and the nesting limit.
 */
#include "templating/parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "templating/builtins.h"
#include "templating/test_util.h"

namespace templating {
namespace {

// The first operand of the action `node`.
const Node& FirstOperand(const Node* node) {
  // Nothing checks the cast, so `node` must be an action whose pipeline has a command with an
  // argument. The reference points into the parsed tree and is good for as long as that tree is.
  return *static_cast<const ActionNode*>(node)->pipe->cmds[0]->args[0];
}

// Parses the constant `literal` as the action "{{literal}}" into `set` and returns its node, or
// null, with the failure reported, when it does not parse.
const Node* ParseConstant(const char* literal, TemplateSet* set) {
  // The literal is the whole action and the action is the whole text, which is why the node wanted
  // is the first operand of root node 0. It belongs to `set`, so the set has to stay alive while
  // the caller reads the result.
  const base::Status status = Parse("index.html", std::string("{{") + literal + "}}", set);
  EXPECT_TRUE(status.Ok()) << status.Message();
  if (!status.Ok()) return nullptr;
  return &FirstOperand(set->Find("index.html")->root->nodes[0]);
}

// Messages are compared whole, so the template name, the line number and the wording are all
// pinned. A deliberate change to any message has to be made in this table as well.
TEST(ParseTest, ReportsErrorsWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      // The messages that must match exactly.
      {"{{if true}}x", "template: index.html:1: unexpected EOF"},
      {"{{range 3}}\n{{with 1}}\n{{end}}\n", "template: index.html:4: unexpected EOF"},
      {"{{define \"a\"}}x", "template: index.html:1: unexpected EOF"},
      {"{{block \"b\" .}}x\n", "template: index.html:2: unexpected EOF"},
      {"a{{.X", "template: index.html:1: unclosed action"},
      {"a\n{{.X\n", "template: index.html:3: unclosed action started at index.html:2"},
      {"{{/* x", "template: index.html:1: unclosed comment"},
      {"a\n{{/* x */ }}", "template: index.html:2: comment ends before closing delimiter"},
      {"{{/* x */y}}", "template: index.html:1: comment ends before closing delimiter"},
      {"{{nosuch 1}}", "template: index.html:1: function \"nosuch\" not defined"},
      {"\n\n{{if true}}{{else}}{{_html .}}{{end}}",
       "template: index.html:3: function \"_html\" not defined"},
      // Other errors.
      {"{{$x}}", "template: index.html:1: undefined variable \"$x\""},
      {"{{if true}}{{$y := 1}}{{end}}{{$y}}", "template: index.html:1: undefined variable \"$y\""},
      {"{{define \"t\"}}{{$top}}{{end}}{{$top := 1}}",
       "template: index.html:1: undefined variable \"$top\""},
      {"{{$sections := 1}}{{$section}}", "template: index.html:1: undefined variable \"$section\""},
      {"{{$section := 1}}{{$sections}}",
       "template: index.html:1: undefined variable \"$sections\""},
      {"{{break}}", "template: index.html:1: {{break}} outside {{range}}"},
      {"{{1e400}}", "template: index.html:1: illegal number syntax: \"1e400\""},
      {"{{range 3}}{{else}}{{continue}}{{end}}",
       "template: index.html:1: {{continue}} outside {{range}}"},
      {"{{range 3}}{{define \"x\"}}{{end}}",
       "template: index.html:1: unexpected <define> in command"},
      {"{{range 3}}{{template \"x\"}}{{break}}{{end}}{{define \"x\"}}{{break}}{{end}}",
       "template: index.html:1: {{break}} outside {{range}}"},
      {"{{break 1}}", "template: index.html:1: unexpected \"1\" in {{break}}"},
      {"x{{end}}", "template: index.html:1: unexpected {{end}}"},
      {"{{else}}", "template: index.html:1: unexpected {{else}}"},
      {"{{if}}{{end}}", "template: index.html:1: missing value for if"},
      {"{{range}}{{end}}", "template: index.html:1: missing value for range"},
      {"{{with}}{{end}}", "template: index.html:1: missing value for with"},
      {"{{}}", "template: index.html:1: missing value for command"},
      {"{{()}}", "template: index.html:1: missing value for parenthesized pipeline"},
      {"{{if 1}}a{{else}}b{{else}}c{{end}}",
       "template: index.html:1: expected end; found {{else}}"},
      {"{{range 1}}{{else if 1}}{{end}}", "template: index.html:1: unexpected <if> in input"},
      {"{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}",
       "template: index.html:1: template: multiple definition of template \"x\""},
      {"{{block \"x\" .}}a{{end}}{{define \"x\"}}b{{end}}",
       "template: index.html:1: template: multiple definition of template \"x\""},
      {"{{define \"x\"}}{{else}}{{end}}",
       "template: index.html:1: unexpected {{else}} in define clause"},
      {"{{define x}}{{end}}", "template: index.html:1: unexpected \"x\" in define clause"},
      {"{{template x}}", "template: index.html:1: unexpected \"x\" in template clause"},
      {"{{template \"x\" | }}", "template: index.html:1: unexpected \"|\" in template clause"},
      {"{{1 | 2}}", "template: index.html:1: non executable command in pipeline stage 2"},
      {"{{len | \"a\" | .}}", "template: index.html:1: non executable command in pipeline stage 2"},
      {"{{(1}}", "template: index.html:1: unclosed left paren"},
      {"{{1)}}", "template: index.html:1: unexpected \")\" in command"},
      {"{{.X.}}", "template: index.html:1: unexpected <.> in operand"},
      {"{{\"a\".X}}", "template: index.html:1: unexpected . after term \"\\\"a\\\"\""},
      {"{{.X@}}", "template: index.html:1: bad character U+0040 '@'"},
      {"{{\x01}}", "template: index.html:1: unrecognized character in action: U+0001"},
      {"{{\"abc}}", "template: index.html:1: unterminated quoted string"},
      {"{{`abc}}", "template: index.html:1: unterminated raw quoted string"},
      {"{{'a}}", "template: index.html:1: unterminated character constant"},
      {"{{'ab'}}", "template: index.html:1: malformed character constant: 'ab'"},
      {"{{\"\\z\"}}", "template: index.html:1: invalid syntax"},
      {"{{\"\\xZZ\"}}", "template: index.html:1: invalid syntax"},
      {"{{\"\\'\"}}", "template: index.html:1: invalid syntax"},
      {"{{1a}}", "template: index.html:1: bad number syntax: \"1a\""},
      {"{{1_}}", "template: index.html:1: illegal number syntax: \"1_\""},
      {"{{1__0}}", "template: index.html:1: illegal number syntax: \"1__0\""},
      {"{{0b_}}", "template: index.html:1: illegal number syntax: \"0b_\""},
      {"{{0x1.8}}", "template: index.html:1: illegal number syntax: \"0x1.8\""},
      {"{{99999999999999999999}}",
       "template: index.html:1: integer overflow: \"99999999999999999999\""},
      {"{{1e999}}", "template: index.html:1: illegal number syntax: \"1e999\""},
      {"{{08}}", "template: index.html:1: integer overflow: \"08\""},
      {"{{$x := 1 := 2}}", "template: index.html:1: unexpected \":=\" in operand"},
      {"{{$x, $y := 1}}", "template: index.html:1: too many declarations in command"},
      {"{{range $a, $b, $c := 1}}{{end}}",
       "template: index.html:1: too many declarations in range"},
      {"{{range $a, 1}}{{end}}", "template: index.html:1: range can only initialize variables"},
      {"{{:}}", "template: index.html:1: expected :="},
      {"\n\n{{if 1}}\n{{else if}}{{end}}", "template: index.html:4: missing value for if"},
      // Operands end at a space, the line of the token after it counting.
      {"{{1(2)}}", "template: index.html:1: unexpected \"(\" in operand"},
      {"{{print 1\n .X.}}", "template: index.html:2: unexpected <.> in operand"},
      {"{{print (1)\n.X\n\"a\".Y}}",
       "template: index.html:3: unexpected . after term \"\\\"a\\\"\""},
      {"{{print .X\n@}}", "template: index.html:2: unexpected \"@\" in operand"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // A new set for each row keeps a definition from one text from affecting the next, and lets
    // the emptiness check below mean that this parse added nothing.
    TemplateSet set;
    base::Status status = Parse("index.html", c.text, &set);
    EXPECT_EQ(status.Message(), c.error);
    // Covers the promise that a failed parse leaves the set unchanged. It matters most for rows
    // such as the doubled {{define "x"}}, where a complete definition has been read before the
    // error appears.
    EXPECT_TRUE(set.trees.empty());
  }
}

// Printing gives a normal form, so the expected text often differs from the input. It shows how
// the parser rewrites the source as well as what it accepts.
TEST(ParseTest, PrintsTheTreeBackInTemplateSyntax) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // An {{else if}} turns into an if nested in the else list, which is why one {{end}} in the input
  // prints as two. A block prints as a {{template}} call, its body having become a separate
  // template that this test does not look at. Comments vanish along with the spaces trimmed around
  // them, and spacing inside an action is evened out, so "( $x ).D" prints as "($x).D".
  const Case kCases[] = {
      {"a {{- /* c */ -}} b", "ab"},
      {"{{$x := .A.B | printf \"%v\" 1}}{{$x = 2}}", "{{$x := .A.B | printf \"%v\" 1}}{{$x = 2}}"},
      {"{{if .A}}a{{else if .B}}b{{else}}c{{end}}",
       "{{if .A}}a{{else}}{{if .B}}b{{else}}c{{end}}{{end}}"},
      {"{{range $i, $v := 3}}{{break}}{{continue}}{{end}}",
       "{{range $i, $v := 3}}{{break}}{{continue}}{{end}}"},
      {"{{with (len \"a\").X}}{{else with 1}}{{end}}",
       "{{with (len \"a\").X}}{{else}}{{with 1}}{{end}}{{end}}"},
      {"{{template \"t\"}}{{block \"b\" $}}x{{end}}", "{{template \"t\"}}{{template \"b\" $}}"},
      {"{{ 'a' 0x1F 1e3 2i `raw` true nil . }}", "{{'a' 0x1F 1e3 2i `raw` true nil .}}"},
      // A field right after a term extends it; after a space it is an operand of its own.
      {"{{$x:=.A.B}}{{$x .C ( $x ).D}}", "{{$x := .A.B}}{{$x .C ($x).D}}"},
      {"{{print \"a\" .X\n$}}", "{{print \"a\" .X $}}"},
      // Commands with more arguments than the parser gathers on its stack, one inside another.
      {"{{print 1 2 3 4 5 6 7 8 9 (print 1 2 3 4 5 6 7 8 9 10) 11 12 13 14 15 16 17}}",
       "{{print 1 2 3 4 5 6 7 8 9 (print 1 2 3 4 5 6 7 8 9 10) 11 12 13 14 15 16 17}}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TemplateSet set;
    // ASSERT leaves the whole test on failure, which avoids dereferencing a template that was not
    // added but also means the later rows do not run.
    ASSERT_TRUE(Parse("index.html", c.text, &set).Ok());
    EXPECT_EQ(set.Find("index.html")->root->String(), c.tree);
  }
}

// Offsets count bytes from 0, lines count from 1 and columns from 0.
TEST(ParseTest, KeepsPositionsOfNodes) {
  TemplateSet set;
  ASSERT_TRUE(Parse("index.html", "ab\n  {{.X}}\n{{if 1}}{{end}}", &set).Ok());
  const Tree& tree = *set.Find("index.html");
  const ListNode& root = *tree.root;
  // The four nodes are the text "ab\n  ", the action, the text "\n" and the if. Text between
  // actions is a node too, so the indexes 1 and 3 below skip over it.
  ASSERT_EQ(root.nodes.size(), 4u);
  const Pos& action = root.nodes[1]->pos;
  EXPECT_EQ(action.offset, 7);
  EXPECT_EQ(tree.Line(action), 2);
  EXPECT_EQ(tree.Column(action), 4);
  const Pos& branch = root.nodes[3]->pos;
  EXPECT_EQ(tree.Line(branch), 3);
  EXPECT_EQ(tree.Column(branch), 5);
}

// A variable knows its place among those in scope, and holds the view of its declaration's
// name, which the executor recognises by its address.
TEST(ParseTest, ResolvesVariablesToTheirDeclarations) {
  struct Case {
    const char* text;
    // Position among the variables in scope where the name is used. Slot 0 is the data variable $,
    // so the first declared variable gets 1.
    int32_t slot;
    int32_t declared_at;  // Offset of the declaring name, or -1 for the data variable.
  };
  // In the fourth row the second $x does not reuse the first one's slot: it takes slot 2, and its
  // name starts at 11 + 2 = 13 because the first action is 11 bytes long. In the fifth row the
  // inner $x goes out of scope at {{end}}, so the last use finds slot 1 again.
  const Case kCases[] = {
      {"{{$}}", 0, -1},
      {"{{$x := 1}}{{$x}}", 1, 2},
      {"{{$x := 1}}{{$y := 2}}{{$x}}", 1, 2},
      {"{{$x := 1}}{{$x := 2}}{{$x}}", 2, 13},
      {"{{$x := 1}}{{if 1}}{{$x := 2}}{{end}}{{$x}}", 1, 2},
      // Names that share their first 8 bytes.
      {"{{$section := 1}}{{$sections := 2}}{{$section}}", 1, 2},
      {"{{$sections := 1}}{{$sectionz := 2}}{{$sections}}", 1, 2},
      {"{{define \"t\"}}{{$a := 1}}{{$}}{{end}}{{$}}", 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TemplateSet set;
    ASSERT_TRUE(Parse("index.html", c.text, &set).Ok());
    // The use under test is the last node of each text, and its first operand has to be a variable
    // for this cast to hold.
    const auto& variable =
        static_cast<const VariableNode&>(FirstOperand(set.Find("index.html")->root->nodes.back()));
    EXPECT_EQ(variable.slot, c.slot);
    // For a declared variable this stays null until the search below finds the declaration, so a
    // wrong offset in the table shows up as a mismatch instead of passing unnoticed.
    const char* expected = c.declared_at < 0 ? kDataVariableName.data() : nullptr;
    if (c.declared_at >= 0) {
      const auto& root = *set.Find("index.html")->root;
      // Searches top-level actions and does not descend into control structures. A row whose
      // expected declaration sits inside an {{if}} would need a deeper search.
      for (const Node* node : root.nodes) {
        // One row has an {{if}} among the root nodes, and casting that to ActionNode would be
        // invalid.
        if (node->type != NodeType::kAction) continue;
        for (const VariableNode* declared : static_cast<const ActionNode*>(node)->pipe->decl) {
          if (declared->pos.offset == c.declared_at) expected = declared->ident[0].data();
        }
      }
    }
    // Both sides are character pointers, so this compares addresses, not spelling. That is the
    // point of the check: with two declarations of $x the characters are equal and the address
    // alone tells which one was resolved. A string comparison would accept the wrong one.
    EXPECT_EQ(variable.ident[0].data(), expected);
  }
}

TEST(ParseTest, FieldsAfterATermStartAtTheFirstField) {
  struct Case {
    const char* text;
    NodeType type;
    int32_t offset;
  };
  // With several fields the position is that of the second one: .A.B.C reports byte 4, the dot
  // before B. After $ or a parenthesised term it is the dot of the first field, byte 3 in
  // {{$.A.B}} and byte 5 in {{(1).A.B}}. A lone .A has its own position, 2.
  const Case kCases[] = {
      {"{{.A}}", NodeType::kField, 2},
      {"{{.A.B.C}}", NodeType::kField, 4},
      {"{{$.A.B}}", NodeType::kVariable, 3},
      {"{{(1).A.B}}", NodeType::kChain, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TemplateSet set;
    ASSERT_TRUE(Parse("index.html", c.text, &set).Ok());
    const Node& operand = FirstOperand(set.Find("index.html")->root->nodes[0]);
    EXPECT_EQ(operand.type, c.type);
    EXPECT_EQ(operand.pos.offset, c.offset);
    // Cuts two braces from each end, hence the length less 4: the 11 bytes of {{(1).A.B}} leave
    // the 7 bytes (1).A.B. This works because the texts have no spaces for printing to change.
    EXPECT_EQ(operand.String(), std::string(c.text).substr(2, std::strlen(c.text) - 4));
  }
}

TEST(ParseTest, DecodesStringConstants) {
  struct Case {
    const char* literal;
    const char* value;
  };
  // Invalid bytes can make a value outgrow its source. In the fifth row 6 bytes stand between the
  // quotes, while the value takes 3 + 3 + 1 = 7, since U+FFFD needs three bytes in UTF-8. A buffer
  // sized by the source text would be too small. Raw strings lose their carriage returns but keep
  // backslashes as they are.
  const Case kCases[] = {
      {"\"plain text\"", "plain text"},
      {"\"a\\tb\\\"\\x41\\u00e9\"", "a\tb\"A\u00e9"},
      {"\"\u00e9\"", "\u00e9"},
      {"\"\xff\"", "\uFFFD"},                  // A byte that is not UTF-8 reads as U+FFFD.
      {"\"\xff\xfe\\x41\"", "\uFFFD\uFFFDA"},  // A value longer than its literal.
      {"`raw\r\n\\n`", "raw\n\\n"},
      {"\"it's\"", "it's"},
      {"\"\\\\\"", "\\"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    TemplateSet set;
    const Node* operand = ParseConstant(c.literal, &set);
    ASSERT_NE(operand, nullptr);
    const auto& constant = static_cast<const StringNode&>(*operand);
    // The node keeps the literal as written, quotes and escapes included, next to the decoded
    // value.
    EXPECT_EQ(constant.quoted, c.literal);
    EXPECT_EQ(constant.text, c.value);
  }
}

// One literal can be valid as several types at once, and the flags say which of the values may be
// read.
TEST(ParseTest, ReadsIntegersInEveryRepresentation) {
  struct Case {
    const char* literal;
    bool is_int;
    bool is_uint;
    int64_t int_value;
    uint64_t uint_value;
    double float_value;
  };
  // Where a flag is false the matching value is a filler 0 that is not compared.
  // 18446744073709551615 fits uint64_t but not int64_t, and -5 is the reverse.
  const Case kCases[] = {
      {"0", true, true, 0, 0, 0},
      {"42", true, true, 42, 42, 42},
      {"077", true, true, 63, 63, 63},  // octal
      {"1_000", true, true, 1000, 1000, 1000},
      {"0x1F", true, true, 31, 31, 31},
      {"0o17", true, true, 15, 15, 15},
      {"0B101", true, true, 5, 5, 5},
      {"0_7", true, true, 7, 7, 7},       // octal, with a separator after the leading zero
      {"0x_1f", true, true, 31, 31, 31},  // a separator right after the prefix
      {"0xFFFFFFFFFFFFFFF", true, true, 1152921504606846975, 1152921504606846975,
       1152921504606846975.0},
      {"123456789012345678", true, true, 123456789012345678, 123456789012345678,
       123456789012345678.0},
      {"9223372036854775807", true, true, INT64_MAX, INT64_MAX, 9223372036854775807.0},
      {"18446744073709551615", false, true, 0, UINT64_MAX, 18446744073709551615.0},
      {"-5", true, false, -5, 0, -5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    TemplateSet set;
    const Node* operand = ParseConstant(c.literal, &set);
    ASSERT_NE(operand, nullptr);
    const auto& number = static_cast<const NumberNode&>(*operand);
    EXPECT_EQ(number.text, c.literal);
    EXPECT_EQ(number.is_int, c.is_int);
    EXPECT_EQ(number.is_uint, c.is_uint);
    // An integer literal also carries a float value, so is_float does not tell 30 from 30.0.
    // written_as_float does, and it is false for every row here.
    EXPECT_TRUE(number.is_float);
    EXPECT_FALSE(number.is_complex);
    EXPECT_FALSE(number.written_as_float);
    if (c.is_int) {
      EXPECT_EQ(number.int_value, c.int_value);
    }
    if (c.is_uint) {
      EXPECT_EQ(number.uint_value, c.uint_value);
    }
    // The comparison is exact, with both sides rounded to double. 0xFFFFFFFFFFFFFFF is 2^60 - 1,
    // which a double cannot hold, so both sides become 2^60.
    EXPECT_EQ(number.float_value, c.float_value);
    // The value the executor gives it: an int, or none for an integer beyond int.
    if (c.is_int) {
      EXPECT_EQ(number.value.kind(), Value::Kind::kInt);
      EXPECT_EQ(number.value.AsInt(), c.int_value);
    } else {
      EXPECT_TRUE(number.value.IsAbsent());
    }
  }
}

TEST(ParseTest, ReadsFloatsInEveryNotation) {
  struct Case {
    const char* literal;
    double float_value;
  };
  // The notation decides the type, not the value: 30.0 is whole and still a float. 0x1.8p1 is 1.5
  // times 2, or 3. Being too small is not an error, so 1e-400 reads as 0, whereas the error table
  // rejects 1e400 for being too large.
  const Case kCases[] = {
      {"1.25", 1.25},
      {"12345.678", 12345.678},
      {"0.1", 0.1},
      {"30.0", 30},
      {"98765.4321012345", 98765.4321012345},  // 15 digits, each of which the value needs
      {"1_000.5", 1000.5},
      {"+1.5", 1.5},
      {"-2.5e-3", -2.5e-3},
      {"0x1.8p1", 3},
      // The smallest subnormal, and a number below it, which reads as zero.
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    TemplateSet set;
    const Node* operand = ParseConstant(c.literal, &set);
    ASSERT_NE(operand, nullptr);
    const auto& number = static_cast<const NumberNode&>(*operand);
    EXPECT_TRUE(number.is_float);
    EXPECT_TRUE(number.written_as_float);
    // Exact equality on purpose: a conversion that is off by one unit in the last place has to
    // fail.
    EXPECT_EQ(number.float_value, c.float_value);
    EXPECT_EQ(number.value.kind(), Value::Kind::kFloat);
    EXPECT_EQ(number.value.AsFloat(), c.float_value);
  }
}

TEST(ParseTest, DefinitionsJoinTheSet) {
  TemplateSet set;
  ASSERT_TRUE(Parse("index.html",
                    "{{define \"a\"}}A{{end}}{{define \"e\"}} {{end}}{{block \"b\" .}}B{{end}}",
                    &set)
                  .Ok());
  // The four are index.html, a, e and b. The body of e is a single space and it is still added, as
  // there is no earlier e to keep.
  EXPECT_EQ(set.trees.size(), 4u);
  // An empty redefinition keeps the body; a non-empty one from a later parse replaces it.
  ASSERT_TRUE(Parse("other", "{{define \"a\"}}  {{end}}{{define \"b\"}}B2{{end}}", &set).Ok());
  EXPECT_EQ(set.Find("a")->root->String(), "A");
  EXPECT_EQ(set.Find("b")->root->String(), "B2");
  // parse_name is the name given to the Parse call that supplied the body, so it moves to "other"
  // together with the new body.
  EXPECT_EQ(set.Find("b")->parse_name, "other");
  // Within one parse an empty definition may be followed by a full one.
  ASSERT_TRUE(Parse("x", "{{define \"c\"}}{{end}}{{define \"c\"}}C{{end}}", &set).Ok());
  EXPECT_EQ(set.Find("c")->root->String(), "C");
  // Copies are deep and may be renamed.
  Tree copy = set.Find("a")->CloneAs("a$html", set.arena.get());
  // Writes through the copy's first node, which is the text "A" of template a. If the copy shared
  // its nodes with the original, a would change too and the check on it below would fail.
  static_cast<TextNode*>(copy.root->nodes[0])->text = "changed";
  set.Add(copy);
  EXPECT_EQ(set.Find("a")->root->String(), "A");
  EXPECT_EQ(set.Find("a$html")->root->String(), "changed");
}

TEST(ParseTest, KnowsTheBuiltinFunctionNames) {
  const char* const kNames[] = {"and",   "call",   "eq",      "ge",    "gt",      "html", "index",
                                "js",    "le",     "len",     "lt",    "ne",      "not",  "or",
                                "print", "printf", "println", "slice", "urlquery"};
  for (const char* name : kNames) {
    const BuiltinInfo* info = FindBuiltin(name);
    // Has to be an ASSERT, since the next line dereferences `info`.
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(info->name, name);
  }
  // The last four have the size, first byte and last byte of a built-in name.
  const char* const kOthers[] = {"",          "e",      "eqq",     "Eq",       "an",
                                 "lenn",      "htm",    "calls",   "printl",   "printff",
                                 "urlquer",   "index_", "nil",     "define",   "println2",
                                 "urlqueryx", "pxint",  "prinxln", "urlqu_ry", "axd"};
  for (const char* name : kOthers) EXPECT_EQ(FindBuiltin(name), nullptr) << name;
}

// Checks both sides of the limit for control structures and blocks: 16 levels parse, 17 do not.
TEST(ParseTest, BoundsNesting) {
  struct Case {
    const char* open;  // %d takes the level.
    const char* close;
  };
  // The level serves as the value of if and range, but for blocks it keeps the names b1, b2 and so
  // on distinct. With equal names the parse could fail for a repeated definition instead of for
  // depth.
  const Case kCases[] = {
      {"{{if %d}}", "{{end}}"},
      {"{{range %d}}", "{{end}}"},
      {"{{block \"b%d\" 1}}", "{{end}}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.open);
    // Builds a balanced text, with as many closers as openers, so the extra level is the sole
    // thing wrong with the longer one.
    auto nest = [&](int levels) {
      std::string text;
      char buf[64];
      for (int i = 0; i < levels; ++i) {
        std::snprintf(buf, sizeof buf, c.open, i + 1);
        text += buf;
      }
      for (int i = 0; i < levels; ++i) text += c.close;
      return text;
    };
    TemplateSet set;
    EXPECT_TRUE(Parse("index.html", nest(kMaxNestingDepth), &set).Ok());
    EXPECT_EQ(Parse("index.html", nest(kMaxNestingDepth + 1), &set).Message(),
              "template: index.html:1: max nesting depth exceeded (" +
                  std::to_string(kMaxNestingDepth) + ")");
  }
  // Parentheses count towards the same limit. These 17 are balanced around a 1, which leaves depth
  // as the only possible complaint.
  std::string parens = "{{" + std::string(kMaxNestingDepth + 1, '(') + "1" +
                       std::string(kMaxNestingDepth + 1, ')') + "}}";
  TemplateSet set;
  EXPECT_EQ(Parse("index.html", parens, &set).Message(),
            "template: index.html:1: max nesting depth exceeded (" +
                std::to_string(kMaxNestingDepth) + ")");
  // A million open parentheses fail the same way without exhausting the stack.
  std::string huge = "{{" + std::string(1000000, '(');
  // The text closes neither its parentheses nor its action, so this also shows that the depth
  // error comes before any complaint about the unfinished end.
  EXPECT_NE(Parse("index.html", huge, &set).Message().find("max nesting depth"), std::string::npos);
}

}  // namespace
}  // namespace templating
