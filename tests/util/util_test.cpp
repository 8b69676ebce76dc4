// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/file_io.h"
#include "util/hex_text.h"
#include "util/json_text.h"
#include "util/number_text.h"
#include "util/sha256.h"
#include "util/text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace servoprog::util;

namespace {

// Gives each test a fresh folder, removed with all it holds when the test ends, plus helpers for
// reading, writing and counting what is left in it. Output tests use Entries() to show that no
// temporary file stayed beside the target.
class TempDir : public servoprog::testing::TempDirTest {
 protected:
  // Reads the whole file in binary. A missing file gives an empty string rather than an error,
  // because the failed stream simply yields no characters.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Counts only the entries directly in dir_, not recursively. One leftover temporary next to
  // "out" therefore shows up as 2.
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
};

using InputTest = TempDir;
using OutputTest = TempDir;

// Each refusal must carry its exact message: a directory, a device, a FIFO, an oversize file and a
// missing name.
TEST_F(InputTest, RefusesWhatIsNotABoundedRegularFile) {
  Write(Path("small"), "12345");
  ::mkfifo(Path("fifo").c_str(), 0600);
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string error;
  } cases[] = {
      {dir_.string(), 100, "is a directory"},
      {"/dev/zero", 100, "not a regular file"},
      {Path("fifo"), 100, "not a regular file"},
      {Path("small"), 4, "larger than 4 bytes"},
      {Path("missing"), 100, "cannot open: no such file or directory"},
  };
  for (const Case& c : cases) {
    const Result<std::string> data = ReadInputFile(c.path, c.limit);
    EXPECT_FALSE(data) << c.path;
    EXPECT_EQ(data.message(), c.error) << c.path;
  }
  // The limit is inclusive: "small" holds five bytes, so it is refused at limit 4 and read whole
  // at limit 5.
  const Result<std::string> data = ReadInputFile(Path("small"), 5);
  ASSERT_TRUE(data) << data.message();
  EXPECT_EQ(*data, "12345");
}

TEST_F(OutputTest, ReplacesARegularFileAndKeepsItOnFailure) {
  Write(Path("out"), "old");
  ::chmod(Path("out").c_str(), 0640);
  const Status written = WriteFileAtomically(Path("out"), "new");
  ASSERT_TRUE(written) << written.message();
  EXPECT_EQ(Read(Path("out")), "new");
  // Masking with perms::all compares only the mode bits. The 0640 set before the write must
  // survive the replacement.
  EXPECT_EQ(fs::status(Path("out")).permissions() & fs::perms::all, fs::perms(0640));
  {
    // An AtomicOutput destroyed without Commit leaves the old content in place. Entries() == 1
    // proves its temporary was removed too.
    AtomicOutput out;
    ASSERT_TRUE(out.Open(Path("out")));
    ASSERT_TRUE(out.Write("partial", 7));
  }  // dropped without Commit
  EXPECT_EQ(Read(Path("out")), "new");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(OutputTest, WritesThroughASymlinkBesideItsTarget) {
  fs::create_directory(Path("real"));
  Write(Path("real/target"), "old");
  fs::create_symlink("real/target", Path("link"));
  fs::create_symlink("link", Path("link2"));
  // The chain link2 -> link -> real/target is followed to the end. The target gets the new bytes,
  // and both links stay links instead of being replaced by regular files.
  const Status written = WriteFileAtomically(Path("link2"), "new");
  ASSERT_TRUE(written) << written.message();
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_TRUE(fs::is_symlink(Path("link2")));
  EXPECT_EQ(Read(Path("real/target")), "new");
  // A dangling link is refused and stays: no file appears where it points.
  fs::create_symlink("real/fresh", Path("dangling"));
  const Status dangling = WriteFileAtomically(Path("dangling"), "made");
  EXPECT_FALSE(dangling);
  EXPECT_NE(dangling.message().find("dangling symbolic link"), std::string::npos) << dangling.message();
  EXPECT_TRUE(fs::is_symlink(Path("dangling")));
  EXPECT_FALSE(fs::exists(Path("real/fresh")));
}

TEST_F(OutputTest, WritesANonRegularOutputInPlace) {
  // A character device is written in place, not renamed over: stat afterwards still reports
  // /dev/null as a character device. /dev/full shows that a failing write reports the system's
  // reason.
  const Status written = WriteFileAtomically("/dev/null", "discarded");
  ASSERT_TRUE(written) << written.message();
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  const Status full = WriteFileAtomically("/dev/full", "x");
  EXPECT_FALSE(full);
  EXPECT_EQ(full.message(), "no space left on device");
}

// An output that could wait for good (a FIFO without a reader) or is no file
// at all is refused, by the check before a run and by the writer, at once; a
// name to create, a regular file and a character device are fine.
TEST_F(OutputTest, RefusesWhatCouldWaitForGoodAndNeverWaits) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", Path("to-fifo"));
  fs::create_directory(Path("dir"));
  Write(Path("plain"), "x");
  // A null reason means the path must be accepted; any other reason is the exact message for both
  // the check and Open. If either one blocked opening the FIFO, which has no reader, the test
  // would hang instead of failing.
  const std::pair<std::string, const char*> cases[] = {
      {Path("fifo"), "not a regular file"}, {Path("to-fifo"), "not a regular file"},
      {Path("dir"), "is a directory"},       {Path("new"), nullptr},
      {Path("plain"), nullptr},              {"/dev/null", nullptr},
  };
  for (const auto& [path, refused] : cases) {
    SCOPED_TRACE(path);
    const Status checked = CheckOutputPath(path);
    AtomicOutput out;
    const Status opened = out.Open(path);
    if (refused == nullptr) {
      EXPECT_TRUE(checked) << checked.message();
      EXPECT_TRUE(opened) << opened.message();
    } else {
      EXPECT_EQ(checked.message(), refused);
      EXPECT_EQ(opened.message(), refused);
    }
  }
  // Opening "plain" without committing leaves its content untouched.
  EXPECT_EQ(Read(Path("plain")), "x");
}

