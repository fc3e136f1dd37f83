// templating/value.h
//
// The values a template computes with: the absent value (the page's null data and every field
// looked up on it), nil, booleans, integers (int, and the unsigned bytes that index yields),
// floating-point and complex numbers, and strings. Absent and nil print differently and the
// escaping functions of the HTML escaper print nothing for absent, so the kinds stay distinct.
//
// Thread safety: thread-compatible value type.

#ifndef TEMPLATING_VALUE_H_
#define TEMPLATING_VALUE_H_

#include <complex>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace templating {

class Value {
 public:
  enum class Kind { kAbsent, kNil, kBool, kInt, kUint8, kFloat, kComplex, kString };

  // The absent value.
  Value() = default;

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
    Value v(Kind::kString);
    v.string_ = std::move(s);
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
  const std::string& AsString() const { return string_; }

  // The name of the value's type as %T prints it: "int", "string", "<nil>" ...
  std::string_view TypeName() const;

  // The truth of the value as a condition: false, 0, "", nil and absent are false.
  bool Truth() const;

 private:
  explicit Value(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kAbsent;
  int64_t int_ = 0;
  double float_ = 0;
  double imag_ = 0;
  std::string string_;
};

}  // namespace templating

#endif  // TEMPLATING_VALUE_H_
