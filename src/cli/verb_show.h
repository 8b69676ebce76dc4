// `servoprog show FILE.svo`: a parameter file decoded field by field, as the
// editor would show it.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/verb_context.h"
#include "params/param_block.h"
#include "params/param_editor.h"

namespace servoprog::cli {

// A parameter file as read: its first 95 bytes over zeros.
struct ParamFile {
  ParamBlock block{};
  std::size_t bytes_read = 0;          // 0..95
  bool longer = false;                 // more than 95 bytes follow
  std::optional<std::uintmax_t> size;  // the file's size, when it is a regular file
};

// Reads up to 95 bytes of `path`. On failure returns nullopt and sets `error`
// to a message naming the file and the reason.
std::optional<ParamFile> ReadParamFile(const std::string& path, std::string& error);

// Everything the editor manages, decoded, with the raw field values; the keys
// are documented in docs/parameter-block.md.
nlohmann::json DescribeParamBlock(const ParamBlock& block);
// DescribeParamBlock plus "file", "size", "raw" and, for a short or long
// file, "short" and "note".
nlohmann::json DescribeParamFile(const std::string& path, const ParamFile& file);
// The human-readable listing, one field per line.
void PrintParamFile(std::ostream& out, const std::string& path, const ParamFile& file);

int RunShow(const std::string& path, VerbContext& ctx);

}  // namespace servoprog::cli