TEST_F(OutputTest, GivesTheSystemsReason) {
  const Status missing = WriteFileAtomically(Path("no/such/dir/out"), "x");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.message(), "no such file or directory");
  const Status directory = WriteFileAtomically(dir_.string(), "x");
  EXPECT_FALSE(directory);
  EXPECT_EQ(directory.message(), "is a directory");
  // An empty path must fail; its message is not checked.
  EXPECT_FALSE(WriteFileAtomically("", "x"));
}

TEST_F(OutputTest, ASignalRemovesTheTemporaryFile) {
  // Each signal runs in its own child, so the default action can kill it. Exit codes tell the
  // setups apart: 10 if Open failed, 11 if no temporary existed, and 12 if raise returned instead
  // of ending the process.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AtomicOutput out;
      if (!out.Open(Path("out"))) ::_exit(10);
      if (out.TempPath().empty() || ::access(out.TempPath().c_str(), F_OK) != 0) ::_exit(11);
      ::raise(sig);
      ::_exit(12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must have died by the very signal raised. An empty folder afterwards means the
    // temporary was removed and no "out" was created.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Entries(), 0u) << "signal " << sig;
  }
}

// volatile sig_atomic_t is the type a handler may write without a race. Note only records that
// SIGINT arrived.
volatile sig_atomic_t g_noted = 0;
void Note(int) { g_noted = 1; }
void RaiseInterrupt() { ::raise(SIGINT); }

// A signal the program takes itself (to stop after the command it runs) does
// not end the process: the output goes on and is committed whole.
TEST_F(OutputTest, ASignalTheProgramHandlesLetsTheOutputFinish) {
  Write(Path("out"), "old");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction sa {};
    sa.sa_handler = Note;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    // The child exits 0 only if the write succeeded and Note ran. Here that can only come from
    // RaiseInterrupt firing through the hook during WriteFileAtomically. The parent then expects
    // "new" and a single entry.
    SetBeforeRenameHook(RaiseInterrupt);
    const bool ok = WriteFileAtomically(Path("out"), "new").ok();
    ::_exit(ok && g_noted == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(Path("out")), "new");
  EXPECT_EQ(Entries(), 1u);
}

