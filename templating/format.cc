/*
 * Turns values into text for printf-like formats, for print and println, and for quoting,
 * appending to a string that the caller owns. A short-lived Printer carries the flags of the
 * current verb: DoPrintf clears and refills them at each '%', and PrintArg picks the writer for
 * the value's kind, which reads those shared flags. Code that changes a flag for one value
 * therefore puts it back afterwards. Floats first become signed text in FloatText, from exact
 * short digits where these exist and from std::to_chars otherwise, and are padded after that.
 * Misuse of a format does not stop the output but leaves a marker such as %!(NOVERB) in it.
 */
#include "templating/format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>
#include <limits>

#include "templating/byte_search.h"

namespace templating {
namespace {

// Index 16 holds the letter of the "0x" prefix, so that one pointer gives the digits and the
// prefix in the same case.
constexpr char kLowerHex[] = "0123456789abcdefx";
constexpr char kUpperHex[] = "0123456789ABCDEFX";
// DecodeRune returns this with width 1 for a malformed byte, while a U+FFFD that really stands in
// the text decodes with width 3. Callers tell the two apart by the width.
constexpr uint32_t kRuneError = 0xFFFD;
constexpr uint32_t kMaxRune = 0x10FFFF;

// The bytes that AppendQuoted copies as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainInQuotes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Surrogates, 0xD800 to 0xDFFF, are left out because UTF-8 has no form for them.
bool ValidRune(uint32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Widths are counted in runes, not bytes: "é" is two bytes but counts as 1. A malformed byte
// counts as one rune, since DecodeRune then advances by 1.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).second;
  return n;
}

void AppendEscapedRune(std::string* out, uint32_t r, char quote, bool ascii_only) {
  if (r == static_cast<uint32_t>(quote) || r == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrintRune(r)) {
      out->push_back(static_cast<char>(r));
      return;
    }
  } else if (IsPrintRune(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out->append("\\a");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\v':
      out->append("\\v");
      return;
    default:
      break;
  }
  // The control characters that have no short escape end here: 0x1B gives \x1b.
  if (r < ' ' || r == 0x7f) {
    out->append("\\x");
    out->push_back(kLowerHex[(r >> 4) & 0xF]);
    out->push_back(kLowerHex[r & 0xF]);
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  // Four hex digits reach up to 0xFFFF, larger runes take eight: U+1F600 gives \U0001f600.
  if (r < 0x10000) {
    out->append("\\u");
    for (int s = 12; s >= 0; s -= 4) out->push_back(kLowerHex[(r >> s) & 0xF]);
  } else {
    out->append("\\U");
    for (int s = 28; s >= 0; s -= 4) out->push_back(kLowerHex[(r >> s) & 0xF]);
  }
}

// "00" to "99": the decimal digits are written two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    // The pair for i starts at 2 * i: for 42, index 84 holds '4' and index 85 holds '2'.
    pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the decimal digits of u backwards, ending just before `end`; returns the first. Unlike
// std::to_chars it does not count the digits first, which is most of the work for the short
// numbers that pages print.
char* WriteDecimalDigits(uint64_t u, char* end) {
  // 12345 writes "45", leaves 123, writes "23" before it and then the single digit 1. The largest
  // u needs 20 bytes before `end`; nothing here checks for them.
  char* first = end;
  while (u >= 100) {
    first -= 2;
    std::memcpy(first, &kDigitPairs[2 * (u % 100)], 2);
    u /= 100;
  }
  // What is left is below 100. Zero takes the single-digit branch, so at least one digit is
  // written for every u.
  if (u >= 10) {
    first -= 2;
    std::memcpy(first, &kDigitPairs[2 * u], 2);
  } else {
    *--first = static_cast<char>('0' + u);
  }
  return first;
}

// Appends n in decimal.
void AppendDecimal(std::string* out, int64_t n) {
  char text[kMaxDecimalSize];
  out->append(DecimalText(n, text));
}

// Whether s can stand between backquotes, where no escapes exist. A backquote, a control character
// other than the tab, DEL, a byte-order mark or a malformed byte rules it out; an empty s passes.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = DecodeRune(s, i);
    i += width;
    // A genuine U+FFFD is three bytes wide and is accepted here, so the test for kRuneError below
    // sees malformed bytes only.
    if (width > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// ---- Floating-point conversion, in the forms %e %f %g %x %b produce. ----

// Room for the text of a conversion: on the stack up to kStackSize bytes, the sizes that the
// precisions of formats need, on the heap beyond.
template <size_t kStackSize>
class ConversionBuffer {
 public:
  explicit ConversionBuffer(size_t size) {
    // Up to kStackSize bytes, first_ keeps its initial value and points at stack_.
    if (size > kStackSize) {
      heap_.resize(size);
      first_ = heap_.data();
    }
  }
  // first_ may point into the object itself; a member-wise copy would point into the buffer of its
  // source.
  ConversionBuffer(const ConversionBuffer&) = delete;
  ConversionBuffer& operator=(const ConversionBuffer&) = delete;

  char* data() { return first_; }

 private:
  // Not initialized, so only the bytes that a conversion has written may be read.
  char stack_[kStackSize];
  std::string heap_;
  char* first_ = stack_;
};

// Decimal digits of |v| without trailing zeros: v = 0.digits * 10^dp. Zero has no digits.
struct Decimal {
  std::string digits;
  // Where the point stands relative to the first digit: 125 has the digits "125" and dp 3, 0.05
  // has the digit "5" and dp -1.
  int dp = 0;
};

// A finite double v >= 0 as mantissa * 2^exponent, with the mantissa odd unless v is a whole
// number (zero is 0 * 2^0), so that a fraction has no factor 2 in common with its denominator.
struct BinaryParts {
  uint64_t mantissa;
  int exponent;
};

// The sign bit of v must be clear, since the exponent is taken without masking it off. 1.25 starts
// as 5 * 2^50 * 2^-52 and is reduced to 5 * 2^-2.
BinaryParts SplitDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased_exponent = static_cast<int>(bits >> 52);
  // These are the values for a subnormal number, whose biased exponent is 0: no implicit leading
  // bit, and a fixed exponent of -1074.
  BinaryParts parts{bits & ((uint64_t{1} << 52) - 1), -1074};
  if (biased_exponent != 0) {
    // A normal number has an implicit leading bit; 1075 is the exponent bias of 1023 plus the 52
    // bits of the fraction.
    parts.mantissa |= uint64_t{1} << 52;
    parts.exponent = biased_exponent - 1075;
  }
  // Zero is settled first: std::countr_zero of 0 is 64, and shifting by 64 bits is undefined.
  if (parts.mantissa == 0) {
    parts.exponent = 0;
  } else if (parts.exponent < 0) {
    // The cap at -exponent stops the reduction once v is whole: 8 is 2^52 * 2^-49, gives up 49 of
    // its 52 zeros and becomes 8 * 2^0.
    const int zeros = std::min(std::countr_zero(parts.mantissa), -parts.exponent);
    parts.mantissa >>= zeros;
    parts.exponent += zeros;
  }
  return parts;
}

// The exact decimal digits of v > 0 when there are at most 15 of them, as for the short numbers
// written in templates (1.25 is 5 * 2^-2 = 125 * 10^-2). Such a v lies between 10^-21 and 10^15,
// where two decimals of at most 15 significant digits never read back as the same double; so
// these digits are the shortest that read back as v, and what any precision of as many digits or
// more rounds v to.
bool ExactShortDecimal(double v, Decimal* d) {
  constexpr uint64_t kLimit = 1'000'000'000'000'000;  // 10^15
  const BinaryParts parts = SplitDouble(v);
  uint64_t n = parts.mantissa;
  if (n >= kLimit) return false;
  int scale = 0;  // v = n * 10^-scale
  if (parts.exponent >= 0) {
    // 2^50 already exceeds 10^15, and testing the exponent first keeps the shift count in range.
    // The second test makes sure that n << exponent stays below the limit.
    if (parts.exponent >= 50 || n >= kLimit >> parts.exponent) return false;
    n <<= parts.exponent;
  } else {
    // n * 2^-scale = n * 5^scale * 10^-scale; 5^22 > 10^15 bounds the loop.
    scale = -parts.exponent;
    for (int i = 0; i < scale; ++i) {
      // n is below 10^15 before each step, so the product cannot overflow 64 bits.
      n *= 5;
      if (n >= kLimit) return false;
    }
  }
  // n is below 10^15 here, so 15 digits are enough.
  char text[15];
  char* const end = text + sizeof text;
  char* first = end;
  for (; n != 0; n /= 10) *--first = static_cast<char>('0' + n % 10);
  // 1.25 has n = 125 and scale 2, which gives dp 1. This is computed before the trailing zeros go,
  // because they count towards the size: 100 keeps dp 3 although its digits become "1".
  d->dp = static_cast<int>(end - first) - scale;
  // v > 0 guarantees a digit other than 0, which stops the loop below before it can run past the
  // first digit.
  char* last = end;
  while (last[-1] == '0') --last;
  d->digits.assign(first, last);
  return true;
}

// 10^0 to 10^19, the powers that 64 bits hold.
constexpr std::array<uint64_t, 20> kPowersOf10 = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) {
    p = power;
    // After the last entry this computes 10^20, which wraps around; unsigned arithmetic allows
    // that, and the result is not stored.
    power *= 10;
  }
  return powers;
}();

// Appends v >= 0 with `prec` digits after the point, rounded half to even as std::to_chars
// rounds, when v * 10^prec is a whole number of 64 bits over a power of two: the short numbers and
// precisions that templates print, written without the general conversion. Returns false, having
// appended nothing, otherwise.
bool AppendFixedExactly(std::string* out, double v, int prec) {
  // Only the upper bound is tested: prec must not be negative, as it becomes an index into the
  // table. FloatText calls this for prec >= 0 only.
  if (prec >= static_cast<int>(kPowersOf10.size())) return false;
  const BinaryParts parts = SplitDouble(v);
  const uint64_t scale = kPowersOf10[static_cast<size_t>(prec)];
  // Dividing the maximum tells whether the product below would overflow without computing it.
  if (parts.mantissa > std::numeric_limits<uint64_t>::max() / scale) return false;
  // v * 10^prec = scaled * 2^exponent, rounded to the whole number n.
  const uint64_t scaled = parts.mantissa * scale;
  uint64_t n = scaled;
  if (parts.exponent > 0) {
    if (parts.exponent >= 64 || scaled > std::numeric_limits<uint64_t>::max() >> parts.exponent) {
      return false;
    }
    n = scaled << parts.exponent;
  } else if (parts.exponent < 0) {
    // Shifting by 64 bits or more is undefined, so such small exponents are left to the general
    // conversion.
    if (parts.exponent <= -64) return false;
    const int shift = -parts.exponent;
    // 0.125 with prec 2 is 100 * 2^-3: n is 12 with remainder 4, exactly half of 8, and as 12 is
    // even it stays, giving 0.12. 0.375 is 300 * 2^-3: n is 37, again with remainder 4, and as 37
    // is odd it becomes 38, giving 0.38.
    n = scaled >> shift;
    const uint64_t remainder = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (remainder > half || (remainder == half && (n & 1) != 0)) ++n;
  }
  char text[21];  // At most 20 digits, from n or from the zeros before the point, and the point.
  char* const end = text + sizeof text;
  char* first = end;
  // Exactly prec digits are written, with zeros once n has run out: n = 5 with prec 2 gives "05",
  // and the loop after the point then adds the 0 before it.
  for (int i = 0; i < prec; ++i, n /= 10) *--first = static_cast<char>('0' + n % 10);
  if (prec > 0) *--first = '.';
  do {
    *--first = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out->append(first, static_cast<size_t>(end - first));
  return true;
}

// `significant` < 0 asks for the shortest digits that read back as v.
Decimal DecimalDigits(double v, int significant) {
  Decimal d;
  if (v == 0) return d;
  if (ExactShortDecimal(v, &d)) {
    // The exact digits serve if no more of them are present than asked for. Otherwise the number
    // has to be rounded, which is left to std::to_chars below.
    if (significant < 0 || d.digits.size() <= static_cast<size_t>(significant)) return d;
    d = Decimal();
  }
  // Room for the digits asked for, the point and the exponent.
  const size_t room = static_cast<size_t>(std::max(significant, 0)) + 40;
  ConversionBuffer<80> buffer(room);
  char* first = buffer.data();
  char* last = first + room;
  // In scientific form the precision counts the digits after the point, one fewer than the
  // significant digits. Callers therefore pass at least 1, or a negative number for the shortest
  // form.
  std::to_chars_result result =
      significant < 0
          ? std::to_chars(first, last, v, std::chars_format::scientific)
          : std::to_chars(first, last, v, std::chars_format::scientific, significant - 1);
  if (result.ec != std::errc()) return d;
  std::string_view text(first, static_cast<size_t>(result.ptr - first));
  size_t e = text.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') d.digits.push_back(text[i]);
  }
  int exponent = 0;
  // std::from_chars accepts a minus sign but not a plus sign, so a '+' is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // The scientific form has one digit before the point, a Decimal has none: 1.25e+02 is 0.125 *
  // 10^3, so dp is 3.
  d.dp = exponent + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.dp = 0;
  return d;
}

// Serves decimal and binary exponents alike and writes at least two digits: 5 gives e+05, -120
// gives e-120.
void AppendExponent(std::string* out, char letter, int exp) {
  out->push_back(letter);
  out->push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out->push_back('0');
  out->append(std::to_string(exp));
}

// d.ddddde±dd with `prec` digits after the point.
void FormatE(std::string* out, const Decimal& d, int prec, char letter) {
  out->push_back(d.digits.empty() ? '0' : d.digits[0]);
  if (prec > 0) {
    out->push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // Past the last digit zeros fill up. Digits beyond prec would be cut without rounding, so
      // callers pass digits already rounded to that length.
      out->push_back(static_cast<size_t>(i) < d.digits.size() ? d.digits[i] : '0');
    }
  }
  // One less than dp, because the point stands after the first digit here and before it in
  // Decimal. Zero has no digits and takes exponent 0.
  AppendExponent(out, letter, d.digits.empty() ? 0 : d.dp - 1);
}

