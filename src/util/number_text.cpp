// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/number_text.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace servoprog::util {

namespace {

// Grammar of ParseDecimal: -?(digits(.digits?)?|.digits)([eE][+-]?digits)?
bool IsDecimalText(std::string_view t) {
  // One pass with index i: an optional '-', mantissa digits on either side of a point, then an
  // optional exponent. "5.", ".5" and "1e3" pass; ".", "-", "1e" and "1e3x" fail, and so does
  // empty text.
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on both sides of the point are counted together, so a point alone has none and is
  // refused.
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

}  // namespace

std::string FixedOneDecimalPortable(double value) {
  char buf[400];  // the largest double in fixed notation has 309 digits
  const int n = std::snprintf(buf, sizeof buf, "%.1f", value);
  // A negative count is a printf failure; a count of the buffer size or more means the text was
  // cut.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return "?";
  std::string text(buf, static_cast<std::size_t>(n));
  // printf writes the locale's separator; the text is the C locale's form.
  const std::string_view point = std::localeconv()->decimal_point;
  // Example: with "," as the locale's separator, 2.5 prints as "2,5" and is returned as "2.5".
  if (!point.empty() && point != ".") {
    const std::size_t at = text.find(point);
    if (at != std::string::npos) text = text.substr(0, at) + '.' + text.substr(at + point.size());
  }
  return text;
}

std::optional<double> ParseDecimalPortable(std::string_view text) {
  // The grammar is checked first, so what strtod would also take (leading blanks, '+', hex, "inf",
  // "nan") never reaches it.
  if (!IsDecimalText(text)) return std::nullopt;
  // strtod reads the locale's separator: hand it that one.
  std::string local(text);
  const std::string_view point = std::localeconv()->decimal_point;
  if (!point.empty() && point != ".") {
    const std::size_t at = local.find('.');
    if (at != std::string::npos) local = local.substr(0, at) + std::string(point) + local.substr(at + 1);
  }
  char* end = nullptr;
  // Cleared first, since strtod only sets errno on failure and a stale ERANGE would refuse a good
  // number.
  errno = 0;
  const double value = std::strtod(local.c_str(), &end);
  // Out of range either way (overflow or underflow) is no number, as for from_chars.
  if (end != local.c_str() + local.size() || errno == ERANGE) return std::nullopt;
  return value;
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L

std::string FixedOneDecimal(double value) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  if (res.ec != std::errc()) return "?";
  return std::string(buf, res.ptr);
}

std::optional<double> ParseDecimal(std::string_view text) {
  if (!IsDecimalText(text)) return std::nullopt;
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars reports overflow and underflow as result_out_of_range, so both give nothing here as
  // ERANGE does in the portable path.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

#else

std::string FixedOneDecimal(double value) { return FixedOneDecimalPortable(value); }
std::optional<double> ParseDecimal(std::string_view text) { return ParseDecimalPortable(text); }

#endif

}  // namespace servoprog::util
