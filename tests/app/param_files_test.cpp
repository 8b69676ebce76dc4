// SPDX-License-Identifier: GPL-3.0-or-later
// Open and Save of .svo files: short, long, unreadable and odd files, the
// byte-for-byte copy with no module identified, and a failed Save that leaves
// the old file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/core_rig.h"
#include "support/temp_dir.h"

namespace servoprog {
namespace {

namespace fs = std::filesystem;
using testing::CoreRig;
using testing::MakeServo;
using testing::WithServo;
using Bytes = std::vector<std::uint8_t>;

// The folder's names as the commands take them: strings.
class TempDir : public testing::TempDir {
 public:
  // Joins a name onto the folder and returns a string, so dir / "a.svo" can be passed straight to
  // OpenFile and SaveFile.
  std::string operator/(const std::string& name) const { return (path() / name).string(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // Lists only the top level of the folder, in directory order, unsorted.
    for (const auto& e : fs::directory_iterator(path())) names.push_back(e.path().filename().string());
    return names;
  }
  const fs::path& Path() const { return path(); }
};

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  // seed + i * 7, kept to a byte, gives neighbouring bytes different values. With seed 1, bytes 0
  // to 2 are 1, 8, 15.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator reads raw bytes, with no whitespace skipped.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Current(const CoreRig& rig) { return Bytes(rig.core.CurrentParams().begin(), rig.core.CurrentParams().end()); }

// No adapter at all: no module identified, as after start-up without one.
Scenario NoAdapter() {
  Scenario s = DefaultScenario();
  // With no adapter plugged, CurrentParams starts as 95 zeros and no module is identified.
  s.adapter.plugged = false;
  return s;
}

TEST(Open, ShortAndLongFilesFillOnlyWhatTheyHold) {
  TempDir dir;
  CoreRig rig(NoAdapter());
  const Bytes full = Pattern(95, 1);
  WriteFile(dir / "full.svo", full);
  ASSERT_TRUE(rig.core.OpenFile(dir / "full.svo"));
  EXPECT_EQ(Current(rig), full);

  // 10 bytes replace bytes 0-9 only.
  const Bytes shorter = Pattern(10, 0x80);
  WriteFile(dir / "short.svo", shorter);
  ASSERT_TRUE(rig.core.OpenFile(dir / "short.svo"));
  Bytes expected = full;
  // Only the first 10 bytes are replaced; bytes 10 to 94 keep full's values.
  std::copy(shorter.begin(), shorter.end(), expected.begin());
  EXPECT_EQ(Current(rig), expected);

  // 200 bytes contribute their first 95.
  const Bytes longer = Pattern(200, 0x33);
  WriteFile(dir / "long.svo", longer);
  ASSERT_TRUE(rig.core.OpenFile(dir / "long.svo"));
  EXPECT_EQ(Current(rig), Bytes(longer.begin(), longer.begin() + 95));

  // An empty file changes nothing.
  WriteFile(dir / "empty.svo", {});
  // An empty file still opens with success and shows no error, but it leaves the block as it was.
  ASSERT_TRUE(rig.core.OpenFile(dir / "empty.svo"));
  EXPECT_EQ(Current(rig), Bytes(longer.begin(), longer.begin() + 95));
  EXPECT_TRUE(rig.view.errors.empty());
}

TEST(Open, FilesThatCannotBeOpenedChangeNothing) {
  TempDir dir;
  CoreRig rig(NoAdapter());
  WriteFile(dir / "good.svo", Pattern(95, 9));
  ASSERT_TRUE(rig.core.OpenFile(dir / "good.svo"));

  // A missing file and the folder itself both fail to open.
  std::vector<std::string> bad = {dir / "missing.svo", dir.Path().string()};
  ASSERT_EQ(::mkfifo((dir / "fifo.svo").c_str(), 0600), 0);
  // mkfifo makes a named pipe. Opening it for reading must not block while no writer exists.
  bad.push_back(dir / "fifo.svo");  // must not wait for a writer
  // Mode 0 stops only a non-root user, so this case is added only then.
  if (::geteuid() != 0) {           // root reads whatever the mode says
    WriteFile(dir / "locked.svo", Pattern(95, 50));
    ::chmod((dir / "locked.svo").c_str(), 0);
    bad.push_back(dir / "locked.svo");
  }
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    rig.view.errors.clear();
    EXPECT_FALSE(rig.core.OpenFile(path));
    EXPECT_EQ(rig.view.errors, std::vector<std::string>{"Cannot open file " + path});
    // After each failed open the block from good.svo stays.
    EXPECT_EQ(Current(rig), Pattern(95, 9));
  }
  EXPECT_TRUE(rig.core.GetLog().Lines().size() == 1);  // "V0.48" only: files log nothing
}

TEST(Open, FullModuleShowsTheFileWithoutTouchingTheServoLabels) {
  TempDir dir;
  CoreRig rig;
  rig.Tick();
  const SimParamMemory params = DefaultServoParams();
  Bytes file(params.begin(), params.end());
  // Bytes 4 and 5 hold the angle, so the editor must show 150 after the open.
  file[4] = file[5] = 150;
  WriteFile(dir / "p.svo", file);
  const auto labels = rig.core.Labels();
  rig.Mark();
  ASSERT_TRUE(rig.core.OpenFile(dir / "p.svo"));
  EXPECT_EQ(rig.core.Editor().rztrAngle().Position(), 150);
  EXPECT_EQ(rig.core.Labels(), labels);
  // No view call whose name starts with "button" may appear: opening a file leaves the buttons
  // alone.
  for (const auto& call : rig.view.calls) EXPECT_EQ(call.rfind("button", 0), std::string::npos) << call;
  EXPECT_TRUE(rig.controller.Received().empty());  // no adapter traffic
}

TEST(Open, DialogWithItsFilterAndIndexOneAndCancelChangesNothing) {
  TempDir dir;
  CoreRig rig(NoAdapter());
  WriteFile(dir / "a.svo", Pattern(95, 4));
  // Answers are used in order: the first dialog is cancelled, the second picks a.svo.
  rig.view.answers = {std::nullopt, dir / "a.svo"};
  rig.core.imgOpenClick();
  // A cancelled dialog leaves the 95 zero bytes.
  EXPECT_EQ(Current(rig), Bytes(95, 0));
  rig.core.imgOpenClick();
  EXPECT_EQ(Current(rig), Pattern(95, 4));
  // Each open dialog shows the filter string followed by "#1", its filter index.
  const std::string open = "open Servo config file(*.svo)|*.svo|Servo firewire file(*.sfw)|*.sfw #1";
  EXPECT_EQ(rig.view.dialogs, (std::vector<std::string>{open, open}));

  rig.view.answers = {std::nullopt};
  rig.core.imgSaveClick();
  EXPECT_EQ(rig.view.dialogs.back(), "save Servo config file(*.svo)|*.svo");
  // A cancelled Save creates no file: only a.svo is in the folder.
  EXPECT_EQ(dir.Entries().size(), 1u);
}

TEST(Save, OpenThenSaveWithNoModuleCopiesTheFileByteForByte) {
  TempDir dir;
  for (const std::size_t size : {std::size_t{95}, std::size_t{200}}) {
    CoreRig rig(NoAdapter());
    const Bytes original = Pattern(size, 0xC1);
    WriteFile(dir / "in.svo", original);
    ASSERT_TRUE(rig.core.OpenFile(dir / "in.svo"));
    rig.view.answers = {dir / "out.svo"};
    rig.core.imgSaveClick();
    // With no module identified, Save writes back the opened bytes, cut to 95.
    EXPECT_EQ(ReadFile(dir / "out.svo"), Bytes(original.begin(), original.begin() + 95));
  }
  // A name without an extension is used as typed; an existing file is replaced.
  CoreRig rig(NoAdapter());
  WriteFile(dir / "test", Pattern(300, 1));
  ASSERT_TRUE(rig.core.SaveFile(dir / "test"));
  // The 300-byte file is replaced by 95 zero bytes under the exact name typed.
  EXPECT_EQ(ReadFile(dir / "test"), Bytes(95, 0));
  EXPECT_TRUE(rig.view.errors.empty());
}

TEST(Save, FullModuleCollectsTheEditorOverZerosAfterStartUp) {
  TempDir dir;
  CoreRig rig;
  rig.Tick();
  ASSERT_EQ(rig.core.Editor().SetControlByUser("ckInv", "1"), SetControlResult::kOk);
  ASSERT_TRUE(rig.core.SaveFile(dir / "p.svo"));
  const Bytes saved = ReadFile(dir / "p.svo");
  ASSERT_EQ(saved.size(), 95u);
  // Byte 4 holds the editor's angle.
  EXPECT_EQ(saved[4], 22);
  // Both inversion bits end set, starting from a zero byte 37.
  EXPECT_EQ(saved[37] & (FlagInvert | FlagInvertToggle), FlagInvert | FlagInvertToggle);  // bit 0 flipped from 0
  // Name, production date and Flags2 come from CurrentParams: zeros.
  for (std::size_t i : {38, 48, 49, 50, 64, 71}) EXPECT_EQ(saved[i], 0) << i;
  // After the save, CurrentParams holds exactly the bytes written.
  EXPECT_EQ(Current(rig), saved);
}

TEST(Save, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  CoreRig rig(NoAdapter());
  const Bytes old = Pattern(95, 0x11);
  WriteFile(dir / "keep.svo", old);
  ::chmod((dir / "keep.svo").c_str(), 0640);
  fs::create_directory(dir / "sub");

  // Saving fails for a folder, a path in a missing folder, and a name with a trailing slash.
  std::vector<std::string> bad = {dir / "sub", dir / "nowhere/p.svo", dir / "sub/"};
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    rig.view.errors.clear();
    EXPECT_FALSE(rig.core.SaveFile(path));
    EXPECT_EQ(rig.view.errors, std::vector<std::string>{"Cannot create file " + path});
  }
  if (::geteuid() != 0) {
    // A folder we may not write: the old file stays whole.
    ::chmod(dir.Path().c_str(), 0555);
    rig.view.errors.clear();
    EXPECT_FALSE(rig.core.SaveFile(dir / "keep.svo"));
    EXPECT_EQ(rig.view.errors, std::vector<std::string>{"Cannot create file " + (dir / "keep.svo")});
    ::chmod(dir.Path().c_str(), 0755);
    // A file we may not write is not replaced behind its back.
    ::chmod((dir / "keep.svo").c_str(), 0440);
    // A read-only file makes Save fail and is left as it was.
    EXPECT_FALSE(rig.core.SaveFile(dir / "keep.svo"));
    ::chmod((dir / "keep.svo").c_str(), 0640);
  }
  EXPECT_EQ(ReadFile(dir / "keep.svo"), old);
  auto entries = dir.Entries();
  std::sort(entries.begin(), entries.end());
  // No failed save left a temporary file in the folder.
  EXPECT_EQ(entries, (std::vector<std::string>{"keep.svo", "sub"}));

