// SPDX-License-Identifier: GPL-3.0-or-later
#include "servo/param_commands.h"

#include <array>

#include "link/commands.h"
#include "servo/servo_poll.h"

namespace servoprog {

namespace {
// The counts handed to ReadBlock and WriteBlock are 16-bit: the whole block, and the four status
// bytes below.
constexpr std::uint16_t kBlockLength = static_cast<std::uint16_t>(kParamBlockSize);
constexpr std::uint16_t kStatusLength = 4;
}  // namespace

ParamCommands::ParamCommands(ReportTransport& transport, const LinkState& link, Clock& clock, ParamEditor& editor,
                             ServoState& servo, ParamView& view)
    : transport_(transport), link_(link), clock_(clock), editor_(editor), servo_(servo), view_(view) {}

// Every line goes into the result, but the log gets it only when `show` is set; this is how a
// quiet Read returns its lines without logging them.
void ParamCommands::Say(util::CommandResult& result, const std::string& line, bool show) {
  result.lines.push_back(line);
  if (show) view_.AppendLog(line);
}

// Holding the adapter but finding it unusable is kRefused; not holding it at all is kNoAdapter.
util::CommandOutcome ParamCommands::Refusal() const {
  return link_.AdapterCheckedOut ? util::CommandOutcome::kRefused : util::CommandOutcome::kNoAdapter;
}

util::CommandResultOf<ServoRead> ParamCommands::Read(ReadShow show_mode) {
  const bool show = show_mode == ReadShow::kShow;
  util::CommandResultOf<ServoRead> result;
  if (!link_.AdapterReady || link_.PollBusy) {
    result.outcome = Refusal();
    Say(result, "Error 01:Please check connect of module!", show);
    return result;
  }

  // A failed status read leaves the cleared buffer: family 0, the Error 02 path.
  std::array<std::uint8_t, kStatusLength> status{};
  (void)transport_.ReadBlock(cmdStatus, 0, status.data(), kStatusLength);

  // Read's mapping: it knows pass-through modules and does not test the
  // version of a reduced one.
  ModuleKind kind = ModuleKind::mkNone;
  // status[0] is the family and bytes 1 to 3 make the version text. Families 3 and 2 count only
  // when status[2] is 1, and family 4 counts whatever that byte holds, so {3, x, 2, y} maps to
  // mkNone and takes the Error 02 path.
  if (status[0] == 3 && status[2] == 1) kind = ModuleKind::mkFull;
  else if (status[0] == 2 && status[2] == 1) kind = ModuleKind::mkPassThrough;
  else if (status[0] == 4) kind = ModuleKind::mkReduced;

  if (kind == ModuleKind::mkNone) {
    result.outcome = util::CommandOutcome::kFailed;
    Say(result, "Error 02:Please check connect of module!", show);
    // A quiet Read stops here: state and labels keep what they showed.
    if (!show) return result;
    // A shown failure forgets the module and puts every information label of both pages back to
    // its bare caption.
    servo_.module_kind = ModuleKind::mkNone;
    servo_.servo_name.clear();
    view_.SetLabel(LabelSlot::kFullFirmware, kLabelFirmware);
    view_.SetLabel(LabelSlot::kReducedFirmware, kLabelFirmware);
    view_.SetLabel(LabelSlot::kFullServoName, kLabelServoName);
    view_.SetLabel(LabelSlot::kReducedServoName, kLabelServoName);
    view_.SetLabel(LabelSlot::kFullManufacture, kLabelManufacture);
    view_.SetLabel(LabelSlot::kReducedManufacture, kLabelManufacture);
    return result;
  }

  if (show) {
    servo_.module_kind = kind;
    // The full page's label, whatever the module's kind.
    servo_.firmware_version = FirmwareVersionText(status[1], status[2], status[3]);
    view_.SetLabel(LabelSlot::kFullFirmware, kLabelFirmware + servo_.firmware_version);
  }
  // The pause comes before the block read whether or not the read is shown.
  clock_.Sleep(kReadPause);

  result.data.kind = kind;
  ParamBlock& block = result.data.block;
  if (!transport_.ReadBlock(cmdReadParams, 0, block.data(), kBlockLength)) {
    result.outcome = util::CommandOutcome::kFailed;
    Say(result, "Error 03:Can't read parameter!", show);
    return result;
  }
  // A quiet result carries the success line, except for a pass-through module, but nothing is
  // logged or shown.
  if (!show) {
    if (kind != ModuleKind::mkPassThrough) result.lines.push_back("Success read parameter!");
    return result;
  }

  switch (kind) {
    case ModuleKind::mkFull:
      servo_.servo_name = DecodeName(block);
      view_.SetLabel(LabelSlot::kFullServoName, kLabelServoName + Cp1252ToUtf8(servo_.servo_name));
      view_.SetLabel(LabelSlot::kFullManufacture, kLabelManufacture + ProductionDateText(block));
      // The Default button follows DefaultsAllowed for a full module; a reduced module always
      // disables it, and a pass-through one leaves it as it was.
      view_.SetDefaultEnabled(DefaultsAllowed(ModuleKind::mkFull, block));
      editor_.ShowParams(block);
      Say(result, "Success read parameter!");
      break;
    case ModuleKind::mkReduced:
      // Stored, but no label shows it.
      servo_.servo_name = DecodeName(block);
      view_.SetDefaultEnabled(false);
      editor_.ShowReducedParams(block);
      Say(result, "Success read parameter!");
      break;
    default:
      // A pass-through module's block is read but neither shown nor logged.
      break;
  }
  return result;
}

util::CommandResult ParamCommands::Write() {
  util::CommandResult result;
  // Unlike Read, Write also needs a module already identified by the poll or an earlier Read.
  if (!link_.AdapterReady || servo_.module_kind == ModuleKind::mkNone || link_.PollBusy) {
    result.outcome = Refusal();
    Say(result, "Error 05:Please check connect or module");
    return result;
  }

  // Everything the editor does not manage goes back as the servo holds it now.
  ParamBlock block{};
  // A failed re-read stops before current_params changes, so the working block keeps its last
  // value.
  if (!transport_.ReadBlock(cmdReadParams, 0, block.data(), kBlockLength)) {
    result.outcome = util::CommandOutcome::kFailed;
    Say(result, "Error 04:Can't read parameter!");
    return result;
  }
  if (before_write_) before_write_(block);
  servo_.current_params = block;
  // A pass-through module's block goes back exactly as it was read, since neither editor page
  // collects into it.
  if (servo_.module_kind == ModuleKind::mkFull) editor_.CollectParams(servo_.current_params);
  else if (servo_.module_kind == ModuleKind::mkReduced) editor_.CollectReducedParams(servo_.current_params);

  // Verification runs only after a successful write, and its lines follow the success line.
  if (transport_.WriteBlock(cmdWriteParams, 0, servo_.current_params.data(), kBlockLength)) {
    Say(result, "Success write parameter!");
    if (verify_writes_) VerifyWrite(servo_.current_params, result);
  } else {
    result.outcome = util::CommandOutcome::kFailed;
    Say(result, "Error 06:Can't write parameter!");
  }
  return result;
}

std::string FirstDifference(const ParamBlock& sent, const ParamBlock& held) {
  // Bytes are scanned in order, so the first differing byte picks the field. A field of up to two
  // bytes is reported whole, at its own offset, through ReadField; a longer field reports only the
  // byte that differs, at that byte's position.
  for (std::size_t at = 0; at < sent.size(); ++at) {
    if (sent[at] == held[at]) continue;
    for (const ParamField& f : kParamFields) {
      if (at < f.offset || at >= f.offset + f.size) continue;
      if (f.size <= 2) {
        return std::string(f.name) + " (byte " + std::to_string(f.offset) + "): sent " +
               std::to_string(ReadField(sent, f)) + ", servo holds " + std::to_string(ReadField(held, f));
      }
      return std::string(f.name) + " (byte " + std::to_string(at) + "): sent " + std::to_string(sent[at]) +
             ", servo holds " + std::to_string(held[at]);
    }
    // A byte that no field of kParamFields covers is named by its position alone.
    return "byte " + std::to_string(at) + ": sent " + std::to_string(sent[at]) + ", servo holds " +
           std::to_string(held[at]);
  }
  return {};
}

void ParamCommands::VerifyWrite(const ParamBlock& sent, util::CommandResult& result) {
  ParamBlock held{};
  if (!transport_.ReadBlock(cmdReadParams, 0, held.data(), kBlockLength)) {
    // A failed read-back is a verify failure, not a write failure, and the success line already in
    // the result stays.
    result.outcome = util::CommandOutcome::kVerifyFailed;
    Say(result, "Error verify: can't read parameter back!");
    return;
  }
  const std::string difference = FirstDifference(sent, held);
  if (difference.empty()) {
    Say(result, "Verify parameter OK!");
  } else {
    result.outcome = util::CommandOutcome::kVerifyFailed;
    Say(result, "Error verify: " + difference);
  }
}

util::CommandResult ParamCommands::Default() {
  util::CommandResult result;
  // Default does not need an identified module. Its refusal sets only the message, with no result
  // line and no log.
  if (!link_.AdapterReady || link_.PollBusy) {
    result.outcome = Refusal();
    result.message = "refused: the adapter is not ready or the last poll exchange failed";
    return result;
  }
  if (before_default_) before_default_();
  // A failed exchange leaves the cleared byte, which is no success.
  std::uint8_t reply = 0;
  (void)transport_.ReadBlock(cmdDefaults, 0, &reply, 1);
  // Any reply other than kDefaultsDone (0xAA) is reported as a failure, with the same line.
  if (reply == kDefaultsDone) {
    Say(result, "Success to default!");
  } else {
    result.outcome = util::CommandOutcome::kFailed;
    Say(result, "Error! Can't set default!");
  }
  return result;
}

}  // namespace servoprog
