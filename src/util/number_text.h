// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as text in the C locale's form, whatever locale the process runs
// in: the editor's one-decimal labels and the numbers users type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace servoprog::util {

// `value` in fixed notation with one decimal, rounded to nearest as printf's
// "%.1f" does; a point as the separator ("-0.0" stays as it is).
std::string FixedOneDecimal(double value);

// The whole text as a decimal number: an optional '-', digits with at most
// one point, an optional exponent ("12", "-0.5", ".5", "1e3"). No leading '+',
// no blanks, no hex, no "inf" or "nan". Nothing when it is not such a number or
// lies outside what a double holds (overflow and underflow alike).
std::optional<double> ParseDecimal(std::string_view text);

// The same two without std::to_chars / std::from_chars for doubles, for
// standard libraries that lack them (the browser build's libc++). The
// functions above use them there; tests hold them against the standard ones.
std::string FixedOneDecimalPortable(double value);
std::optional<double> ParseDecimalPortable(std::string_view text);

}  // namespace servoprog::util
