/*
 * Compares, indexes, slices, measures and escapes template values. Apart from a shortcut in Equal,
 * the comparisons reduce each operand to a BasicKind, which decides whether two operands may be
 * compared and through which accessor; LessOrEqual is built from Less and Equal. Index and Slice
 * share a range check that accepts the length itself, which Index then refuses. Failures come back
 * as constant texts in a Comparison or as an error Status, and *out is written only after every
 * check has passed. The escapers append to the caller's string.
 */
#include "templating/funcs.h"

#include <vector>

#include "templating/format.h"
#include "templating/replacements.h"

namespace templating {
namespace {

enum class BasicKind { kInvalid, kBool, kComplex, kInt, kFloat, kString, kUint };

// Absent and nil have no case of their own and fall to kInvalid, which Less rejects but Equal
// accepts.
BasicKind KindOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return BasicKind::kBool;
    case Value::Kind::kInt:
      return BasicKind::kInt;
    case Value::Kind::kUint8:
      return BasicKind::kUint;
    case Value::Kind::kFloat:
      return BasicKind::kFloat;
    case Value::Kind::kComplex:
      return BasicKind::kComplex;
    case Value::Kind::kString:
      return BasicKind::kString;
    default:
      return BasicKind::kInvalid;
  }
}

base::Status Err(std::string message) { return base::Status::Error(std::move(message)); }

// Comparison carries a bare pointer to one of these, which stays valid because they have static
// storage.
const char kMissingComparand[] = "missing argument for comparison";
const char kBadComparisonType[] = "invalid type for comparison";
const char kBadComparison[] = "incompatible types for comparison";

// Whether `index` is an integer within [0, size], as an index argument must be; if so, sets *out
// to it. The error of one that is not is made apart, so that an index in range makes no Status.
bool IndexWithin(const Value& index, size_t size, int64_t* out) {
  if (index.kind() != Value::Kind::kInt && index.kind() != Value::Kind::kUint8) return false;
  const int64_t x = index.AsInt();
  // The length itself passes, because a slice may start or end there: for "abc", 0 to 3 are
  // accepted, 4 and -1 are not.
  if (x < 0 || static_cast<uint64_t>(x) > size) return false;
  *out = x;
  return true;
}

// The error of an index that IndexWithin refused.
base::Status IndexError(const Value& index) {
  // An integer index gets here only for being out of range, so its kind alone selects the message.
  switch (index.kind()) {
    case Value::Kind::kInt:
    case Value::Kind::kUint8:
      return Err("index out of range: " + std::to_string(index.AsInt()));
    case Value::Kind::kAbsent:
    case Value::Kind::kNil:
      return Err("cannot index slice/array with nil");
    default:
      return Err("cannot index slice/array with type " + std::string(index.TypeName()));
  }
}

}  // namespace

void AppendHtmlEscaped(std::string* out, std::string_view s) {
  AppendReplaced(out, s, kHtmlEntityReplacements);
}

void AppendJsEscaped(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Start of the bytes not yet copied. Ordinary bytes are only stepped over, then appended as one
  // run when a special byte or the end is reached.
  size_t last = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool special = c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' ||
                   c == '=' || c < ' ' || c >= 0x80;
    if (!special) continue;
    out->append(s.substr(last, i - last));
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out->append("\\\\");
          break;
        case '\'':
          out->append("\\'");
          break;
        case '"':
          out->append("\\\"");
          break;
        case '<':
          out->append("\\u003C");
          break;
        case '>':
          out->append("\\u003E");
          break;
        case '&':
          out->append("\\u0026");
          break;
        case '=':
          out->append("\\u003D");
          break;
        default:
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
          break;
      }
    } else {
      auto [r, size] = DecodeRune(s, i);
      // An invalid byte decodes as U+FFFD of length 1 and is copied unchanged, not replaced.
      if (IsPrintRune(r) || (r == 0xFFFD && size == 1)) {
        out->append(s.substr(i, static_cast<size_t>(size)));
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04X", r);
        out->append(buf);
      }
      // The loop's own ++i adds the last step, so a sequence of three bytes moves i on by two
      // here.
      i += static_cast<size_t>(size) - 1;
    }
    last = i + 1;
  }
  out->append(s.substr(last));
}

void AppendQueryEscaped(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // char may be signed; without the cast a byte of 0x80 or more could give a negative index into
    // kHex. Escaping goes byte by byte, so U+00E9 becomes %C3%A9.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out->push_back(ch);
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    }
  }
}

std::string EscaperArgumentText(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Value::Kind::kString)
    return std::string(args[0].AsString());
  // Works on a copy, as `args` is read-only and AppendSprint would print absent and nil operands
  // as "<nil>".
  std::vector<Value> printable(args.begin(), args.end());
  for (Value& v : printable) {
    if (v.IsNothing()) v = Value::String("<no value>");
  }
  std::string out;
  AppendSprint(&out, printable);
  return out;
}

