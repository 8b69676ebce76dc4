// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace servoprog::util {

namespace {

// Follows where the parser is, so that an out-of-range number can be named
// by its field; builds nothing.
class PathTracker final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    levels_.push_back({true, {}, 0});
    return true;
  }
  bool key(string_t& key) override {
    levels_.back().key = key;
    return true;
  }
  bool end_object() override {
    levels_.pop_back();
    return Value();
  }
  bool start_array(std::size_t) override {
    levels_.push_back({false, {}, 0});
    return true;
  }
  bool end_array() override {
    levels_.pop_back();
    return Value();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    id_ = ex.id;
    message_ = ex.what();
    path_ = Path();
    return false;
  }

  int id() const { return id_; }
  const std::string& message() const { return message_; }
  const std::string& path() const { return path_; }

 private:
  struct Level {
    bool object;
    std::string key;
    std::size_t index;
  };
  bool Value() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
    return true;
  }
  std::string Path() const {
    std::string p;
    for (const Level& l : levels_) {
      if (l.object) p += (p.empty() ? "" : ".") + l.key;
      else p += "[" + std::to_string(l.index) + "]";
    }
    return p;
  }
  std::vector<Level> levels_;
  int id_ = 0;
  std::string message_;
  std::string path_;
};

// Whether some value, key or container of the text lies inside
// kMaxJsonDepth containers, read as the parser reads it (strings and their
// escapes skipped), without building anything. Linear in the text: the
// library's own callback parser looks back through the whole parent at
// every closing brace.
bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '}' || c == ']') {
      --depth;
      continue;
    }
    if (depth >= kMaxJsonDepth) return true;
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
  }
  return false;
}

// The library's message without its tag and without the text it last read.
std::string Describe(std::string message) {
  if (message.rfind("[json.", 0) == 0) {
    if (const auto at = message.find("] "); at != std::string::npos) message.erase(0, at + 2);
  }
  if (const auto at = message.find("; last read"); at != std::string::npos) message.erase(at);
  if (message.rfind("parse error at ", 0) == 0) message.replace(0, 15, "not valid JSON at ");
  else message = "not valid JSON: " + message;
  return message;
}

}  // namespace

template <class Json>
Result<Json> ParseJson(std::string_view text) {
  // A value nested too deep is refused before anything is built.
  const bool too_deep = NestsTooDeep(text);
  if (!too_deep) {
    Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded()) return doc;
  }
  PathTracker tracker;
  nlohmann::json::sax_parse(text.begin(), text.end(), &tracker);
  if (tracker.id() == 0 && too_deep) {
    return InputError("not valid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  if (tracker.id() == 406) {
    return InputError((tracker.path().empty() ? std::string() : tracker.path() + ": ") + "number out of range");
  }
  return InputError(Describe(tracker.message()));
}

template Result<nlohmann::json> ParseJson(std::string_view text);
template Result<nlohmann::ordered_json> ParseJson(std::string_view text);

namespace {

// A value computed as 49 * 0.102 is 4.997999999999999, not 4.998: the last
// digits are the arithmetic's, not the value's. 15 significant digits is as
// many as any decimal keeps through a double, so that many, read back, drop
// the noise and keep every value the program means.
template <class Json>
void DropFloatNoise(Json& doc) {
  if (doc.is_number_float()) {
    const double v = doc.template get<double>();
    if (!std::isfinite(v)) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    doc = std::strtod(text, nullptr);
  } else if (doc.is_structured()) {
    for (auto& item : doc) DropFloatNoise(item);
  }
}

}  // namespace

std::string DumpJson(const nlohmann::json& doc, int indent) {
  nlohmann::json clean = doc;
  DropFloatNoise(clean);
  return clean.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string DumpJson(const nlohmann::ordered_json& doc, int indent) {
  nlohmann::ordered_json clean = doc;
  DropFloatNoise(clean);
  return clean.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonKey(std::string_view name) {
  std::string key;
  key.reserve(name.size() + 4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '-' || c == ' ') {
      key += '_';
    } else if (c >= 'A' && c <= 'Z') {
      // A capital starts a word after a lower-case letter or a digit.
      const char before = i > 0 ? name[i - 1] : '\0';
      if ((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9')) key += '_';
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      key += c;
    }
  }
  return key;
}

}  // namespace servoprog::util