// ddd.ddd with `prec` digits after the point.
void FormatF(std::string* out, const Decimal& d, int prec) {
  int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    // Places between the last digit and the point are filled with zeros: the digits "12" with dp 4
    // give 1200.
    for (int i = 0; i < d.dp; ++i) out->push_back(i < nd ? d.digits[i] : '0');
  } else {
    out->push_back('0');
  }
  if (prec > 0) {
    out->push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // j is the index of the digit for the i-th place after the point, negative for the zeros
      // that lead a small number. The digit "5" with dp -1 and prec 2 gives 0.05: j is -1 for the
      // first place and 0 for the second.
      int j = d.dp + i - 1;
      out->push_back(j >= 0 && j < nd ? d.digits[j] : '0');
    }
  }
}

// Writes v >= 0 as 0x1.hhhp+dd; FloatText has written the sign before. While it works, the leading
// 1 of the mantissa sits at bit 60, with room for 15 hex digits below it. A negative prec writes
// as many digits as the value needs.
void FormatHexFloat(std::string* out, double v, int prec, char verb) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  // A subnormal number has the exponent of the smallest normal one and no implicit leading bit.
  if (exp == 0) {
    ++exp;
  } else {
    mant |= uint64_t{1} << 52;
  }
  exp -= 1023;
  if (mant == 0) exp = 0;
  mant <<= 60 - 52;
  // Only subnormal numbers need this loop: it moves their highest bit up to bit 60, so that they
  // start with 1 as well.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // 15 hex digits hold all 60 bits, so from there on nothing has to be rounded.
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    // `extra` is the part that is cut off, aligned so that half a unit is 2^59. Or-ing in the
    // lowest kept bit lifts an exact half above that mark only if the kept part is odd, which
    // rounds half to even.
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding up may carry into the next bit: 1.5 with prec 0 keeps 1, rounds to 2 and is brought
    // back to 1 with the exponent raised, giving 0x1p+01.
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = verb == 'X' ? kUpperHex : kLowerHex;
  out->push_back('0');
  out->push_back(verb);
  out->push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  // Drops the leading digit off the top, so that bits 60 to 63 hold the next hex digit.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out->push_back('.');
    while (mant != 0) {
      out->push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out->push_back('.');
    for (int i = 0; i < prec; ++i) {
      out->push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  AppendExponent(out, verb == 'X' ? 'P' : 'p', exp);
}

// The float as the conversion `verb` with precision `prec` (-1: shortest) writes it, always
// starting with its sign.
std::string FloatText(double v, char verb, int prec) {
  std::string out;
  // std::signbit, unlike v < 0, also sees the minus of -0.0. FmtFloatPrec relies on the sign being
  // at index 0 and removes or replaces it there.
  out.push_back(std::signbit(v) ? '-' : '+');
  if (std::isinf(v)) {
    out.append("Inf");
    return out;
  }
  if (std::isnan(v)) {
    // Replaces the sign written above, so a NaN starts with a plus whatever its sign bit.
    out = "+NaN";
    return out;
  }
  double a = std::fabs(v);
  switch (verb) {
    case 'e':
    case 'E': {
      if (prec < 0) {
        Decimal d = DecimalDigits(a, -1);
        FormatE(&out, d, d.digits.empty() ? 0 : static_cast<int>(d.digits.size()) - 1, verb);
      } else {
        // std::to_chars writes the form of %e, its exponent of at least two digits included.
        const size_t room = static_cast<size_t>(prec) + 40;
        ConversionBuffer<80> buffer(room);
        char* first = buffer.data();
        const std::to_chars_result result =
            std::to_chars(first, first + room, a, std::chars_format::scientific, prec);
        const size_t start = out.size();
        out.append(first, result.ptr);
        if (verb == 'E') out[out.find('e', start)] = 'E';
      }
      return out;
    }
    case 'f':
    case 'F': {
      if (prec < 0) {
        Decimal d = DecimalDigits(a, -1);
        // 1.25 has three digits and dp 1, hence two places. 100 has one digit and dp 3, where the
        // difference is negative and no places are written.
        FormatF(&out, d, std::max(static_cast<int>(d.digits.size()) - d.dp, 0));
      } else if (!AppendFixedExactly(&out, a, prec)) {
        // Up to 309 integer digits, the point and the fraction.
        const size_t room = static_cast<size_t>(prec) + 320;
        ConversionBuffer<400> buffer(room);
        char* first = buffer.data();
        auto result = std::to_chars(first, first + room, a, std::chars_format::fixed, prec);
        if (result.ec == std::errc()) {
          out.append(first, result.ptr);
        } else {
          FormatF(&out, DecimalDigits(a, -1), prec);
        }
      }
      return out;
    }
    case 'g':
    case 'G': {
      bool shortest = prec < 0;
      // The precision of %g counts significant digits, so the least that makes sense is one.
      if (prec == 0) prec = 1;
      Decimal d = DecimalDigits(a, shortest ? -1 : prec);
      int nd = static_cast<int>(d.digits.size());
      if (shortest) prec = nd;
      int eprec = prec;
      if (eprec > nd && nd >= d.dp) eprec = nd;
      // For the shortest form the switch to an exponent comes at 10^6: 100000 has exp 5 and is
      // written in full, 1000000 has exp 6 and becomes 1e+06.
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (nd == 0) exp = 0;
      // Small numbers switch below 10^-4: 0.0001 has exp -4 and stays as it is, 0.00001 becomes
      // 1e-05.
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        FormatE(&out, d, std::max(prec - 1, 0), verb == 'g' ? 'e' : 'E');
        return out;
      }
      // Going by the digits present avoids trailing zeros: 1.5 with precision 6 has two digits and
      // dp 1, so one place is written and not five.
      if (prec > d.dp) prec = nd;
      FormatF(&out, d, std::max(prec - d.dp, 0));
      return out;
    }
    case 'x':
    case 'X':
      FormatHexFloat(&out, a, prec, verb);
      return out;
    // The mantissa as a whole number and its power of two, not reduced: 1.0 gives
    // 4503599627370496p-52, which is 2^52 * 2^-52.
    case 'b': {
      uint64_t bits;
      std::memcpy(&bits, &a, sizeof bits);
      int exp = static_cast<int>((bits >> 52) & 0x7FF);
      uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
      if (exp == 0) {
        ++exp;
      } else {
        mant |= uint64_t{1} << 52;
      }
      exp -= 1023 + 52;
      out.append(std::to_string(mant));
      out.push_back('p');
      if (exp >= 0) out.push_back('+');
      out.append(std::to_string(exp));
      return out;
    }
    default:
      return out;
  }
}

