// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "params/svo_file.h"

namespace servoprog::cli {

// A parameter file as the one reader (params) reads it.
using servoprog::ParamFile;

// Everything the editor manages, decoded, with the raw field values; the keys
// are documented in docs/parameter-block.md.
nlohmann::json DescribeParamBlock(const ParamBlock& block);
// DescribeParamBlock plus "file", "size", "raw" and, for a short or long
// file, "short" and "note".
nlohmann::json DescribeParamFile(const std::string& path, const ParamFile& file);
// The human-readable listing, one field per line.
void PrintParamFile(std::ostream& out, const std::string& path, const ParamFile& file);
// The listing's fields without the file's lines (what `read` shows of a servo).
void PrintParamBlock(std::ostream& out, const ParamBlock& block);

int RunShow(const std::string& path, VerbContext& ctx);

}  // namespace servoprog::cli
