// templating/value.h
//
// The values a template computes with: the absent value (the page's null data and every field
// looked up on it), nil, booleans, integers (int, and the unsigned bytes that index yields),
// floating-point and complex numbers, and strings. Absent and nil print differently and the
// escaping functions of the HTML escaper print nothing for absent, so the kinds stay distinct.
//
// A value holds a std::string only while it is a string of its own, so that copying, moving and
// destroying the other kinds costs no string operations. A string may also be borrowed: a view of
// text that outlives the value, such as a string constant of the template being executed, which
// then costs no copy however often it is passed on.
//
// Thread safety: thread-compatible value type.

#ifndef TEMPLATING_VALUE_H_
#define TEMPLATING_VALUE_H_

#include <complex>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace templating {

class Value {
 public:
  enum class Kind { kAbsent, kNil, kBool, kInt, kUint8, kFloat, kComplex, kString };

  // The absent value.
  Value() : bits_{} {}
  Value(const Value& other) : kind_(other.kind_), owns_string_(other.owns_string_) {
    if (other.OwnsString()) {
      new (&string_) std::string(other.string_);
    } else {
      CopyBits(other);
    }
  }
  Value(Value&& other) noexcept : kind_(other.kind_), owns_string_(other.owns_string_) {
    if (other.OwnsString()) {
      new (&string_) std::string(std::move(other.string_));
    } else {
      CopyBits(other);
    }
  }
  // Assigning a value without a string of its own, the common case, is short enough to inline,
  // which lets the compiler drop what it knows of the value assigned; the string is copied or
  // moved out of line. Both are inlined always: left to itself, the compiler calls them out of
  // line from the executor's larger functions, through which every result of a call (the move)
  // and every variable read (the copy) reaches its place.
  [[gnu::always_inline]] Value& operator=(const Value& other) {
    if (this == &other) return *this;
    if (other.OwnsString()) return AssignString(other);
    ReleaseString();
    CopyBits(other);
    kind_ = other.kind_;
    owns_string_ = false;
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& other) noexcept {
    if (other.OwnsString()) return AssignString(std::move(other));
    ReleaseString();
    CopyBits(other);
    kind_ = other.kind_;
    owns_string_ = false;
    return *this;
  }
  ~Value() { ReleaseString(); }

  static Value Nil() { return Value(Kind::kNil); }
  static Value Bool(bool b) {
    Value v(Kind::kBool);
    v.int_ = b ? 1 : 0;
    return v;
  }
  static Value Int(int64_t i) {
    Value v(Kind::kInt);
    v.int_ = i;
    return v;
  }
  static Value Uint8(uint8_t i) {
    Value v(Kind::kUint8);
    v.int_ = i;
    return v;
  }
  static Value Float(double f) {
    Value v(Kind::kFloat);
    v.float_ = f;
    return v;
  }
  static Value Complex(std::complex<double> c) {
    Value v(Kind::kComplex);
    v.complex_ = {c.real(), c.imag()};
    return v;
  }
  static Value String(std::string s) {
    Value v;
    new (&v.string_) std::string(std::move(s));
    v.kind_ = Kind::kString;
    v.owns_string_ = true;
    return v;
  }
  // A string value that refers to `s`, which must outlive the value and every copy of it.
  static Value BorrowedString(std::string_view s) {
    Value v;
    v.view_ = s;
    v.kind_ = Kind::kString;
    return v;
  }

  Kind kind() const { return kind_; }
  // The size of the string of its own the value holds, 0 when it holds none: the memory that each
  // copy of the value takes beyond its own size.
  size_t OwnedStringSize() const { return owns_string_ ? string_.size() : 0; }
  bool IsAbsent() const { return kind_ == Kind::kAbsent; }
  // Absent or nil: what the comparison and indexing functions treat as "no value".
  bool IsNothing() const { return kind_ == Kind::kAbsent || kind_ == Kind::kNil; }

