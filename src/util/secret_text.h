// SPDX-License-Identifier: GPL-3.0-or-later
// Text that is a secret (the package key as hex digits): held once, never
// copied, and overwritten before its memory is given back.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/wipe.h"

namespace servoprog::util {

// The compiler refuses to copy it. Its characters are overwritten with zeros
// when it is destroyed, assigned over, moved from or cleared, so no block
// that held them goes back to the heap with them (nor the string's inline
// buffer, for short text). Only `Allocator` is a parameter, so that a test can
// look at each block as it is given back; the program uses SecretText.
template <class Allocator = std::allocator<char>>
class BasicSecretText {
 public:
  using String = std::basic_string<char, std::char_traits<char>, Allocator>;

  BasicSecretText() = default;
  // Takes the characters of `text` over; `text` is left empty and wiped.
  explicit BasicSecretText(String&& text) noexcept : text_(std::move(text)) { Wipe(text); }
  // A copy of `text`, whose own storage stays its owner's to wipe.
  explicit BasicSecretText(std::string_view text) : text_(text.begin(), text.end()) {}

  ~BasicSecretText() { Wipe(text_); }

  BasicSecretText(BasicSecretText&& other) noexcept : text_(std::move(other.text_)) { Wipe(other.text_); }
  BasicSecretText& operator=(BasicSecretText&& other) noexcept {
    if (this != &other) {
      Wipe(text_);
      text_ = std::move(other.text_);
      Wipe(other.text_);
    }
    return *this;
  }
  BasicSecretText(const BasicSecretText&) = delete;
  BasicSecretText& operator=(const BasicSecretText&) = delete;

  std::string_view View() const { return {text_.data(), text_.size()}; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  // Wipes the text and leaves it empty.
  void Clear() { Wipe(text_); }

 private:
  // Zeros every byte the string's buffer holds (its whole capacity), then
  // makes it empty. The buffer stays allocated: it is released, zeroed, later.
  static void Wipe(String& s) noexcept {
    WipeBytes(s.data(), s.capacity());
    s.clear();
  }

  String text_;
};

using SecretText = BasicSecretText<>;

}  // namespace servoprog::util