// ---- The formatter: one verb with its flags. ----

struct Flags {
  bool wid_present = false;
  // Kept apart from prec because a precision of 0 differs from none: %.0f writes no places, %f
  // writes six.
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  // Not set together with minus: DoPrintf clears it when the text goes to the left, as zeros on
  // the right would change a number.
  bool zero = false;
  bool plus_v = false;
  // Set for %#v in place of sharp, which DoPrintf then clears. Strings are quoted and kUint8
  // values written in hex, without the other effects of sharp.
  bool sharp_v = false;
  int wid = 0;
  int prec = 0;
};

class Printer {
 public:
  // The string must outlive the Printer. The flags start cleared, so PrintArg with 'v' on a new
  // Printer writes the plain form of a value, which AppendValue relies on.
  explicit Printer(std::string* out) : out_(out) {}

  void DoPrintf(std::string_view format, std::span<const Value* const> args);
  void DoPrint(std::span<const Value> args);
  void DoPrintln(std::span<const Value> args);
  void PrintArg(const Value& arg, uint32_t verb);

 private:
  // Uses zeros whenever the zero flag is set; writers whose text must not be led by zeros clear
  // the flag around the call.
  void WritePadding(int n) {
    if (n <= 0) return;
    out_->append(static_cast<size_t>(n), flags_.zero ? '0' : ' ');
  }
  // Pads s to the width, counted in runes. A longer s is written whole, since a width does not
  // cut.
  void Pad(std::string_view s) {
    if (!flags_.wid_present || flags_.wid == 0) {
      out_->append(s);
      return;
    }
    int width = flags_.wid - static_cast<int>(RuneCount(s));
    if (!flags_.minus) {
      WritePadding(width);
      out_->append(s);
    } else {
      out_->append(s);
      WritePadding(width);
    }
  }
  void BadVerb(uint32_t verb, const Value* arg);
  void FmtInteger(uint64_t u, bool is_signed, uint32_t verb, const Value& arg);
  void FmtIntegerBase(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits);
  void FmtUnicode(uint64_t u);
  void FmtFloat(double v, uint32_t verb, const Value& arg);
  void FmtFloatPrec(double v, char verb, int prec);
  void FmtString(std::string_view s, uint32_t verb, const Value& arg);
  void FmtQ(std::string_view s);
  void FmtSx(std::string_view s, const char* digits);
  // The precision counts runes and cuts between them: precision 2 turns "aéb" into "aé", which is
  // three bytes. The result is a view into s, not a copy.
  std::string_view Truncate(std::string_view s) const {
    if (flags_.prec_present) {
      int n = flags_.prec;
      for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).second) {
        if (--n < 0) return s.substr(0, i);
      }
    }
    return s;
  }

  std::string* out_;
  Flags flags_;
  bool erroring_ = false;
};

