// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/secret_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace {

using servoprog::util::BasicSecretText;
using servoprog::util::SecretText;

static_assert(!std::is_copy_constructible_v<SecretText> && !std::is_copy_assignable_v<SecretText>,
              "a secret is never copied");
static_assert(std::is_nothrow_move_constructible_v<SecretText>);

// Looks at every block as it goes back to the heap: how many still held a
// byte other than zero.
struct Blocks {
  static inline int returned = 0;
  static inline int dirty = 0;
};
template <class T>
struct CheckingAllocator {
  using value_type = T;
  CheckingAllocator() = default;
  template <class U>
  CheckingAllocator(const CheckingAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    ++Blocks::returned;
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; })) ++Blocks::dirty;
    std::allocator<T>().deallocate(p, n);
  }
  bool operator==(const CheckingAllocator&) const { return true; }
};
using Checked = BasicSecretText<CheckingAllocator<char>>;

const std::string kKey = "000102030405060708090a0b0c0d0e0f";  // longer than any inline buffer

TEST(SecretText, EveryBlockThatHeldTheKeyGoesBackZeroed) {
  Blocks::returned = Blocks::dirty = 0;
  {
    Checked held(Checked::String(kKey.begin(), kKey.end()));  // taken over: no copy
    Checked moved(std::move(held));
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(moved.View(), kKey);
    Checked other{std::string_view(kKey)};
    other = std::move(moved);  // the block `other` held is wiped and handed on
    EXPECT_EQ(other.View(), kKey);
    Checked cleared{std::string_view(kKey)};
    cleared.Clear();
    EXPECT_TRUE(cleared.empty());
  }
  EXPECT_EQ(Blocks::returned, 3);
  EXPECT_EQ(Blocks::dirty, 0);
}

// Short text lives inside the object itself: destroyed or moved from, the
// object's own bytes no longer hold it.
TEST(SecretText, ShortTextLeavesNoTraceInTheObject) {
  const std::string shortText = "5ec";
  const auto holds = [&](const unsigned char* bytes) {
    return std::search(bytes, bytes + sizeof(SecretText), shortText.begin(), shortText.end()) !=
           bytes + sizeof(SecretText);
  };
  alignas(SecretText) unsigned char from[sizeof(SecretText)];
  alignas(SecretText) unsigned char to[sizeof(SecretText)];
  auto* a = new (from) SecretText(std::string_view(shortText));
  ASSERT_TRUE(holds(from));
  auto* b = new (to) SecretText(std::move(*a));
  EXPECT_FALSE(holds(from));
  EXPECT_EQ(b->View(), shortText);
  b->~SecretText();
  EXPECT_FALSE(holds(to));
  a->~SecretText();
}

}  // namespace
