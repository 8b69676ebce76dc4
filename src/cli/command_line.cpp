#include "cli/command_line.h"

#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/verb_context.h"

namespace servoprog::cli {

namespace {

constexpr const char* kUsage =
    "Usage: servoprog [OPTIONS]                 start the window\n"
    "       servoprog [OPTIONS] VERB... [OPTIONS]  run verbs in order, in one session\n"
    "\n"
    "Verbs:\n"
    "  info                          wait for the adapter and report it\n"
    "  show FILE.svo                 decode a parameter file\n"
    "  package decrypt PKG OUT       decrypt a firmware package into its script\n"
    "  package encrypt PLAIN OUT     make a firmware package from a script\n"
    "  package inspect PKG           check a package (or a script with --plain)\n"
    "  doctor                        check why the adapter can or cannot be used, with fixes\n"
    "\n"
    "Options:\n"
    "  --simulate[=SCENARIO.json]    use the built-in emulated adapter\n"
    "  --sim-save FILE               write the emulator's final state as a scenario\n"
    "  --trace FILE                  record every report exchanged with the adapter\n"
    "  --timeout MS                  bound on the wait for each reply (default 1000)\n"
    "  --json                        print one JSON object at the end instead of text\n"
    "  --key HEX                     package key (default: settings, then the built-in one)\n"
    "  --key-len 16|24|32            package key length in bytes (default 16)\n"
    "  --plain                       package inspect: the file is a plain script\n"
    "  --settings FILE               read settings from FILE\n"
    "  -h, --help                    show this help\n"
    "  --version                     show the version\n";

ParseOutcome UsageError(const std::string& what) {
  ParseOutcome o;
  o.exit_code = kExitUsage;
  o.err = "servoprog: " + what + "\n\n" + kUsage;
  return o;
}

}  // namespace

std::string Usage() { return kUsage; }

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // --simulate takes its scenario only as --simulate=FILE, so that a verb after
  // a bare --simulate is never taken for a file name.
  std::vector<std::string> rewritten;
  for (const std::string& a : args) {
    if (a.rfind("--simulate=", 0) == 0) {
      rewritten.push_back("--scenario");
      rewritten.push_back(a.substr(std::string("--simulate=").size()));
      if (rewritten.back().empty()) return UsageError("--simulate=: the scenario file name is empty");
    } else {
      rewritten.push_back(a);
    }
  }

  CLI::App app{"servoprog", "servoprog"};
  app.set_help_flag();  // handled below, so that help goes to stdout with our own text
  bool help = false;
  bool version = false;
  std::optional<std::string> key;
  std::optional<long> timeout_ms;
  std::optional<std::string> trace;
  std::optional<std::string> settings_file;
  std::optional<std::string> scenario;
  std::vector<std::string> words;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_flag("--simulate", cl.simulate);
  app.add_option("--scenario", scenario);
  app.add_option("--sim-save", cl.sim_save_file);
  app.add_option("--trace", trace);
  app.add_option("--timeout", timeout_ms);
  app.add_flag("--json", cl.json);
  app.add_option("--key", key);
  app.add_option("--key-len", cl.key_len);
  app.add_flag("--plain", cl.plain);
  app.add_option("--settings", settings_file);
  app.add_option("words", words);
  app.allow_extras(false);

  std::vector<std::string> reversed(rewritten.rbegin(), rewritten.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }

  if (help) {
    ParseOutcome o;
    o.out = kUsage;
    return o;
  }
  if (version) {
    ParseOutcome o;
    o.out = "servoprog V0.48\n";
    return o;
  }

  if (scenario) {
    cl.simulate = true;
    cl.scenario_file = *scenario;
  }
  if (!cl.sim_save_file.empty() && !cl.simulate) return UsageError("--sim-save needs --simulate");
  if (timeout_ms) {
    if (*timeout_ms < 1 || *timeout_ms > 60000) {
      return UsageError("--timeout: expected a whole number of milliseconds from 1 to 60000");
    }
    cl.overrides.reply_timeout = std::chrono::milliseconds(*timeout_ms);
  }
  cl.overrides.package_key_hex = key;
  cl.overrides.trace_file = trace;
  cl.overrides.settings_file = settings_file;

  for (std::size_t i = 0; i < words.size();) {
    const std::string& w = words[i];
    if (w == "info") {
      cl.verbs.push_back({"info", {}, true});
      i += 1;
    } else if (w == "doctor") {
      cl.verbs.push_back({"doctor", {}, false});
      i += 1;
    } else if (w == "show") {
      if (i + 1 >= words.size()) return UsageError("show: expected FILE.svo");
      cl.verbs.push_back({"show", {words[i + 1]}, false});
      i += 2;
    } else if (w == "package") {
      if (i + 1 >= words.size()) return UsageError("package: expected decrypt, encrypt or inspect");
      const std::string& sub = words[i + 1];
      std::size_t n = (sub == "decrypt" || sub == "encrypt") ? 2 : sub == "inspect" ? 1 : 0;
      if (n == 0) return UsageError("package: unknown operation '" + sub + "' (decrypt, encrypt or inspect)");
      if (i + 2 + n > words.size()) {
        return UsageError("package " + sub + ": expected " +
                          (sub == "decrypt" ? "PKG OUT" : sub == "encrypt" ? "PLAIN OUT" : "PKG"));
      }
      cl.verbs.push_back({"package " + sub,
                          std::vector<std::string>(words.begin() + static_cast<long>(i + 2),
                                                   words.begin() + static_cast<long>(i + 2 + n)),
                          false});
      i += 2 + n;
    } else {
      return UsageError("unknown verb '" + w + "'");
    }
  }
  return ParseOutcome{cl, 0, {}, {}};
}

}  // namespace servoprog::cli