// Writes %!verb(type=value), or <nil> in the parentheses when there is no value. PrintArg calls
// this and is called back, but with 'v', which each kind accepts, so the recursion ends there. The
// flags of the verb stay in force for the value.
void Printer::BadVerb(uint32_t verb, const Value* arg) {
  erroring_ = true;
  out_->append("%!");
  AppendRune(out_, verb);
  out_->push_back('(');
  if (arg != nullptr && !arg->IsNothing()) {
    out_->append(arg->TypeName());
    out_->push_back('=');
    PrintArg(*arg, 'v');
  } else {
    out_->append("<nil>");
  }
  out_->push_back(')');
  erroring_ = false;
}

void Printer::PrintArg(const Value& arg, uint32_t verb) {
  if (arg.IsNothing()) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(verb, nullptr);
    }
    return;
  }
  // %T and %p do not depend on the kind, so they are settled before the switch. %T obeys width and
  // precision as a string does.
  if (verb == 'T') {
    Pad(Truncate(arg.TypeName()));
    return;
  }
  if (verb == 'p') {
    BadVerb(verb, &arg);
    return;
  }
  switch (arg.kind()) {
    case Value::Kind::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(arg.AsBool() ? "true" : "false");
      } else {
        BadVerb(verb, &arg);
      }
      return;
    case Value::Kind::kInt:
      // The cast keeps the bit pattern, and is_signed = true makes FmtIntegerBase read the sign
      // back from it.
      FmtInteger(static_cast<uint64_t>(arg.AsInt()), true, verb, arg);
      return;
    case Value::Kind::kUint8:
      FmtInteger(static_cast<uint64_t>(arg.AsInt()), false, verb, arg);
      return;
    case Value::Kind::kFloat:
      FmtFloat(arg.AsFloat(), verb, arg);
      return;
    case Value::Kind::kComplex: {
      // The verb is checked here, before the parenthesis is written, so that a bad one is reported
      // once for the whole value and not for each part.
      switch (verb) {
        case 'v':
        case 'b':
        case 'g':
        case 'G':
        case 'x':
        case 'X':
        case 'f':
        case 'F':
        case 'e':
        case 'E': {
          bool old_plus = flags_.plus;
          out_->push_back('(');
          FmtFloat(arg.AsComplex().real(), verb, arg);
          // The sign of the imaginary part also separates it from the real one, as in (1+2i), so
          // it is forced for that part and the flag is restored after it. A width applies to each
          // part on its own.
          flags_.plus = true;
          FmtFloat(arg.AsComplex().imag(), verb, arg);
          out_->append("i)");
          flags_.plus = old_plus;
          return;
        }
        default:
          BadVerb(verb, &arg);
          return;
      }
    }
    case Value::Kind::kString:
      FmtString(arg.AsString(), verb, arg);
      return;
    default:
      return;
  }
}