  // Each for its kinds only: AsBool for kBool, AsInt for kBool, kInt and kUint8, AsFloat for
  // kFloat, AsComplex for kComplex.
  bool AsBool() const { return int_ != 0; }
  int64_t AsInt() const { return int_; }
  double AsFloat() const { return float_; }
  std::complex<double> AsComplex() const { return {complex_.real, complex_.imag}; }
  // The string of a string value; the empty string for the other kinds.
  std::string_view AsString() const {
    if (kind_ != Kind::kString) return {};
    return owns_string_ ? std::string_view(string_) : view_;
  }
  // Each makes the value the boolean `b`, the integer `i`, the byte `u` or a string that refers
  // to `s` where it is: what assigning Value::Bool(b), Value::Int(i), Value::Uint8(u) or
  // Value::BorrowedString(s) does, without the value made to be moved in, which the compiler
  // keeps in memory, written in parts and read back whole.
  void SetBool(bool b) { SetInteger(Kind::kBool, b ? 1 : 0); }
  void SetInt(int64_t i) { SetInteger(Kind::kInt, i); }
  void SetUint8(uint8_t u) { SetInteger(Kind::kUint8, u); }
  void SetBorrowedString(std::string_view s) {
    ReleaseString();
    kind_ = Kind::kString;
    owns_string_ = false;
    view_ = s;
  }
  // Makes the value the string `s`, of its own.
  void SetString(std::string s) {
    if (OwnsString()) {
      string_ = std::move(s);
    } else {
      new (&string_) std::string(std::move(s));
    }
    kind_ = Kind::kString;
    owns_string_ = true;
  }
  // Makes the value an empty string of its own and returns that string, so that text is written
  // into the value where it is instead of being moved in; a string of its own keeps its room.
  // The pointer is valid until the value changes.
  std::string* SetEmptyString() {
    if (OwnsString()) {
      string_.clear();
    } else {
      new (&string_) std::string();
    }
    kind_ = Kind::kString;
    owns_string_ = true;
    return &string_;
  }

  // The name of the value's type as %T prints it: "int", "string", "<nil>" ...
  std::string_view TypeName() const;

  // The truth of the value as a condition: false, 0, "", nil and absent are false. Inline, as
  // every condition asks it.
  bool Truth() const {
    switch (kind_) {
      case Kind::kAbsent:
      case Kind::kNil:
        return false;
      case Kind::kBool:
      case Kind::kInt:
      case Kind::kUint8:
        return int_ != 0;
      case Kind::kFloat:
        return float_ != 0;
      case Kind::kComplex:
        return complex_.real != 0 || complex_.imag != 0;
      case Kind::kString:
        return !AsString().empty();
    }
    return false;
  }

 private:
  struct ComplexParts {
    double real;
    double imag;
  };

  // Only for the kinds without a string.
  explicit Value(Kind kind) : kind_(kind), bits_{} {}

  bool OwnsString() const { return owns_string_; }
  // SetBool, SetInt and SetUint8: `kind` is kBool, kInt or kUint8.
  void SetInteger(Kind kind, int64_t i) {
    ReleaseString();
    kind_ = kind;
    owns_string_ = false;
    int_ = i;
  }
  // The assignments of a value with a string of its own.
  Value& AssignString(const Value& other);
  Value& AssignString(Value&& other) noexcept;
  // Destroys the string of its own the value holds, if any; the kind and the flag are left to the
  // caller.
  void ReleaseString() {
    if (OwnsString()) string_.~basic_string();
  }
  // Copies the payload of a value that holds no string of its own: whichever of the scalars or
  // the view it holds lies within bits_.
  void CopyBits(const Value& other) { std::memcpy(bits_, other.bits_, sizeof bits_); }

  Kind kind_ = Kind::kAbsent;
  // Whether the value is a string held in string_; a string value without one is borrowed, its
  // text in view_. One flag, so that copying, moving and destroying test one byte.
  bool owns_string_ = false;
  // One member, chosen by the kind, is in use; a value with no string of its own is its bits.
  union {
    int64_t int_;            // kBool, kInt, kUint8.
    double float_;           // kFloat.
    ComplexParts complex_;   // kComplex.
    std::string_view view_;  // kString while not owns_string_.
    std::string string_;     // kString while owns_string_.
    unsigned char bits_[sizeof(ComplexParts) > sizeof(std::string_view) ? sizeof(ComplexParts)
                                                                        : sizeof(std::string_view)];
  };
};

}  // namespace templating

#endif  // TEMPLATING_VALUE_H_
