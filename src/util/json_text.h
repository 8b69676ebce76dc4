// SPDX-License-Identifier: GPL-3.0-or-later
// JSON in and out without exceptions escaping and without leaking content.
//   - ParseJson never throws. Its error text names the place (line and column,
//     or the field path "adapter.state", "others[0].vendor" for a number too
//     large for a double such as 1e400) and never repeats any of the input,
//     so a secret in the file cannot reach a message.
//   - DumpJson prints a document with every string made valid UTF-8 (bytes
//     that are not become U+FFFD); it never throws on text from outside. Its
//     numbers have at most 15 significant digits, so arithmetic noise
//     (4.997999999999999 for 4.998) never shows.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace servoprog::util {

// Arrays and objects nest at most this deep in a document we read: deeper
// ones are refused, since copying or printing such a value recurses.
inline constexpr int kMaxJsonDepth = 64;

// The document, or an input error "not valid JSON at line L, column C:
// <what>", "<field path>: number out of range" or "not valid JSON: nested
// deeper than 64 levels". Json is nlohmann::json or nlohmann::ordered_json.
template <class Json = nlohmann::json>
Result<Json> ParseJson(std::string_view text);

extern template Result<nlohmann::json> ParseJson(std::string_view text);
extern template Result<nlohmann::ordered_json> ParseJson(std::string_view text);

// A name as a key of the program's JSON output, whose keys are all lower-case
// words joined by '_': "lost-ppm" is "lost_ppm", "PpmUpper" "ppm_upper",
// "OlPwm1" "ol_pwm1"; a key already so spelt is itself.
std::string JsonKey(std::string_view name);

// indent < 0: one line.
std::string DumpJson(const nlohmann::json& doc, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& doc, int indent = -1);

}  // namespace servoprog::util