void Printer::FmtInteger(uint64_t u, bool is_signed, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      // %#v of a byte writes 0xa for 10. DoPrintf has moved sharp into sharp_v, so it is switched
      // on just for this call to get the prefix.
      if (flags_.sharp_v && !is_signed) {
        bool old_sharp = flags_.sharp;
        flags_.sharp = true;
        FmtIntegerBase(u, 16, is_signed, 'v', kLowerHex);
        flags_.sharp = old_sharp;
      } else {
        FmtIntegerBase(u, 10, is_signed, verb, kLowerHex);
      }
      return;
    case 'd':
      FmtIntegerBase(u, 10, is_signed, verb, kLowerHex);
      return;
    case 'b':
      FmtIntegerBase(u, 2, is_signed, verb, kLowerHex);
      return;
    case 'o':
    case 'O':
      FmtIntegerBase(u, 8, is_signed, verb, kLowerHex);
      return;
    case 'x':
      FmtIntegerBase(u, 16, is_signed, verb, kLowerHex);
      return;
    case 'X':
      FmtIntegerBase(u, 16, is_signed, verb, kUpperHex);
      return;
    case 'c': {
      // A negative number arrives as a huge unsigned one, so it becomes U+FFFD as well.
      uint32_t r = u > kMaxRune ? kRuneError : static_cast<uint32_t>(u);
      std::string s;
      AppendRune(&s, r);
      Pad(s);
      return;
    }
    case 'q': {
      uint32_t r = u > kMaxRune ? kRuneError : static_cast<uint32_t>(u);
      std::string s;
      if (flags_.sharp && IsPrintRune(r)) {
        s.push_back('\'');
        AppendRune(&s, r);
        s.push_back('\'');
      } else {
        AppendQuotedRune(&s, r, flags_.plus);
      }
      Pad(s);
      return;
    }
    case 'U':
      FmtUnicode(u);
      return;
    default:
      BadVerb(verb, &arg);
      return;
  }
}

void Printer::FmtIntegerBase(uint64_t u, int base, bool is_signed, uint32_t verb,
                             const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic works for the smallest int64 too, whose magnitude of 2^63 has
  // no signed form.
  if (negative) u = ~u + 1;
  int prec = 0;
  if (flags_.prec_present) {
    prec = flags_.prec;
    // Zero with precision 0 has no digits at all; only the width is filled, and with spaces even
    // if the zero flag is set.
    if (prec == 0 && u == 0) {
      bool old_zero = flags_.zero;
      flags_.zero = false;
      WritePadding(flags_.wid);
      flags_.zero = old_zero;
      return;
    }
  } else if (flags_.zero && !flags_.minus && flags_.wid_present) {
    // Zero padding is treated as a precision, so that the zeros come after the sign: %05d of -42
    // leaves prec 4 and gives -0042. An explicit precision takes the branch above instead, and the
    // width is then filled with spaces.
    prec = flags_.wid;
    if (negative || flags_.plus || flags_.space) --prec;
  }
  // The text is the sign, the prefix of the base, the zeros up to the precision and the digits,
  // most significant first; the digits are written backwards from the end of their buffer. The
  // bases but 10 are powers of two, whose digits are groups of bits: no digit takes a division.
  char digit_buf[64];
  // 64 characters hold the longest text, a 64-bit number in base 2.
  char* const digits_end = digit_buf + sizeof digit_buf;
  char* first_digit = digits_end;
  if (base == 10) {
    first_digit = WriteDecimalDigits(u, digits_end);
  } else {
    // 1 bit for base 2, 3 for base 8 and 4 for base 16. The mask base - 1 picks one digit, which
    // works for powers of two only.
    const int bits_per_digit = std::countr_zero(static_cast<unsigned>(base));
    do {
      *--first_digit = digits[u & static_cast<uint64_t>(base - 1)];
      u >>= bits_per_digit;
    } while (u != 0);
  }
  // Not empty even for u = 0, as both ways of writing give at least one digit; the test of
  // digit_text[0] below depends on that.
  const std::string_view digit_text(first_digit, static_cast<size_t>(digits_end - first_digit));
  const size_t zeros = prec > static_cast<int>(digit_text.size())
                           ? static_cast<size_t>(prec) - digit_text.size()
                           : 0;
  char prefix[4];  // At most a sign, "0o" and a "0".
  size_t prefix_size = 0;
  if (negative) {
    prefix[prefix_size++] = '-';
  } else if (flags_.plus) {
    prefix[prefix_size++] = '+';
  } else if (flags_.space) {
    prefix[prefix_size++] = ' ';
  }
  // Goes by the verb, since %o and %O share base 8 and only %O has this prefix without the sharp
  // flag.
  if (verb == 'O') {
    prefix[prefix_size++] = '0';
    prefix[prefix_size++] = 'o';
  }
  if (flags_.sharp) {
    switch (base) {
      case 2:
        prefix[prefix_size++] = '0';
        prefix[prefix_size++] = 'b';
        break;
      case 8:
        // A leading zero already marks the base.
        if (zeros == 0 && digit_text[0] != '0') prefix[prefix_size++] = '0';
        break;
      case 16:
        prefix[prefix_size++] = '0';
        prefix[prefix_size++] = digits[16];
        break;
      default:
        break;
    }
  }
  // All of it is ASCII, so its width is its length; it is padded with spaces. Most numbers have
  // neither a prefix nor zeros, and appending nothing still costs a call.
  const size_t start = out_->size();
  if (prefix_size > 0) out_->append(prefix, prefix_size);
  if (zeros > 0) out_->append(zeros, '0');
  out_->append(digit_text);
  if (!flags_.wid_present) return;
  // Counted from `start`, because the output may hold earlier text. Sign, prefix and zeros are
  // part of the width.
  const int padding = flags_.wid - static_cast<int>(out_->size() - start);
  if (padding <= 0) return;
  if (flags_.minus) {
    out_->append(static_cast<size_t>(padding), ' ');
  } else {
    // The number is the last thing in the string, so inserting before it moves only its own few
    // bytes and needs no temporary string.
    out_->insert(start, static_cast<size_t>(padding), ' ');
  }
}

