// SPDX-License-Identifier: GPL-3.0-or-later
// The README's command-line examples, run on the emulator: each exits 0, and
// every CONTROL=VALUE of a `set` holds its value when the line has run.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "params/param_editor.h"
#include "util/json_text.h"

namespace {

using namespace servoprog::testing;

class Readme : public Cli {
 protected:
  // The example lines of the README's "Command line" section.
  std::vector<Lines> Examples() {
    std::vector<Lines> examples;
    std::istringstream in(Slurp(fs::path(SERVOPROG_SOURCE_DIR) / "README.md"));
    bool section = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("## ", 0) == 0) section = line == "## Command line";
      if (!section || line.rfind("    servoprog ", 0) != 0) continue;
      std::istringstream words(line);
      Lines args;
      for (std::string w; words >> w;) args.push_back(w);
      args.erase(args.begin());
      examples.push_back(args);
    }
    return examples;
  }

  // The files the examples name, made on the emulator.
  void MakeFiles() {
    ASSERT_EQ(Servoprog({"--simulate", "read", "save", (dir_ / "saved.svo").string()}).exit_code, 0);
    File("scenario.json", R"({"adapter": {"state": 1}})");
    std::string text = "@0A1Bsv2020\r\n$0000\r\n";
    for (int k = 0; k < 4; ++k) {
      char line[64];
      const unsigned sum = 1 + static_cast<unsigned>(k * 16) + 0x5A;
      std::snprintf(line, sizeof line, ":01%04X005A%02X\r\n", k * 16, (0x100 - (sum & 0xFF)) & 0xFF);
      text += line;
    }
    const fs::path plain = File("firmware.plain", text);
    ASSERT_EQ(Servoprog({"package", "encrypt", plain.string(), (dir_ / "firmware.sfw").string()}).exit_code, 0);
  }

  // File operands become paths in the test's folder; a line that would need
  // a real adapter gets --simulate.
  Lines OnEmulator(const Lines& example) {
    Lines args;
    bool simulated = false;
    for (const std::string& w : example) {
      const auto dot = w.rfind('.');
      const bool file = dot != std::string::npos && w.find('=') == std::string::npos;
      if (w.rfind("--simulate=", 0) == 0) {
        args.push_back("--simulate=" + (dir_ / w.substr(11)).string());
        simulated = true;
      } else if (file) {
        args.push_back((dir_ / w).string());
      } else {
        args.push_back(w);
        simulated = simulated || w == "--simulate";
      }
    }
    if (!simulated) args.insert(args.begin(), "--simulate");
    return args;
  }
};

TEST_F(Readme, ExamplesDoWhatTheySay) {
  MakeFiles();
  const std::vector<Lines> examples = Examples();
  ASSERT_GE(examples.size(), 6u);
  int sets = 0;
  for (const Lines& example : examples) {
    Lines args = OnEmulator(example);
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (!json) args.push_back("--json");
    const Outcome r = Servoprog(args);
    const std::string shown = [&] {
      std::string s;
      for (const auto& w : example) s += w + " ";
      return s;
    }();
    ASSERT_EQ(r.exit_code, 0) << shown << "\n" << r.err;
    const nlohmann::json doc = r.json();
    // Each pair of a `set` holds what it asked for when the line is done.
    for (std::size_t i = 0; i < example.size(); ++i) {
      if (example[i] != "set") continue;
      for (std::size_t k = i + 1; k < example.size() && example[k].find('=') != std::string::npos; ++k) {
        // The editor JSON keys each control by its readable name, spelt as a JSON key.
        const servoprog::ControlRow* row = servoprog::FindControlByName(example[k].substr(0, example[k].find('=')));
        ASSERT_NE(row, nullptr) << example[k];
        const std::string control = servoprog::util::JsonKey(servoprog::ReadableName(row->id));
        const nlohmann::json value = nlohmann::json::parse(example[k].substr(example[k].find('=') + 1));
        const nlohmann::json& got = doc["editor"][control]["value"];
        EXPECT_EQ(got.is_boolean() ? nlohmann::json(got.get<bool>() ? 1 : 0) : got, value) << shown;
        ++sets;
      }
    }
  }
  EXPECT_GT(sets, 0) << "the README shows no set";
}

// `set` names every value it changed, the ones its handlers moved with a reason.
TEST_F(Readme, SetPrintsWhatItsHandlersChanged) {
  const Outcome r = Servoprog({"--simulate", "read", "set", "rztrAngle=120", "ckNB=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nangle 22 -> 120\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nnarrow-band 0 -> 1\nangle 120 -> 60 (narrow band halves the angle)\n"), std::string::npos)
      << r.out;

  const Outcome j = Servoprog({"--simulate", "--json", "read", "set", "rztrAngle=120", "ckNB=1", "ckNB=0"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const nlohmann::json changes = j.json()["results"][1]["changes"];
  ASSERT_EQ(changes.size(), 5u) << changes;
  EXPECT_EQ(changes[2], (nlohmann::json{{"control", "angle"}, {"from", 120}, {"to", 60},
                                        {"reason", "narrow band halves the angle"}}));
  EXPECT_EQ(changes[3], (nlohmann::json{{"control", "narrow-band"}, {"from", true}, {"to", false}}));
  EXPECT_EQ(changes[4]["reason"], "narrow band off doubles the angle");
  EXPECT_EQ(changes[4]["to"], 120);
}

// `read` shows what it read, decoded as `show` decodes a block (the editor's
// fields are those Save writes from the editor Read filled).
TEST_F(Readme, ReadShowsTheParametersAsShowDoes) {
  const Outcome r = Servoprog({"--simulate", "read", "save", (dir_ / "s.svo").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Outcome show = Servoprog({"show", (dir_ / "s.svo").string()});
  // What read printed, before save's own line.
  const std::string read = r.out.substr(0, r.out.rfind("Saved the parameters to "));
  const auto at = read.find("Success read parameter!\nServo Name: SV 2020 \nManufacture: 2021/3/15\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(read.substr(read.find("PPM Mode: ", at)), show.out.substr(show.out.find("PPM Mode: ")));
}

}  // namespace
