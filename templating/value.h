// templating/value.h
//
// The values a template computes with: the absent value (the page's null data and every field
// looked up on it), nil, booleans, integers (int, and the unsigned bytes that index yields),
// floating-point and complex numbers, and strings. Absent and nil print differently and the
// escaping functions of the HTML escaper print nothing for absent, so the kinds stay distinct.
//
// A value holds a std::string only while it is a string, so that copying, moving and destroying
// the other kinds costs no string operations.
//
// Thread safety: thread-compatible value type.

#ifndef TEMPLATING_VALUE_H_
#define TEMPLATING_VALUE_H_

#include <complex>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace templating {

class Value {
 public:
  enum class Kind { kAbsent, kNil, kBool, kInt, kUint8, kFloat, kComplex, kString };

  // The absent value.
  Value() {}
  Value(const Value& other)
      : kind_(other.kind_), int_(other.int_), float_(other.float_), imag_(other.imag_) {
    if (kind_ == Kind::kString) new (&string_) std::string(other.string_);
  }
  Value(Value&& other) noexcept
      : kind_(other.kind_), int_(other.int_), float_(other.float_), imag_(other.imag_) {
    if (kind_ == Kind::kString) new (&string_) std::string(std::move(other.string_));
  }
  Value& operator=(const Value& other) {
    AssignString(other.kind_, other.string_);
    AssignScalars(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    AssignString(other.kind_, std::move(other.string_));
    AssignScalars(other);
    return *this;
  }
  ~Value() {
    if (kind_ == Kind::kString) string_.~basic_string();
  }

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
    v.float_ = c.real();
    v.imag_ = c.imag();
    return v;
  }
  static Value String(std::string s) {
    Value v;
    new (&v.string_) std::string(std::move(s));
    v.kind_ = Kind::kString;
    return v;
  }

  Kind kind() const { return kind_; }
  bool IsAbsent() const { return kind_ == Kind::kAbsent; }
  // Absent or nil: what the comparison and indexing functions treat as "no value".
  bool IsNothing() const { return kind_ == Kind::kAbsent || kind_ == Kind::kNil; }

  bool AsBool() const { return int_ != 0; }
  int64_t AsInt() const { return int_; }
  double AsFloat() const { return float_; }
  std::complex<double> AsComplex() const { return {float_, imag_}; }
  // The string of a string value; the empty string for the other kinds.
  const std::string& AsString() const { return kind_ == Kind::kString ? string_ : kNoString; }
  // Moves the string out, leaving the value an empty string: for a value about to be discarded.
  std::string TakeString() { return kind_ == Kind::kString ? std::move(string_) : std::string(); }

  // The name of the value's type as %T prints it: "int", "string", "<nil>" ...
  std::string_view TypeName() const;

  // The truth of the value as a condition: false, 0, "", nil and absent are false.
  bool Truth() const;

 private:
  inline static const std::string kNoString;

  // Only for the kinds without a string.
  explicit Value(Kind kind) : kind_(kind) {}

  // Gives this value the string of a value of kind `kind` (`s`), or none when that is no string.
  // The kind itself is set by AssignScalars.
  template <typename String>
  void AssignString(Kind kind, String&& s) {
    if (kind == Kind::kString) {
      if (kind_ == Kind::kString) {
        string_ = std::forward<String>(s);
      } else {
        new (&string_) std::string(std::forward<String>(s));
      }
    } else if (kind_ == Kind::kString) {
      string_.~basic_string();
    }
  }
  void AssignScalars(const Value& other) {
    kind_ = other.kind_;
    int_ = other.int_;
    float_ = other.float_;
    imag_ = other.imag_;
  }

  Kind kind_ = Kind::kAbsent;
  int64_t int_ = 0;
  double float_ = 0;
  double imag_ = 0;
  union {
    std::string string_;  // Constructed while kind_ is kString.
  };
};

}  // namespace templating

#endif  // TEMPLATING_VALUE_H_
