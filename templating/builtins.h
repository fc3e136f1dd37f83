// templating/builtins.h
//
// The names of the built-in functions and what the executor needs to know of each before it
// evaluates a call: which one it is, how many parameters it takes and whether more may follow.
// The parser accepts these names and no others, and a function name of the tree is looked up
// here once, when its node is made, so that a call need not look it up again.
//
// Thread safety: constant data and pure functions.

#ifndef TEMPLATING_BUILTINS_H_
#define TEMPLATING_BUILTINS_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Every built-in name has 2 to 8 bytes, so that a name to look up fits in one 64-bit number.
inline constexpr size_t kMinBuiltinNameSize = 2;
inline constexpr size_t kMaxBuiltinNameSize = 8;
static_assert(std::ranges::all_of(kBuiltins, [](const BuiltinInfo& info) {
  return info.name.size() >= kMinBuiltinNameSize && info.name.size() <= kMaxBuiltinNameSize;
}));

// The bytes of a name of at most 8 as one number, byte i in bits 8i to 8i + 7.
constexpr uint64_t PackedName(std::string_view name) {
  uint64_t packed = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    packed |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * i);
  }
  return packed;
}

// PackedName of each name of kBuiltins, in its order.
inline constexpr auto kPackedBuiltinNames = [] {
  std::array<uint64_t, std::size(kBuiltins)> packed{};
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = PackedName(kBuiltins[i].name);
  return packed;
}();

// PackedName of a name of 2 to 8 bytes, read with two loads that overlap where the name is
// shorter than both together; each reads bytes of the name only. The loads put the first byte
// lowest, as PackedName does, on a little-endian machine.
inline uint64_t LoadPackedName(std::string_view name) {
  static_assert(std::endian::native == std::endian::little);
  const char* const bytes = name.data();
  const size_t size = name.size();
  if (size >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + size - 4, 4);
    return low | uint64_t{high} << (8 * (size - 4));
  }
  uint16_t low;
  uint16_t high;
  std::memcpy(&low, bytes, 2);
  std::memcpy(&high, bytes + size - 2, 2);
  return low | uint64_t{high} << (8 * (size - 2));
}

// The slots of the built-in names, by a hash of a name's PackedName, which the look-up compares
// the name with anyway and which tells every two built-in names apart: a slot holds the index in
// kBuiltins of the one name that has it, or kNoBuiltin.
inline constexpr size_t kBuiltinSlotBits = 7;
inline constexpr uint8_t kNoBuiltin = 0xFF;

// The slot of the name whose PackedName is `packed_name`.
constexpr size_t BuiltinSlotOf(uint64_t packed_name) {
  // The multiplication spreads the names over the slots.
  return static_cast<size_t>((packed_name * 0xC4CEB9FE1A85EC53u) >> (64 - kBuiltinSlotBits));
}

inline constexpr auto kBuiltinSlots = [] {
  std::array<uint8_t, size_t{1} << kBuiltinSlotBits> slots{};
  slots.fill(kNoBuiltin);
  for (size_t i = 0; i < std::size(kBuiltins); ++i) {
    slots[BuiltinSlotOf(kPackedBuiltinNames[i])] = static_cast<uint8_t>(i);
  }
  return slots;
}();

// No two names share a slot: each of them is in one.
static_assert(std::ranges::count_if(kBuiltinSlots, [](uint8_t index) {
                return index != kNoBuiltin;
              }) == std::size(kBuiltins));

// The built-in function named `name`, or null: the one name of its slot, if any, compared with
// `name` as one number.
inline const BuiltinInfo* FindBuiltin(std::string_view name) {
  if (name.size() < kMinBuiltinNameSize || name.size() > kMaxBuiltinNameSize) return nullptr;
  const uint64_t packed_name = LoadPackedName(name);
  const uint8_t index = kBuiltinSlots[BuiltinSlotOf(packed_name)];
  // The sizes tell apart names that differ only by trailing zero bytes.
  if (index == kNoBuiltin || kPackedBuiltinNames[index] != packed_name ||
      kBuiltins[index].name.size() != name.size()) {
    return nullptr;
  }
  return &kBuiltins[index];
}

}  // namespace templating

#endif  // TEMPLATING_BUILTINS_H_
