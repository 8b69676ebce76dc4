// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario files of the emulator: any text either loads or gives an error
// naming the source; what loads saves to JSON that loads again to the same JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const util::Result<Scenario> load = ParseScenario(text, "fuzz.json");
  if (!load) {
    if (load.message().rfind("fuzz.json", 0) != 0) __builtin_trap();
    return 0;
  }
  const std::string saved = ScenarioToJson(*load);
  const util::Result<Scenario> again = ParseScenario(saved, "saved.json");
  if (!again || ScenarioToJson(*again) != saved) __builtin_trap();
  return 0;
}
