// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings (--record, replayed with --simulate=FILE): any text is no
// recording, a recording, or an error naming the source; the stream reader
// and the tree reader agree; what loads saves to JSON that loads again to the
// same JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/session_recording.h"
#include "util/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const util::Result<std::optional<Recording>> read = ParseRecording(text, "fuzz.json");
  if (!read && read.message().rfind("fuzz.json: ", 0) != 0) __builtin_trap();
  // The tree reader, where the document is one it can hold, says the same.
  const util::Result<nlohmann::json> doc = util::ParseJson(text);
  if (doc && doc->is_object() && doc->contains(kRecordingKey)) {
    const util::Result<Recording> tree = RecordingFromJson(*doc, "fuzz.json");
    if (!read || !*read) {
      if (!read && (tree || tree.message() != read.message())) __builtin_trap();
      if (read && !*read) __builtin_trap();  // a recording the stream reader missed
      return 0;
    }
    if (!tree || RecordingToJson(*tree) != RecordingToJson(**read)) __builtin_trap();
  }
  if (!read || !*read) return 0;
  const std::string saved = RecordingToJson(**read);
  const util::Result<std::optional<Recording>> again = ParseRecording(saved, "saved.json");
  if (!again || !*again) __builtin_trap();
  const std::string resaved = RecordingToJson(**again);
  const util::Result<std::optional<Recording>> third = ParseRecording(resaved, "saved.json");
  if (!third || !*third || RecordingToJson(**third) != resaved) __builtin_trap();
  return 0;
}