  // A good save keeps the file's permissions and leaves no temporary behind.
  ASSERT_TRUE(rig.core.SaveFile(dir / "keep.svo"));
  EXPECT_EQ(ReadFile(dir / "keep.svo"), Bytes(95, 0));
  // The 0640 mode set earlier stays after the file is replaced.
  EXPECT_EQ(fs::status(dir / "keep.svo").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST(Save, ThroughASymbolicLinkTheLinkStays) {
  TempDir dir;
  CoreRig rig(NoAdapter());
  WriteFile(dir / "real.svo", Pattern(95, 3));
  // The link's target is relative, so it points at real.svo in the same folder.
  fs::create_symlink("real.svo", dir / "link.svo");
  ASSERT_TRUE(rig.core.SaveFile(dir / "link.svo"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.svo"));
  // The content goes to real.svo, while link.svo is still a link.
  EXPECT_EQ(ReadFile(dir / "real.svo"), Bytes(95, 0));
}

TEST(Save, ReducedModuleCollectsTheReducedEditor) {
  TempDir dir;
  CoreRig rig(WithServo(MakeServo(4)));
  rig.Tick();
  WriteFile(dir / "in.svo", Pattern(95, 0x40));
  ASSERT_TRUE(rig.core.OpenFile(dir / "in.svo"));
  ASSERT_EQ(rig.core.Editor().SetControlByUser("rztr3", "201"), SetControlResult::kOk);
  ASSERT_TRUE(rig.core.SaveFile(dir / "out.svo"));
  Bytes expected = Pattern(95, 0x40);
  expected[18] = 201;
  // Byte 18 holds rztr3, and byte 54 holds whatever rztr2 shows after the opened file.
  expected[54] = static_cast<std::uint8_t>(rig.core.Editor().rztr2().Position());
  expected[37] = ApplyInversion(expected[37], rig.core.Editor().ck1().Checked());
  EXPECT_EQ(ReadFile(dir / "out.svo"), expected);
}

}  // namespace
}  // namespace servoprog
