// SPDX-License-Identifier: GPL-3.0-or-later
// The places of the main window that the core fills in: the editor pages, the
// servo information labels, the command buttons and the link icons. The core
// names them by these enums; the window binds each slot to its widget once.
// SlotName gives the widget's name, which the JSON output and the docs use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "params/editor_page.h"

namespace servoprog {

// The servo information labels, three on each editor page.
enum class LabelSlot : std::uint8_t {
  kFullServoName,
  kFullManufacture,
  kFullFirmware,
  kReducedServoName,
  kReducedManufacture,
  kReducedFirmware,
};

// The command buttons of the command column, top to bottom.
enum class ButtonSlot : std::uint8_t { kRead, kWrite, kOpen, kSave, kUpdate, kDefault, kExit };

// The link icons at the bottom left.
enum class IconSlot : std::uint8_t { kConnected, kNotConnected };

namespace slot_detail {
inline constexpr std::array<std::string_view, 2> kPageNames = {"cxtbsht1", "cxtbsht4"};
inline constexpr std::array<std::string_view, 6> kLabelNames = {"cxlblServoName", "cxlblManuf", "cxlblFirm",
                                                                 "cxlbl5",         "cxlbl6",     "cxlbl7"};
inline constexpr std::array<std::string_view, 7> kButtonNames = {
    "vgcrnrbtnCornerButton1", "vgcrnrbtnCornerButton2", "vgcrnrbtnCornerButton3", "vgcrnrbtnCornerButton4",
    "vgcrnrbtnCornerButton5", "vgcrnrbtnCornerButton9", "vgcrnrbtnCornerButton6"};
inline constexpr std::array<std::string_view, 2> kIconNames = {"imgConn", "imgNoConn"};
}  // namespace slot_detail

constexpr std::string_view SlotName(PageSlot slot) { return slot_detail::kPageNames[std::size_t(slot)]; }
constexpr std::string_view SlotName(LabelSlot slot) { return slot_detail::kLabelNames[std::size_t(slot)]; }
constexpr std::string_view SlotName(ButtonSlot slot) { return slot_detail::kButtonNames[std::size_t(slot)]; }
constexpr std::string_view SlotName(IconSlot slot) { return slot_detail::kIconNames[std::size_t(slot)]; }

// How many slots an enum has, and every one of them in order.
template <typename Slot>
inline constexpr std::size_t kSlotCount = 0;
template <>
inline constexpr std::size_t kSlotCount<PageSlot> = slot_detail::kPageNames.size();
template <>
inline constexpr std::size_t kSlotCount<LabelSlot> = slot_detail::kLabelNames.size();
template <>
inline constexpr std::size_t kSlotCount<ButtonSlot> = slot_detail::kButtonNames.size();
template <>
inline constexpr std::size_t kSlotCount<IconSlot> = slot_detail::kIconNames.size();

template <typename Slot>
constexpr std::array<Slot, kSlotCount<Slot>> AllSlots() {
  std::array<Slot, kSlotCount<Slot>> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Slot>(i);
  return all;
}

}  // namespace servoprog
