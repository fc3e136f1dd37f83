/*
 * Finishes the assignments that the inlined operators hand over when the source owns its string,
 * and names kinds for printing.
 */
#include "templating/value.h"

namespace templating {

Value& Value::AssignString(const Value& other) {
  if (OwnsString()) {
    string_ = other.string_;
  } else {
    // No string lives in the union yet, so one is constructed in place; assigning would use the
    // scalar's bytes as a string.
    new (&string_) std::string(other.string_);
  }
  kind_ = other.kind_;
  // Set only once the string exists: if copying throws, the destructor won't destroy one never
  // built.
  owns_string_ = true;
  return *this;
}

Value& Value::AssignString(Value&& other) noexcept {
  if (OwnsString()) {
    string_ = std::move(other.string_);
  } else {
    new (&string_) std::string(std::move(other.string_));
  }
  // `other` keeps its flag, so its destructor still destroys the moved-from string.
  kind_ = other.kind_;
  owns_string_ = true;
  return *this;
}

std::string_view Value::TypeName() const {
  switch (kind_) {
    case Kind::kAbsent:
    case Kind::kNil:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint8:
      return "uint8";
    case Kind::kFloat:
      return "float64";
    case Kind::kComplex:
      return "complex128";
    case Kind::kString:
      return "string";
  }
  return "<nil>";
}

}  // namespace templating
