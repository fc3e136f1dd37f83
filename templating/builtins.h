// templating/builtins.h
//
// The names of the built-in functions and what the executor needs to know of each before it
// evaluates a call: which one it is, how many parameters it takes and whether more may follow.
// The parser accepts these names and no others, and a function name of the tree is looked up
// here once, when its node is made, so that a call need not look it up again.
//
// Thread safety: constant data and a pure function.

#ifndef TEMPLATING_BUILTINS_H_
#define TEMPLATING_BUILTINS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace templating {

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
  size_t fixed;  // Parameters before the variadic ones, or all of them.
  bool variadic;
};

inline constexpr BuiltinInfo kBuiltins[] = {
    {"and", Builtin::kAnd, 1, true},
    {"call", Builtin::kCall, 1, true},
    {"eq", Builtin::kEq, 1, true},
    {"ge", Builtin::kGe, 2, false},
    {"gt", Builtin::kGt, 2, false},
    {"html", Builtin::kHtml, 0, true},
    {"index", Builtin::kIndex, 1, true},
    {"js", Builtin::kJs, 0, true},
    {"le", Builtin::kLe, 2, false},
    {"len", Builtin::kLen, 1, false},
    {"lt", Builtin::kLt, 2, false},
    {"ne", Builtin::kNe, 2, false},
    {"not", Builtin::kNot, 1, false},
    {"or", Builtin::kOr, 1, true},
    {"print", Builtin::kPrint, 0, true},
    {"printf", Builtin::kPrintf, 1, true},
    {"println", Builtin::kPrintln, 0, true},
    {"slice", Builtin::kSlice, 1, true},
    {"urlquery", Builtin::kUrlquery, 0, true},
};

static_assert(std::ranges::is_sorted(kBuiltins, {}, &BuiltinInfo::name));

// For each lowercase letter and one past 'z', the index in kBuiltins of the first name that
// starts with that letter or a later one: the names starting with a letter lie between its
// index and the next letter's.
inline constexpr auto kBuiltinsFromLetter = [] {
  std::array<uint8_t, 27> from{};
  size_t i = 0;
  for (size_t letter = 0; letter < from.size(); ++letter) {
    while (i < std::size(kBuiltins) && static_cast<size_t>(kBuiltins[i].name[0] - 'a') < letter) {
      ++i;
    }
    from[letter] = static_cast<uint8_t>(i);
  }
  return from;
}();

// The built-in function named `name`, or null. At most three names share a first letter, so this
// compares `name` with at most three others.
constexpr const BuiltinInfo* FindBuiltin(std::string_view name) {
  // Every built-in name starts with a lowercase letter, which rules out at once all names of the
  // escaper's functions (they start with "_").
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return nullptr;
  const size_t letter = static_cast<size_t>(name[0] - 'a');
  for (size_t i = kBuiltinsFromLetter[letter]; i < kBuiltinsFromLetter[letter + 1]; ++i) {
    const std::string_view candidate = kBuiltins[i].name;
    if (candidate.size() != name.size()) continue;
    // The names are a few bytes long, and their first matches: comparing the rest here costs
    // less than a call of memcmp.
    size_t at = 1;
    while (at < name.size() && candidate[at] == name[at]) ++at;
    if (at == name.size()) return &kBuiltins[i];
  }
  return nullptr;
}

}  // namespace templating

#endif  // TEMPLATING_BUILTINS_H_