// Writes at least four hex digits: 0x41 gives U+0041, and with the sharp flag U+0041 'A'. A
// precision can ask for more digits but not for fewer.
void Printer::FmtUnicode(uint64_t u) {
  int prec = 4;
  if (flags_.prec_present && flags_.prec > 4) prec = flags_.prec;
  std::string hex;
  uint64_t v = u;
  do {
    // The digits are collected from the lowest up, padded with zeros at the high end and reversed
    // when appended.
    hex.push_back(kUpperHex[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
  std::string text = "U+";
  text.append(hex.rbegin(), hex.rend());
  if (flags_.sharp && u <= kMaxRune && IsPrintRune(static_cast<uint32_t>(u))) {
    text.append(" '");
    AppendRune(&text, static_cast<uint32_t>(u));
    text.push_back('\'');
  }
  bool old_zero = flags_.zero;
  // Padding goes before the "U+", where zeros would spoil the text, so the width is filled with
  // spaces.
  flags_.zero = false;
  Pad(text);
  flags_.zero = old_zero;
}

void Printer::FmtFloat(double v, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      // -1 asks for the shortest digits that read back as v, while %f and %e default to six
      // places. A precision in the format replaces either in FmtFloatPrec.
      FmtFloatPrec(v, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloatPrec(v, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'e':
    case 'E':
    case 'F':
      FmtFloatPrec(v, static_cast<char>(verb), 6);
      return;
    default:
      BadVerb(verb, &arg);
      return;
  }
}

void Printer::FmtFloatPrec(double v, char verb, int prec) {
  if (flags_.prec_present) prec = flags_.prec;
  std::string num = FloatText(v, verb == 'F' ? 'f' : verb, prec);
  if (flags_.space && num[0] == '+' && !flags_.plus) num[0] = ' ';
  // Index 0 is the sign, so these are the first letters of Inf and NaN. They are padded with
  // spaces, as zeros belong to digits only. NaN loses its sign unless a flag asks for one; Inf
  // keeps its plus even without a flag.
  if (num[1] == 'I' || num[1] == 'N') {
    bool old_zero = flags_.zero;
    flags_.zero = false;
    if (num[1] == 'N' && !flags_.space && !flags_.plus) num.erase(0, 1);
    Pad(num);
    flags_.zero = old_zero;
    return;
  }
  // The sharp flag keeps the point and, for %g, the trailing zeros: 1.5 has two of six digits and
  // becomes 1.50000. For %f and %e `digits` stays 0 and at most a point is added, so %#.0f of 3
  // gives "3.".
  if (flags_.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      // The exponent is set aside so that the point and the zeros go before it, and is put back at
      // the end. In hex an 'e' is a digit, so only 'p' ends the mantissa there.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      // Zeros in front of the first other digit are not significant and do not use up the count.
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      // In a plain 0 the zero itself counts as a digit, so %#g gives 0.00000 with five zeros after
      // the point.
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    while (digits > 0) {
      num.push_back('0');
      --digits;
    }
    num.append(tail);
  }
  if (flags_.plus || num[0] != '+') {
    // Zeros go between the sign and the digits: %06.1f of -2.5 gives -002.5. Pad would put them
    // before the sign.
    if (flags_.zero && !flags_.minus && flags_.wid_present &&
        flags_.wid > static_cast<int>(num.size())) {
      out_->push_back(num[0]);
      WritePadding(flags_.wid - static_cast<int>(num.size()));
      out_->append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // The plus from FloatText was not asked for, so it is left out and takes no part in the width.
  Pad(std::string_view(num).substr(1));
}

// For %s, %v and %q the precision counts runes of the text; for %x and %X it counts bytes.
void Printer::FmtString(std::string_view s, uint32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      if (flags_.sharp_v) {
        FmtQ(s);
      } else {
        Pad(Truncate(s));
      }
      return;
    case 's':
      Pad(Truncate(s));
      return;
    case 'x':
      FmtSx(s, kLowerHex);
      return;
    case 'X':
      FmtSx(s, kUpperHex);
      return;
    case 'q':
      FmtQ(s);
      return;
    default:
      BadVerb(verb, &arg);
      return;
  }
}

void Printer::FmtQ(std::string_view s) {
  // Cut before quoting, so that the precision counts runes of the text while quotes and escapes
  // come on top.
  s = Truncate(s);
  // Without a width to pad to, the quoted text goes straight to the output.
  std::string quoted;
  std::string* to = flags_.wid_present ? &quoted : out_;
  if (flags_.sharp && CanBackquote(s)) {
    to->push_back('`');
    to->append(s);
    to->push_back('`');
  } else {
    AppendQuoted(to, s, flags_.plus);
  }
  if (to == &quoted) Pad(quoted);
}

// The width is worked out beforehand, so the padding goes straight to the output. "hi" takes 4
// characters as 6869, 5 with the space flag as 68 69, 6 with sharp as 0x6869, and 9 with both as
// 0x68 0x69.
void Printer::FmtSx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (flags_.prec_present && flags_.prec < length) length = flags_.prec;
  int width = 2 * length;
  if (width > 0) {
    if (flags_.space) {
      if (flags_.sharp) width *= 2;
      width += length - 1;
    } else if (flags_.sharp) {
      width += 2;
    }
  } else {
    // Nothing to write, so there is no "0x" either, only the padding.
    if (flags_.wid_present) WritePadding(flags_.wid);
    return;
  }
  if (flags_.wid_present && flags_.wid > width && !flags_.minus) WritePadding(flags_.wid - width);
  if (flags_.sharp) {
    out_->push_back('0');
    out_->push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (flags_.space && i > 0) {
      out_->push_back(' ');
      if (flags_.sharp) {
        out_->push_back('0');
        out_->push_back(digits[16]);
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    out_->push_back(digits[c >> 4]);
    out_->push_back(digits[c & 0xF]);
  }
  if (flags_.wid_present && flags_.wid > width && flags_.minus) WritePadding(flags_.wid - width);
}

bool TooLarge(int x) { return x > 1000000 || x < -1000000; }

// Parses decimal digits of s[start, end): the number, whether there was one, and where it ends.
void ParseNum(std::string_view s, size_t start, size_t end, int* num, bool* isnum, size_t* newi) {
  *num = 0;
  *isnum = false;
  if (start >= end) {
    *newi = end;
    return;
  }
  size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before the next digit is added, so *num is at most 1000000 when multiplied and stays
    // within an int. A longer number is dropped together with the rest of the range; for a width
    // or precision DoPrintf then stands at the end of the format and reports NOVERB.
    if (TooLarge(*num)) {
      *num = 0;
      *isnum = false;
      *newi = end;
      return;
    }
    *num = *num * 10 + (s[i] - '0');
    *isnum = true;
  }
  *newi = i;
}

// Each round copies the text up to the next '%', then reads flags, index, width, precision,
// another index and the verb, in that order. arg_num is the next argument to use; a '*' takes one
// as well as the verb does.
void Printer::DoPrintf(std::string_view format, std::span<const Value* const> args) {
  size_t end = format.size();
  size_t arg_num = 0;
  // True while an index "[n]" has been read that no '*' has used yet. A width or a point directly
  // after it, as in %[1]5d, makes the index bad.
  bool after_index = false;
  // Stays set for the rest of the format: once arguments are picked by number, unused ones are not
  // reported as EXTRA.
  bool reordered = false;
  const size_t num_args = args.size();

  // An explicit argument index "[n]" at format[i].
  auto arg_number = [&](size_t arg, size_t i, bool* good_arg_num, size_t* new_i) -> std::pair<size_t, bool> {
    if (i >= end || format[i] != '[') {
      *new_i = i;
      return {arg, false};
    }
    reordered = true;
    // The index between the brackets counts from 1.
    int index = 0;
    // Without a closing bracket only the '[' is skipped, and the index counts as bad.
    size_t wid = 1;
    bool ok = false;
    std::string_view rest = format.substr(i);
    if (rest.size() >= 3) {
      for (size_t j = 1; j < rest.size(); ++j) {
        if (rest[j] == ']') {
          int width;
          bool isnum;
          size_t newj;
          ParseNum(rest, 1, j, &width, &isnum, &newj);
          if (!isnum || newj != j) {
            index = 0;
            wid = j + 1;
            ok = false;
          } else {
            // "[2]" gives index 1 and wid 3. "[0]" gives -1, which the range test below turns
            // down.
            index = width - 1;
            wid = j + 1;
            ok = true;
          }
          break;
        }
      }
    }
    if (ok && index >= 0 && static_cast<size_t>(index) < num_args) {
      *new_i = i + wid;
      return {static_cast<size_t>(index), true};
    }
    *good_arg_num = false;
    *new_i = i + wid;
    return {arg, ok};
  };
  auto int_from_arg = [&](size_t arg, int* num, bool* is_int) -> size_t {
    *num = 0;
    *is_int = false;
    // An argument is used up even if it is no integer or too large, so the verb after it still
    // gets the next one. If none is left, arg does not move.
    if (arg < num_args) {
      const Value& v = *args[arg];
      if (v.kind() == Value::Kind::kInt || v.kind() == Value::Kind::kUint8) {
        int64_t n = v.AsInt();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
          *num = static_cast<int>(n);
          *is_int = true;
        }
      }
      if (TooLarge(*num)) {
        *num = 0;
        *is_int = false;
      }
      return arg + 1;
    }
    return arg;
  };

  for (size_t i = 0; i < end;) {
    bool good_arg_num = true;
    size_t lasti = i;
    i = std::min(FindFirstOf<'%'>(format, i), end);
    if (i > lasti) out_->append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;
    // Flags, width and precision belong to one verb and do not carry over to the next.
    flags_ = Flags();
    const size_t flags_start = i;
    bool simple_done = false;
    for (; i < end; ++i) {
      const char c = format[i];
      // `continue` goes on to the next flag in the loop, while the `break` of the default case
      // only leaves the switch, to look at the character as a verb.
      switch (c) {
        case '#':
          flags_.sharp = true;
          continue;
        case '0':
          // Minus wins over zero whichever comes first: here if it came before, in its own case
          // below if it comes after.
          flags_.zero = !flags_.minus;
          continue;
        case '+':
          flags_.plus = true;
          continue;
        case '-':
          flags_.minus = true;
          flags_.zero = false;
          continue;
        case ' ':
          flags_.space = true;
          continue;
        default:
          break;
      }
      // The short way for a lower-case verb directly after the flags, with no index, width or
      // precision to parse. If no argument is left, the general path below reports MISSING.
      if (c >= 'a' && c <= 'z' && arg_num < num_args) {
        const Value& arg = *args[arg_num];
        if (c == 'd' && i == flags_start && arg.kind() == Value::Kind::kInt) {
          // %d of an integer without flags is most of what pages print.
          AppendDecimal(out_, arg.AsInt());
        } else {
          if (c == 'v') {
            flags_.sharp_v = flags_.sharp;
            flags_.sharp = false;
            flags_.plus_v = flags_.plus;
            flags_.plus = false;
          }
          PrintArg(arg, static_cast<unsigned char>(c));
        }
        ++arg_num;
        ++i;
        simple_done = true;
      }
      break;
    }
    if (simple_done) continue;

    size_t new_i;
    std::tie(arg_num, after_index) = arg_number(arg_num, i, &good_arg_num, &new_i);
    i = new_i;

    if (i < end && format[i] == '*') {
      ++i;
      arg_num = int_from_arg(arg_num, &flags_.wid, &flags_.wid_present);
      if (!flags_.wid_present) out_->append("%!(BADWIDTH)");
      // A negative width from an argument means left-justified: %*d with -5 and 42 gives "42" and
      // three spaces.
      if (flags_.wid < 0) {
        flags_.wid = -flags_.wid;
        flags_.minus = true;
        flags_.zero = false;
      }
      // The '*' has used the index, so the verb may have its own: %[2]*[1]d takes the width from
      // the second argument and the number from the first.
      after_index = false;
    } else {
      ParseNum(format, i, end, &flags_.wid, &flags_.wid_present, &new_i);
      i = new_i;
      if (after_index && flags_.wid_present) good_arg_num = false;
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num = false;
      std::tie(arg_num, after_index) = arg_number(arg_num, i, &good_arg_num, &new_i);
      i = new_i;
      if (i < end && format[i] == '*') {
        ++i;
        arg_num = int_from_arg(arg_num, &flags_.prec, &flags_.prec_present);
        // A negative precision counts as none and is reported, whereas a negative width changes
        // the side of the padding.
        if (flags_.prec < 0) {
          flags_.prec = 0;
          flags_.prec_present = false;
        }
        if (!flags_.prec_present) out_->append("%!(BADPREC)");
        after_index = false;
      } else {
        ParseNum(format, i, end, &flags_.prec, &flags_.prec_present, &new_i);
        i = new_i;
        // A point without digits means precision 0, so %.f is the same as %.0f.
        if (!flags_.prec_present) {
          flags_.prec = 0;
          flags_.prec_present = true;
        }
      }
    }

    // An index that is still unused belongs to the verb; only otherwise may one be read here.
    if (!after_index) {
      std::tie(arg_num, after_index) = arg_number(arg_num, i, &good_arg_num, &new_i);
      i = new_i;
    }

    if (i >= end) {
      // Leaves the loop and not the method, so that arguments left over are still reported as
      // EXTRA.
      out_->append("%!(NOVERB)");
      break;
    }

    // Verbs are ASCII but for misuse, which needs the decoder.
    uint32_t verb = static_cast<unsigned char>(format[i]);
    int size = 1;
    if (verb >= 0x80) std::tie(verb, size) = DecodeRune(format, i);
    i += static_cast<size_t>(size);

    // Only the last branch uses up an argument. %%, a bad index and a missing argument leave
    // arg_num where it is.
    if (verb == '%') {
      out_->push_back('%');
    } else if (!good_arg_num) {
      out_->append("%!");
      AppendRune(out_, verb);
      out_->append("(BADINDEX)");
    } else if (arg_num >= num_args) {
      out_->append("%!");
      AppendRune(out_, verb);
      out_->append("(MISSING)");
    } else {
      if (verb == 'v') {
        flags_.sharp_v = flags_.sharp;
        flags_.sharp = false;
        flags_.plus_v = flags_.plus;
        flags_.plus = false;
      }
      PrintArg(*args[arg_num], verb);
      ++arg_num;
    }
  }

  if (!reordered && arg_num < num_args) {
    // Without this the width and flags of the last verb would apply to the extra values.
    flags_ = Flags();
    out_->append("%!(EXTRA ");
    for (size_t k = arg_num; k < num_args; ++k) {
      if (k > arg_num) out_->append(", ");
      if (args[k]->IsNothing()) {
        out_->append("<nil>");
      } else {
        out_->append(args[k]->TypeName());
        out_->push_back('=');
        PrintArg(*args[k], 'v');
      }
    }
    out_->push_back(')');
  }
}

// print and println write each value as %v without flags does, which AppendValue does with
// shortcuts for strings and integers.
void Printer::DoPrint(std::span<const Value> args) {
  // A space goes only between neighbours of which neither is a string: 1, 2, "a", 3 print as "1
  // 2a3".
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = args[i].kind() == Value::Kind::kString;
    if (i > 0 && !is_string && !prev_string) out_->push_back(' ');
    AppendValue(out_, args[i]);
    prev_string = is_string;
  }
}

// Unlike DoPrint, this puts a space between all neighbours, strings included, and ends the line
// even without arguments.
void Printer::DoPrintln(std::span<const Value> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out_->push_back(' ');
    AppendValue(out_, args[i]);
  }
  out_->push_back('\n');
}

}  // namespace

// Decodes the UTF-8 rune at s[i] and returns it with its width in bytes. i must be below s.size(),
// as the first byte is read without a check. Malformed input gives kRuneError with width 1, so a
// caller that adds the width always moves on and tries again at the next byte.
std::pair<uint32_t, int> DecodeRune(std::string_view s, size_t i) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t n = s.size() - i;
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  // Tests the bounds before reading, so a sequence cut off by the end of s counts as malformed.
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out, because they could only begin overlong forms of ASCII. 0xC3 0xA9
  // gives 3 << 6 | 0x29, which is 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {(uint32_t{c0} & 0x1F) << 6 | (p[1] & 0x3F), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      uint32_t r = (uint32_t{c0} & 0x0F) << 12 | (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
      // Turns down surrogates and overlong forms, that is, runes below 0x800 that fit in two
      // bytes.
      if (r >= 0x800 && !(r >= 0xD800 && r <= 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      uint32_t r = (uint32_t{c0} & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 |
                   (uint32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
      // The lead byte 0xF4 can also encode numbers past kMaxRune, and 0xF0 overlong forms; both
      // are malformed.
      if (r >= 0x10000 && r <= kMaxRune) return {r, 4};
    }
  }
  return {kRuneError, 1};
}

// Replacing an invalid rune by U+FFFD keeps what is appended well-formed UTF-8. U+00E9 gives the
// bytes 0xC3 0xA9.
void AppendRune(std::string* out, uint32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Decides by fixed ranges and not by a table of characters, so code points that are unassigned but
// outside these ranges count as printable.
bool IsPrintRune(uint32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Leaves out the control characters up to 0x9F, the no-break space 0xA0 and the soft hyphen
  // 0xAD.
  if (r < 0x100) return r >= 0xA1 && r != 0xAD;
  if (!ValidRune(r)) return false;
  // This and the next tests refuse spaces, separators and invisible format characters, which a
  // reader of quoted text could not see.
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r == 0x1680 || r == 0x3000) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r == 0xFEFF || r == 0xFFFE || r == 0xFFFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  // The last two planes are for private use, like 0xE000 to 0xF8FF above.
  if (r >= 0xF0000) return false;
  return true;
}

// s must not be a view into *out: appending may move the characters it points to.
void AppendQuoted(std::string* out, std::string_view s, bool ascii_only) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    // A run of printable ASCII other than the quote and the backslash stands for itself.
    size_t run_end = i;
    while (run_end < s.size() && kPlainInQuotes[static_cast<unsigned char>(s[run_end])]) ++run_end;
    if (run_end > i) {
      out->append(s.substr(i, run_end - i));
      i = run_end;
      continue;
    }
    auto [r, width] = DecodeRune(s, i);
    // A malformed byte keeps its value, as in \xff, and is not turned into U+FFFD. A genuine
    // U+FFFD has width 3 and takes the other branch.
    if (width == 1 && r == kRuneError) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out->append("\\x");
      out->push_back(kLowerHex[c >> 4]);
      out->push_back(kLowerHex[c & 0xF]);
    } else {
      AppendEscapedRune(out, r, '"', ascii_only);
    }
    i += static_cast<size_t>(width);
  }
  out->push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(&out, s);
  return out;
}

