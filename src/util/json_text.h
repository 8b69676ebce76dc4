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

namespace servoprog::util {

// On failure returns false with `error` set to "not valid JSON at line L,
// column C: <what>" or "<field path>: number out of range".
bool ParseJson(std::string_view text, nlohmann::json& out, std::string& error);
bool ParseJson(std::string_view text, nlohmann::ordered_json& out, std::string& error);

// indent < 0: one line.
std::string DumpJson(const nlohmann::json& doc, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& doc, int indent = -1);

}  // namespace servoprog::util