TEST(Text, JsonGetsValidUtf8AndTerminalsGetNoControls) {
  // Each byte that does not start valid UTF-8 becomes U+FFFD (EF BF BD). The lone E9 gives one
  // replacement, while the valid C3 A9 is kept.
  EXPECT_EQ(ToValidUtf8("caf\xe9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  const std::string fffd = "\xEF\xBF\xBD";
  // The overlong C0 AF and the surrogate ED A0 80 are replaced byte by byte, giving five
  // replacements in all.
  EXPECT_EQ(ToValidUtf8("\xC0\xAF\xED\xA0\x80"), fffd + fffd + fffd + fffd + fffd);  // overlong, surrogate
  EXPECT_EQ(TerminalText("a\x1b[31mb\x7f"), "a\\x1b[31mb\\x7f");
  EXPECT_EQ(TerminalText("\xC2\x81\xC2\x9D\xC2\xA0"), "\\u0081\\u009d\xC2\xA0");
  EXPECT_EQ(TerminalText("\x9b" "1m"), "\\x9b1m");
  EXPECT_EQ(TerminalText("caf\xC3\xA9"), "caf\xC3\xA9");
  nlohmann::json doc = {{"name", "caf\xe9"}};
  EXPECT_EQ(DumpJson(doc), "{\"name\":\"caf\xEF\xBF\xBD\"}");
}

TEST(Json, NumbersCarryNoArithmeticNoise) {
  nlohmann::json doc = {{"time_s", 49 * 0.102}, {"tenths", 3 * 0.1}, {"list", {0.1 + 0.2, 1e-7, 29.019608f}},
                        {"whole", 5}, {"third", 1.0 / 3}};
  // The expected strings carry at most 15 significant digits. So 49*0.102 prints as 4.998, 0.1+0.2
  // as 0.3, and the float 29.019608f, widened to double, as 29.0196075439453.
  EXPECT_EQ(DumpJson(doc), R"({"list":[0.3,1e-07,29.0196075439453],"tenths":0.3,"third":0.333333333333333,)"
                           R"("time_s":4.998,"whole":5})");
  nlohmann::ordered_json ordered = {{"t", 49 * 0.102}};
  EXPECT_EQ(DumpJson(ordered), R"({"t":4.998})");
}

// Any run of 8 or more hex digits may be the key; a shorter run, or decimal
// digits only short of 16, is not hidden.
TEST(Text, MessagesNeverShowWhatMayBeTheKey) {
  // The hex run after a literal "\x" takes in "1b" too, since those are hex digits:
  // "1b0011223344556677" is hidden whole. A "0x" prefix stays. Decimal-only runs like 86400000 and
  // 2147483648 stay, while 16 decimal digits are hidden.
  const std::pair<std::string, std::string> cases[] = {
      {"cannot open '0123456789abcdef0123456789abcdef': no such file", "cannot open '<hidden>': no such file"},
      {"'rztrAngle': bad value ('deadbeef')", "'rztrAngle': bad value ('<hidden>')"},
      {"--kee=0011223344556677", "--kee=<hidden>"},
      {"a\\x1b0011223344556677 b", "a\\x<hidden> b"},
      {"key 0xABCDEF0123", "key 0x<hidden>"},
      {"1234567 deadbee 0A1B", "1234567 deadbee 0A1B"},
      {"from 0 to 86400000, 2147483648 bytes", "from 0 to 86400000, 2147483648 bytes"},
      {"1234567890123456", "<hidden>"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(RedactKeys(text), shown) << text;
  // Redaction sees the raw text before escaping. The \x01 byte becomes "\x01" outside the hidden
  // run, rather than "01deadbeef01" being hidden as one run.
  EXPECT_EQ(MessageText("x=\x01" "deadbeef01\n"), "x=\\x01<hidden>\\x0a");

  // The stream does the same line by line, and a prompt on a flush.
  std::ostringstream target;
  {
    MessageStream err(target);
    // "cafe" and "babe1" arrive as separate insertions yet are hidden as one run, because the
    // stream redacts whole lines. The prompt without a newline is written on the flush.
    err << "servoprog: bad 'cafe" << "babe1'\x1b\n" << "Update? [y/N] " << std::flush;
    EXPECT_EQ(target.str(), "servoprog: bad '<hidden>'\\x1b\nUpdate? [y/N] ");
    err << "tail without newline";
  }
  // The text after the last newline is written when the stream is destroyed.
  EXPECT_EQ(target.str(), "servoprog: bad '<hidden>'\\x1b\nUpdate? [y/N] tail without newline");
}

TEST(Json, ErrorsNameThePlaceButNeverRepeatTheInput) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"adapter":{"state":1e400}})", "adapter.state: number out of range"},
      {R"({"faults":[{"report":1},{"report":-1e400}]})", "faults[1].report: number out of range"},
      {"1e400", "number out of range"},
  };
  for (const Case& c : cases) {
    const Result<nlohmann::json> j = ParseJson(c.text);
    EXPECT_FALSE(j);
    EXPECT_EQ(j.message(), c.error);
  }
  const std::string secret = "00112233445566778899aabbccddeeff";
  // Malformed inputs that contain the key: an unterminated string, an unquoted value, a raw
  // newline, and a missing colon. Every message must start with the place, and none may show even
  // a ten-digit prefix of the key.
  for (const std::string& text : {"{\"package_key\":\"" + secret, "{\"package_key\":" + secret + "}",
                                 "{\"package_key\":\"" + secret + "\n\"}", "{\"" + secret + "\" 1}"}) {
    const Result<nlohmann::json> j = ParseJson(text);
    EXPECT_FALSE(j);
    const std::string& error = j.message();
    EXPECT_EQ(error.find("0011223344"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("not valid JSON at line ", 0), 0u) << error;
  }
}

// Copying or printing a value recurses once per level: a document nested
// deeper than the limit is refused as it is read, not built.
TEST(Json, NestingDeeperThanTheLimitIsRefused) {
  const auto nested = [](int depth, const char* open, const char* close, const char* inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The boundary differs by form: 64 arrays around nothing pass, but the object cases allow one
  // object fewer. The scalar 1 inside appears to count as a level of its own.
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth, "[", "]", "")));
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth - 1, "{\"a\":", "}", "1")));
  // 200000 levels must be refused the same way as one level too many, with the limit named as 64.
  for (const std::string& text : {nested(kMaxJsonDepth + 1, "[", "]", ""), nested(200000, "[", "]", ""),
                                  nested(kMaxJsonDepth, "{\"a\":", "}", "1")}) {
    const Result<nlohmann::json> j = ParseJson(text);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.message(), "not valid JSON: nested deeper than 64 levels");
  }
}

}  // namespace

