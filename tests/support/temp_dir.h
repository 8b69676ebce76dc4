// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder for a test, under $TMPDIR, removed with all it holds when the
// test ends: as an object (`TempDir`) or as a fixture (`TempDirTest`, whose
// `dir_` is the folder).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace servoprog::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "servoprog-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a folder like " << pattern;
    else path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have taken its own rights away from the folder.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class TempDirTest : public ::testing::Test {
 protected:
  // A name in the folder.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
};

}  // namespace servoprog::testing
