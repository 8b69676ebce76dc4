// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside (file names, file contents, device strings) made safe for
// where it goes.
//   - JSON needs valid UTF-8: ToValidUtf8 replaces every byte that is not part
//     of a well-formed sequence with U+FFFD. DumpJson (util/json_text.h) does
//     the same for a whole document; use it for every JSON the program prints.
//   - A terminal must not get control characters: TerminalText shows every C0
//     control (U+0000-U+001F), DEL and C1 control (U+0080-U+009F) as \xNN or
//     \u00NN, and a byte that is not UTF-8 as \xNN.
//   - A message must not repeat the package key, nor anything that may be
//     one: RedactKeys hides every run of 8 or more hex digits as "<hidden>"
//     (a run of decimal digits only when it has 16 or more: shorter ones are
//     numbers). Every message that can quote user input goes through it:
//     MessageText does both, and MessageStream does it for a whole stream
//     (the command line's stderr).
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace servoprog::util {

bool IsValidUtf8(std::string_view text);
std::string ToValidUtf8(std::string_view text);
std::string TerminalText(std::string_view text);
std::string RedactKeys(std::string_view text);
// RedactKeys, then TerminalText: a message as a terminal may show it.
std::string MessageText(std::string_view text);

// An ostream that passes each line to `target` through MessageText: keys
// hidden, control characters escaped. A partial line goes on a flush (a
// prompt); the newline itself is kept.
class MessageStream final : public std::ostream {
 public:
  explicit MessageStream(std::ostream& target);
  ~MessageStream() override;
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(std::ostream& target) : target_(target) {}
    void Emit();

   protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    std::ostream& target_;
    std::string line_;
  };
  Buffer buffer_;
};

}  // namespace servoprog::util
