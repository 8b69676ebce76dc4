// SPDX-License-Identifier: GPL-3.0-or-later
// The answer to the firmware update's confirmation question.
#pragma once

namespace servoprog {

// Closed: the question went away without Yes or No (Escape, the window
// manager's close, no terminal to ask on). The update treats it as No.
enum class UpdateAnswer { Yes, No, Closed };

}  // namespace servoprog