// The browser build has no std::to_chars / from_chars for doubles and uses
// the portable forms: they must agree with the standard ones everywhere the
// editor goes (its labels, its spin boxes, what users type).
TEST(NumberText, PortableFormsAgreeWithTheStandardOnes) {
  for (double v : {0.0, -0.0, 0.05, 0.15, 0.25, 0.35, 1.45, 2.5, 39.2156862745098, 60.0, -127.0, 99.95,
                   100.0 / 255.0 * 200, 1e20, -3.05, 10.5}) {
    SCOPED_TRACE(v);
    // The inputs include values written with a trailing 5 and values far outside the usual range,
    // where the two forms are most likely to differ.
    EXPECT_EQ(FixedOneDecimalPortable(v), FixedOneDecimal(v));
  }
  // 0.25 is exact in binary, so it is a true tie and rounds to the even digit, 2.
  EXPECT_EQ(FixedOneDecimal(0.25), "0.2");  // to nearest, ties to even on the exact binary value
  EXPECT_EQ(FixedOneDecimal(-0.0), "-0.0");
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Accepted: only a leading minus, digits with an optional point on either side, and an optional
  // signed exponent. Rejected: blanks, a plus sign, hex, inf, nan, commas, a bare point or sign,
  // and values that overflow, like 1e400.
  const Case cases[] = {
      {"12", true, 12},     {"-0.5", true, -0.5}, {".5", true, 0.5},    {"5.", true, 5},
      {"1e3", true, 1000},  {"1E-1", true, 0.1},  {"2.5e+1", true, 25}, {"", false, 0},
      {"+1", false, 0},     {" 1", false, 0},     {"1 ", false, 0},     {"0x10", false, 0},
      {"inf", false, 0},    {"nan", false, 0},    {".", false, 0},      {"-", false, 0},
      {"1e", false, 0},     {"1,5", false, 0},    {"1e400", false, 0},  {"1..2", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> std_value = ParseDecimal(c.text);
    const std::optional<double> portable = ParseDecimalPortable(c.text);
    EXPECT_EQ(std_value.has_value(), c.ok);
    EXPECT_EQ(portable.has_value(), c.ok);
    if (c.ok) {
      // Comparing with the double literal needs exact equality, so "1E-1" must parse to the same
      // correctly rounded value as 0.1.
      EXPECT_EQ(std_value, c.value);
      EXPECT_EQ(portable, c.value);
    }
  }
}

// The published test vectors, around the padding's one- and two-block tails.
TEST(Sha256, KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const Sha256Digest d =
        Sha256({reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()});
    std::string hex;
    for (std::uint8_t b : d) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    // The length is printed instead of the input, so a failure does not dump a million characters.
    EXPECT_EQ(hex, c.digest) << c.input.size() << " bytes";
  }
}

