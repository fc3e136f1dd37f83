#include "templating/value.h"

namespace templating {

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

bool Value::Truth() const {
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

}  // namespace templating