void AppendQuotedRune(std::string* out, uint32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  out->push_back('\'');
  AppendEscapedRune(out, r, '\'', ascii_only);
  out->push_back('\'');
}

// The digits are placed at the end of `text`, not at its start, and the result points into it, so
// it is valid only as long as the caller's array. The longest text is the smallest int64, with 19
// digits and a sign.
std::string_view DecimalText(int64_t n, char (&text)[kMaxDecimalSize]) {
  char* const end = text + kMaxDecimalSize;
  char* first =
      WriteDecimalDigits(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n), end);
  if (n < 0) *--first = '-';
  return std::string_view(first, static_cast<size_t>(end - first));
}

// Strings and integers need no Printer, since without flags %v writes them unchanged and in
// decimal. Other kinds get a Printer of their own, so the flags of a calling one play no part.
void AppendValue(std::string* out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      out->append(v.AsString());
      return;
    case Value::Kind::kInt:
      AppendDecimal(out, v.AsInt());
      return;
    default: {
      Printer printer(out);
      printer.PrintArg(v, 'v');
      return;
    }
  }
}

// The pointers in args are followed without a test for null, so each must point to a value that
// lives through the call.
void AppendSprintf(std::string* out, std::string_view format, std::span<const Value* const> args) {
  Printer(out).DoPrintf(format, args);
}

void AppendSprint(std::string* out, std::span<const Value> args) { Printer(out).DoPrint(args); }

void AppendSprintln(std::string* out, std::span<const Value> args) {
  Printer(out).DoPrintln(args);
}

}  // namespace templating