TEST(Hex, EncodedTextDecodesToTheSameBytes) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0A, 0x7F, 0x80, 0xAB, 0xFF};
  // The default style is upper case with a blank between bytes. kHexPacked is lower case with no
  // blanks, and group 4 puts a blank after every fourth byte.
  EXPECT_EQ(HexText(bytes), "00 0A 7F 80 AB FF");
  EXPECT_EQ(HexText(bytes, kHexPacked), "000a7f80abff");
  EXPECT_EQ(HexText(bytes, {.upper = false, .group = 4}), "000a7f80 abff");
  EXPECT_EQ(HexText({}), "");
  // Every style decodes back to the same bytes once blanks are allowed, whatever the case or
  // grouping.
  for (const HexStyle style : {HexStyle{}, kHexPacked, HexStyle{.upper = true, .group = 4}}) {
    const auto back = DecodeHex(HexText(bytes, style), {.blanks = true});
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(*back, bytes);
  }
  std::array<std::uint8_t, 6> into{};
  ASSERT_TRUE(DecodeHexInto(HexText(bytes, kHexPacked), into));
  EXPECT_EQ(std::vector<std::uint8_t>(into.begin(), into.end()), bytes);
}

TEST(Hex, BadTextSaysWhereAndNeverPassesForBytes) {
  struct Case {
    const char* text;
    HexLayout layout;
    const char* error;
  } cases[] = {
      {"0g", {}, "bad hex digit at character 1"},
      {"aabbc", {}, "bad hex digit at character 5"},  // a lone last digit
      {"aa bb", {}, "bad hex digit at character 3"},  // blanks only when allowed
      {"aa b b", {.blanks = true}, "bad hex digit at character 4"},
      {"-1", {}, "bad hex digit at character 1"},
      {"0x10", {}, "bad hex digit at character 1"},
  };
  for (const Case& c : cases) {
    const auto got = DecodeHex(c.text, c.layout);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.message(), c.error) << c.text;
  }
  // Allowed blanks include tab and newline, may trail the text, and need not fall between every
  // pair.
  EXPECT_EQ(*DecodeHex("aA\tbB\n0c ", {.blanks = true}), (std::vector<std::uint8_t>{0xAA, 0xBB, 0x0C}));
  EXPECT_TRUE(DecodeHex("")->empty());

  std::array<std::uint8_t, 2> two{};
  // A length mismatch is counted in bytes: 6 digits give 3 bytes against the 2 expected.
  EXPECT_EQ(DecodeHexInto("abcdef", two).message(), "expected 2 bytes, got 3");
  EXPECT_EQ(DecodeHexInto("ab", two).message(), "expected 2 bytes, got 1");
  EXPECT_FALSE(DecodeHexInto("abcdef", two, {.pad_left = true}));
  // With pad_left, an odd digit count gets a leading zero nibble, and short text gets leading zero
  // bytes: "abc" becomes 0A BC and "" becomes 00 00. Text too long or a bad digit is still
  // refused.
  ASSERT_TRUE(DecodeHexInto("abc", two, {.pad_left = true}));
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0x0A, 0xBC}));
  ASSERT_TRUE(DecodeHexInto("", two, {.pad_left = true}));
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0x00, 0x00}));
  EXPECT_FALSE(DecodeHexInto("g", two, {.pad_left = true}));
}
