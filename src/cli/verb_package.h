// SPDX-License-Identifier: GPL-3.0-or-later
// The `package` verbs: decrypt, encrypt and inspect firmware packages without
// an adapter. The key is ctx.package_key, ctx.key_len bytes long.
// Exit codes: 0 success; 1 inspect found lines that would stop an update;
// 2 bad key, key length or file. See docs/package-format.md.
#pragma once

#include <string>

#include "cli/verb_context.h"

namespace servoprog::cli {

int RunPackageDecrypt(const std::string& pkg, const std::string& out, VerbContext& ctx);
int RunPackageEncrypt(const std::string& plain, const std::string& out, VerbContext& ctx);
int RunPackageInspect(const std::string& file, VerbContext& ctx);

}  // namespace servoprog::cli