Comparison Equal(const Value& first, std::span<const Value> others) {
  if (others.empty()) return {false, kMissingComparand};
  // Most conditions compare one integer or string with another of its kind: that answer needs
  // none of the cross-kind rules below.
  if (others.size() == 1 && first.kind() == others[0].kind()) {
    if (first.kind() == Value::Kind::kInt) return {first.AsInt() == others[0].AsInt()};
    if (first.kind() == Value::Kind::kString) return {first.AsString() == others[0].AsString()};
  }
  BasicKind k1 = KindOf(first);
  // Operands are tried in order and the first match ends the search, so 1 against 1, "a" is true,
  // but 1 against "a", 1 is an error.
  for (const Value& arg : others) {
    BasicKind k2 = KindOf(arg);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
        truth = first.AsInt() >= 0 && first.AsInt() == arg.AsInt();
      } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
        // A kInvalid operand against any other kind matches no branch here: the pair is unequal,
        // without an error.
        truth = arg.AsInt() >= 0 && first.AsInt() == arg.AsInt();
      } else if (k1 != BasicKind::kInvalid && k2 != BasicKind::kInvalid) {
        return {false, kBadComparison};
      }
    } else {
      switch (k1) {
        case BasicKind::kBool:
          truth = first.AsBool() == arg.AsBool();
          break;
        case BasicKind::kComplex:
          truth = first.AsComplex() == arg.AsComplex();
          break;
        case BasicKind::kFloat:
          truth = first.AsFloat() == arg.AsFloat();
          break;
        case BasicKind::kInt:
        case BasicKind::kUint:
          truth = first.AsInt() == arg.AsInt();
          break;
        case BasicKind::kString:
          truth = first.AsString() == arg.AsString();
          break;
        case BasicKind::kInvalid:
          truth = true;  // Both are nil.
          break;
      }
    }
    if (truth) return {true};
  }
  return {false};
}

Comparison Less(const Value& a, const Value& b) {
  BasicKind k1 = KindOf(a);
  if (k1 == BasicKind::kInvalid) return {false, kBadComparisonType};
  BasicKind k2 = KindOf(b);
  if (k2 == BasicKind::kInvalid) return {false, kBadComparisonType};
  if (k1 != k2) {
    // Signed comparison is right for mixed kinds: a kUint comes from a uint8_t and fits in
    // int64_t, so -1 is less than an unsigned 0.
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) return {a.AsInt() < b.AsInt()};
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) return {a.AsInt() < b.AsInt()};
    return {false, kBadComparison};
  }
  switch (k1) {
    case BasicKind::kBool:
    case BasicKind::kComplex:
      return {false, kBadComparisonType};
    case BasicKind::kFloat:
      return {a.AsFloat() < b.AsFloat()};
    case BasicKind::kString:
      // Orders by bytes taken as unsigned, not by any locale: "Z" comes before "a", and non-ASCII
      // text after ASCII.
      return {a.AsString() < b.AsString()};
    default:
      return {a.AsInt() < b.AsInt()};
  }
}

Comparison LessOrEqual(const Value& a, const Value& b) {
  Comparison less = Less(a, b);
  // Kinds that have no order, such as bool, stop here with the error from Less, so Equal never
  // gets to accept them. With a NaN both steps are false.
  if (less.error != nullptr || less.truth) return less;
  return Equal(a, std::span<const Value>(&b, 1));
}

base::Status Index(const Value& item, std::span<const Value> indexes, Value* out) {
  if (item.IsNothing()) return Err("index of untyped nil");
  // The item is read where it is; each index makes a byte, which the next one indexes.
  const Value* current = &item;
  // Holds the byte that `current` points to after the first index, so it must outlive the loop. A
  // byte is not a string, so a second index fails the kind check. With no index, the item itself
  // is the result.
  Value element;
  for (const Value& index : indexes) {
    if (current->kind() != Value::Kind::kString) {
      return Err("can't index item of type " + std::string(current->TypeName()));
    }
    const std::string_view s = current->AsString();
    int64_t x;
    if (!IndexWithin(index, s.size(), &x)) return IndexError(index);
    // IndexWithin lets the length through, but no byte is there: for "abc", 2 gives 99 and 3 is
    // refused.
    if (static_cast<size_t>(x) == s.size()) return Err("index out of range: " + std::to_string(x));
    element = Value::Uint8(static_cast<uint8_t>(s[static_cast<size_t>(x)]));
    current = &element;
  }
  *out = *current;
  return base::Status();
}

base::Status Slice(const Value& item, std::span<const Value> indexes, Value* out) {
  if (item.IsNothing()) return Err("slice of untyped nil");
  if (indexes.size() > 3) return Err("too many slice indexes: " + std::to_string(indexes.size()));
  if (item.kind() != Value::Kind::kString) {
    return Err("can't slice item of type " + std::string(item.TypeName()));
  }
  // Has to come before the loop below, which would otherwise write past the two elements of idx.
  if (indexes.size() == 3) return Err("cannot 3-index slice a string");
  const std::string_view s = item.AsString();
  // Bounds not given keep these defaults, the whole string. For "hello", the index 1 alone gives
  // "ello", and 1 with 3 gives "el".
  int64_t idx[2] = {0, static_cast<int64_t>(s.size())};
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!IndexWithin(indexes[i], s.size(), &idx[i])) return IndexError(indexes[i]);
  }
  // Each bound is already within the string, so only their order is left to check. Equal bounds
  // give an empty string.
  if (idx[0] > idx[1]) {
    return Err("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // Written where it goes, without a string made and moved into the value.
  out->SetEmptyString()->assign(
      s.substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0])));
  return base::Status();
}

base::Status Length(const Value& item, Value* out) {
  if (item.kind() == Value::Kind::kString) {
    // Counts bytes, not characters: U+00E9 alone has length 2.
    out->SetInt(static_cast<int64_t>(item.AsString().size()));
    return base::Status();
  }
  if (item.IsNothing()) return Err("len of untyped nil");
  return Err("len of type " + std::string(item.TypeName()));
}

}  // namespace templating
