// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_show.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/editor_cli.h"
#include "util/json_text.h"
#include "util/file_io.h"
#include "util/text.h"

namespace servoprog::cli {
namespace {

// Control characters of a name (C0, and the C1 range the code page maps
// bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D to) must not reach the terminal as they are.
std::string Printable(const std::string& utf8) { return util::TerminalText(utf8); }

// Only the two special modes return early; kStandard, and any value outside the three named
// enumerators, falls out of the switch to "standard".
const char* ModeKey(PpmMode mode) {
  switch (mode) {
    case PpmMode::kNarrowBand:
      return "narrow_band";
    case PpmMode::kSsr:
      return "ssr";
    case PpmMode::kStandard:
      break;
  }
  return "standard";
}

// The position the editor's track bar shows for a stored value: its range
// comes from the editor's control table.
int Clamped(int value, ControlId id) {
  // The control table is indexed by the id's numeric value, so this lookup depends on the rows
  // being in the enum's order.
  const ControlRow& row = kEditorControls[static_cast<std::size_t>(id)];
  // For example, with a row whose min is 50 and max is 150, a stored 200 shows as 150 and a stored
  // 10 shows as 50; std::clamp needs min no greater than max.
  return std::clamp(value, static_cast<int>(row.min), static_cast<int>(row.max));
}

// " (stored N)" when the editor would show a clamped value.
std::string StoredNote(int shown, int stored) {
  // Returns an empty string when nothing was clamped, so callers can append it to every line.
  return shown == stored ? std::string() : " (stored " + std::to_string(stored) + ", outside the editor's range)";
}

// Angle, neutral, damping and PWM each keep two values: the stored one and the one the editor's
// track bar would show. `set` is the zero-based index into kParamSets of the set whose damping and
// PWM are shown.
struct Decoded {
  PpmMode mode;
  int standard_range;
  std::size_t set;
  int stored_angle, angle;
  int stored_neutral, neutral;
  int stored_damping, damping;
  int stored_pwm, pwm;
  int sensitivity;
  int lost_ppm;
  std::uint8_t flags;
};

Decoded Decode(const ParamBlock& block) {
  // Value-initialised, so any member not assigned below is zero.
  Decoded d{};
  d.flags = block[field::Flags];
  // The PPM mode and the lost-PPM choice are both decoded from the single flags byte read just
  // above.
  d.mode = DecodePpmMode(d.flags);
  d.standard_range = DecodeStandardRange(ReadU16(block, field::PpmUpper));
  // The set picks the offsets that damping and PWM are read from. Both outputs show it one-based
  // (`set + 1`).
  d.set = ShownSet(block);
  d.stored_angle = block[field::Angle];
  d.angle = Clamped(d.stored_angle, ControlId::rztrAngle);
  d.stored_neutral = DecodeNeutral(block[field::Neutral]);
  d.neutral = Clamped(d.stored_neutral, ControlId::rztrNeutral);
  // Damping is the one editor value read as 16 bits; angle, neutral and PWM come from single
  // bytes.
  d.stored_damping = ReadU16(block, kParamSets[d.set].damping);
  d.damping = Clamped(d.stored_damping, ControlId::rztrDamping);
  d.stored_pwm = block[kParamSets[d.set].pwm];
  d.pwm = Clamped(d.stored_pwm, ControlId::rztrPWM);
  // Sensitivity and lost_ppm are later used as indexes into kSensitivityNames and kLostPpmEntries
  // by both the JSON and the text output.
  d.sensitivity = DecodeSensitivity(block[field::Sensitivity]);
  d.lost_ppm = DecodeLostPpm(d.flags);
  return d;
}

// Returns an empty string for a file of exactly one block, so callers add a note only when this is
// non-empty.
std::string FileNote(const std::string& path, const ParamFile& file) {
  // A short file, such as one holding 60 bytes, gives "<path> holds 60 of 95 bytes; the rest is
  // shown as zeros".
  if (file.bytes_read < kParamBlockSize) {
    return path + " holds " + std::to_string(file.bytes_read) + " of 95 bytes; the rest is shown as zeros";
  }
  if (file.longer) {
    // The file size is optional. When it is unknown, the note falls back to "more than 95 bytes".
    std::string size = file.size ? std::to_string(*file.size) + " bytes" : "more than 95 bytes";
    return path + " holds " + size + "; only the first 95 are shown, as the Open command reads them";
  }
  return {};
}

}  // namespace

// Writes every raw field of kParamFields under its own name, then the decoded editor values.
// Because the decoded keys are assigned later, one that shared a raw field's name would replace
// the raw value.
nlohmann::json DescribeParamBlock(const ParamBlock& block) {
  const Decoded d = Decode(block);
  nlohmann::json j = nlohmann::json::object();
  for (const ParamField& f : kParamFields) {
    // Any field whose size equals the name length is written as an array of its byte values rather
    // than through ReadField.
    if (f.size == field::kNameLength) {
      j[std::string(f.name)] = std::vector<int>(block.begin() + static_cast<long>(f.offset),
                                                block.begin() + static_cast<long>(f.offset + f.size));
    } else {
      j[std::string(f.name)] = ReadField(block, f);
    }
  }
  // The editor's fields under their readable names (the keys the editor's
  // JSON and diff use), with the values the editor shows for this block.
  const auto key = [](ControlId id) { return util::JsonKey(ReadableName(id)); };
  j["ppm_mode"] = ModeKey(d.mode);
  // The range is null in narrow-band and SSR mode, because only standard mode has a range.
  j[key(ControlId::rztrPPM)] = d.mode == PpmMode::kStandard ? nlohmann::json(d.standard_range) : nlohmann::json();
  j["ppm_range_caption"] = PpmRangeCaption(d.mode, d.standard_range);
  j[key(ControlId::rztrAngle)] = d.angle;
  j[key(ControlId::rztrNeutral)] = d.neutral;
  // Written one-based, matching the "(set N)" in the text listing.
  j["shown_set"] = d.set + 1;
  j[key(ControlId::rztrDamping)] = d.damping;
  j[key(ControlId::rztrPWM)] = d.pwm;
  j["pwm_percent"] = PwmPowerPercent(d.pwm);
  j[key(ControlId::rztrSensi)] = d.sensitivity;
  j["sensitivity_name"] = kSensitivityNames[static_cast<std::size_t>(d.sensitivity)];
  j[key(ControlId::ckSoftStart)] = (d.flags & FlagSoftStart) != 0;
  j[key(ControlId::ckInv)] = (d.flags & FlagInvert) != 0;
  j[key(ControlId::ckNB)] = (d.flags & FlagNarrowBand) != 0;
  j[key(ControlId::ckSSR)] = (d.flags & FlagSsr) != 0;
  j[key(ControlId::ckOLpro)] = (d.flags & FlagOverload) != 0;
  constexpr ControlId kLevelControls[3][2] = {{ControlId::edtL1PWM, ControlId::edtL1Time},
                                              {ControlId::edtL2PWM, ControlId::edtL2Time},
                                              {ControlId::edtL3PWM, ControlId::edtL3Time}};
  // Row i of kLevelControls gives the PWM and time controls for overload level i.
  for (std::size_t i = 0; i < kOverloadLevels.size(); ++i) {
    j[key(kLevelControls[i][0])] = SingleForJson(OverloadPwmToPercent(block[kOverloadLevels[i].pwm]));
    j[key(kLevelControls[i][1])] = OverloadTimeToSeconds(block[kOverloadLevels[i].time]);
  }
  j[key(ControlId::cbbLostPPM)] = d.lost_ppm;
  j["lost_ppm_name"] = kLostPpmEntries[static_cast<std::size_t>(d.lost_ppm)];
  // The reduced page's fields.
  j[key(ControlId::ck1)] = (d.flags & FlagInvert) != 0;
  // The reduced track bar rztr3 shows the Pwm1 byte clamped to its own range. rztr2 gets the raw
  // OlTime1 byte, and proptl_s gets that same byte converted to seconds.
  j[key(ControlId::rztr3)] = Clamped(block[field::Pwm1], ControlId::rztr3);
  j[key(ControlId::rztr2)] = block[field::OlTime1];
  j["proptl_s"] = ProPtlSeconds(block[field::OlTime1]);
  j["name"] = Cp1252ToUtf8(DecodeName(block));
  j["production_date"] = ProductionDateText(block);
  // Always judged for the full module kind, whatever kind the file is meant for.
  j["defaults_allowed"] = DefaultsAllowed(ModuleKind::mkFull, block);
  return j;
}

nlohmann::json DescribeParamFile(const std::string& path, const ParamFile& file) {
  // The file keys are added after the block keys, so "file", "size", "raw", "short" and "note"
  // replace any block key with the same name.
  nlohmann::json j = DescribeParamBlock(file.block);
  j["file"] = path;
  // Null when the reader could not determine the size.
  j["size"] = file.size ? nlohmann::json(*file.size) : nlohmann::json();
  j["raw"] = HexText(file.block);
  j["short"] = file.bytes_read < kParamBlockSize;
  // "note" is present only for a short or longer file, when FileNote returns text.
  if (const std::string note = FileNote(path, file); !note.empty()) j["note"] = note;
  return j;
}

void PrintParamFile(std::ostream& out, const std::string& path, const ParamFile& file) {
  // The file's name may be the key itself: hidden as in every message.
  out << "File: " << util::MessageText(path) << '\n';
  // The note contains the path, so it passes through MessageText as well.
  if (const std::string note = FileNote(path, file); !note.empty()) out << "Note: " << util::MessageText(note) << '\n';
  PrintParamBlock(out, file.block);
}

void PrintParamBlock(std::ostream& out, const ParamBlock& b) {
  const Decoded d = Decode(b);
  // Returns "on" or "off" for a single flag bit of the decoded flags byte.
  const auto on = [&](std::uint8_t mask) { return (d.flags & mask) ? "on" : "off"; };

  // The name is converted from the code page to UTF-8 first, so Printable works on UTF-8 text.
  out << "Servo Name: " << Printable(Cp1252ToUtf8(DecodeName(b))) << '\n';
  out << "Manufacture: " << ProductionDateText(b) << '\n';
  out << "Defaults allowed: " << (DefaultsAllowed(ModuleKind::mkFull, b) ? "yes" : "no")
      << " (full module)\n";
  out << "PPM Mode: "
      << (d.mode == PpmMode::kNarrowBand ? "Narrow Band"
          : d.mode == PpmMode::kSsr     ? "SANWA SSR"
                                        : "Standard, range " + std::to_string(d.standard_range))
      << '\n';
  out << PpmRangeCaption(d.mode, d.standard_range) << '\n';
  out << "Servo Angle: " << d.angle << StoredNote(d.angle, d.stored_angle) << '\n';
  out << "Servo Neutral: " << d.neutral << StoredNote(d.neutral, d.stored_neutral) << '\n';
  // Damping and PWM come from the shown set, so their lines name it; the other values are not per
  // set.
  out << "Damping Factor: " << d.damping << StoredNote(d.damping, d.stored_damping) << " (set "
      << d.set + 1 << ")\n";
  out << "PWM Power: " << FormatOneDecimal(PwmPowerPercent(d.pwm)) << " %"
      << StoredNote(d.pwm, d.stored_pwm) << " (set " << d.set + 1 << ")\n";
  out << "Sensitivity: " << kSensitivityNames[static_cast<std::size_t>(d.sensitivity)] << '\n';
  out << "Soft Start: " << on(FlagSoftStart) << '\n';
  out << "Inversion: " << on(FlagInvert) << '\n';
  out << "Narrow Band: " << on(FlagNarrowBand) << '\n';
  out << "SANWA SSR: " << on(FlagSsr) << '\n';
  out << "Over Load Protection: " << on(FlagOverload) << '\n';
  for (std::size_t i = 0; i < kOverloadLevels.size(); ++i) {
    const OverloadLevelOffsets& l = kOverloadLevels[i];
    out << "Level " << i + 1 << ": " << FormatOneDecimal(OverloadPwmToPercent(b[l.pwm])) << " %, "
        << FormatOneDecimal(OverloadTimeToSeconds(b[l.time])) << " s\n";
  }
  out << "Lose PPM Protection: " << kLostPpmEntries[static_cast<std::size_t>(d.lost_ppm)] << '\n';
  // ProPTL is the same OlTime1 byte that the reduced page's rztr2 shows.
  out << "ProPTL: " << FormatOneDecimal(ProPtlSeconds(b[field::OlTime1])) << " s (reduced modules)\n";
}

int RunShow(const std::string& path, VerbContext& ctx) {
  const util::Result<ParamFile> file = ReadParamFile(path);
  if (!file) {
    // An unreadable file is reported through Printable and ends the verb with kExitUsage before
    // anything is printed to out.
    ctx.err << "servoprog: " << Printable(util::InputFileError(path, file.error())) << '\n';
    return kExitUsage;
  }
  if (ctx.json) {
    // update() merges the block's keys into the shared result object, replacing any existing keys
    // with the same names.
    ctx.result.update(DescribeParamFile(path, *file));
  } else {
    PrintParamFile(ctx.out, path, *file);
  }
  return kExitOk;
}

}  // namespace servoprog::cli
