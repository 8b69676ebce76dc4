// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside (file names, file contents, device strings) made safe for
// where it goes.
//   - JSON needs valid UTF-8: ToValidUtf8 replaces every byte that is not part
//     of a well-formed sequence with U+FFFD. DumpJson (util/json_text.h) does
//     the same for a whole document; use it for every JSON the program prints.
//   - A terminal must not get control characters: TerminalText shows every C0
//     control (U+0000-U+001F), DEL and C1 control (U+0080-U+009F) as \xNN or
//     \u00NN, and a byte that is not UTF-8 as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace servoprog::util {

bool IsValidUtf8(std::string_view text);
std::string ToValidUtf8(std::string_view text);
std::string TerminalText(std::string_view text);

}  // namespace servoprog::util
