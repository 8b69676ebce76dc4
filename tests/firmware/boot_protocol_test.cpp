// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/boot_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/commands.h"
#include "sim/emulated_adapter.h"
#include "support/fake_clock.h"

namespace servoprog {
namespace {

using std::chrono::milliseconds;

// Hands out a fixed cycle of values.
class ScriptedRandom final : public RandomGenerator {
 public:
  // Returns the values in order and wraps to the first after the last; draws counts every call, so
  // tests can check how many random bytes an operation used.
  explicit ScriptedRandom(std::vector<std::uint32_t> values) : values_(std::move(values)) {}
  std::uint32_t Next() override {
    ++draws;
    // draws is incremented first, so the first call returns values_[0].
    return values_[(draws - 1) % values_.size()];
  }
  std::size_t draws = 0;

 private:
  std::vector<std::uint32_t> values_;
};

// Filler drawn from this is 200 (0xC8); test data avoids that value.
constexpr std::uint8_t kFill = 200;

// An Intel HEX data record of `n` bytes (0x20, 0x21, ...) at `address`, with its checksum.
std::string Record(std::size_t n, std::uint16_t address, std::uint8_t first = 0x20) {
  // Builds count, address high, address low and record type 0, then the data bytes, then a
  // checksum that makes all bytes sum to 0 modulo 256; for example, Record(0, 0x0140) sums 0x01 +
  // 0x40 = 0x41 and gives ":00014000BF".
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address & 0xFF), 0x00};
  for (std::size_t k = 0; k < n; ++k) bytes.push_back(static_cast<std::uint8_t>(first + k));
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  // When the low byte of the sum is already 0, 0x100 truncates to 0x00 in the cast, which is the
  // right checksum.
  bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  char hex[3];
  for (auto b : bytes) {
    // The three-byte buffer holds two upper-case hex digits plus the terminating NUL.
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

std::uint8_t RecordChecksum(const std::string& line) {
  // Parses the last two characters as hex, so it only works on lines that end with their checksum
  // and have no trailing text.
  return static_cast<std::uint8_t>(std::stoul(line.substr(line.size() - 2), nullptr, 16));
}

TEST(RandomBelow, ZeroForZeroAndNeverTheBound) {
  ScriptedRandom random({0, 254, 255, 256, 509, 510, 0x7FFFFFFF});
  // A zero bound returns 0 without consuming a draw, so the generator's sequence is left
  // untouched.
  EXPECT_EQ(random.RandomBelow(0), 0u);
  EXPECT_EQ(random.draws, 0u);  // nothing drawn for 0
  // Each draw maps to draw % 255: 255 and 510 give 0, 256 gives 1, and 509 gives 254, so a
  // protocol byte is always in 0..254.
  const std::vector<int> expected = {0, 254, 0, 1, 254, 0, 0x7FFFFFFF % 255};
  for (int e : expected) EXPECT_EQ(RandomProtocolByte(random), e);

  // Whatever the generator, no protocol byte is 255.
  MersenneRandom os_seeded;
  // These draws sit just below multiples of 255 and near the 31-bit top, the values closest to
  // yielding 255.
  ScriptedRandom worst({254, 509, 764, 0x7FFFFFFE});
  for (int i = 0; i < 20000; ++i) {
    ASSERT_LT(RandomProtocolByte(os_seeded), 255);
    ASSERT_LT(RandomProtocolByte(worst), 255);
  }
  // Seeded generators repeat; the default draws 31-bit values.
  MersenneRandom a(7), b(7);
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t v = a.Next();
    ASSERT_EQ(v, b.Next());
    ASSERT_LT(v, 1u << 31);
  }
}

TEST(BuildErasePacket, MarkerOperandsAndFreshFiller) {
  struct Case {
    std::string line;
    std::uint8_t first, second;
  } cases[] = {{"$0102", 0x01, 0x02}, {"$010", 0x01, 0x00}, {"$00FF", 0x00, 0xFF}, {"$ffff tail", 0xFF, 0xFF}};
  for (const Case& c : cases) {
    ScriptedRandom random({10, 11, 12});
    // The line index only appears in error messages, where it is shown one-based.
    const auto lp = BuildLinePackets(c.line, 3, random);
    ASSERT_TRUE(lp.ok()) << c.line << ": " << lp.message();
    ASSERT_TRUE(lp->has_erase);
    EXPECT_FALSE(lp->has_data);
    const BootPacket& p = lp->erase.packet;
    // Byte 0 is the 0x0A erase marker, bytes 1 and 2 are the operands, and the rest is random
    // filler.
    EXPECT_EQ(p[0], 0x0A) << c.line;
    EXPECT_EQ(p[1], c.first) << c.line;
    EXPECT_EQ(p[2], c.second) << c.line;
    // The filler cycles 10, 11, 12 because each byte is a new draw rather than one draw repeated.
    for (std::size_t i = 3; i < kBootPacketSize; ++i) EXPECT_EQ(p[i], 10 + (i - 3) % 3) << c.line << " byte " << i;
    // 19 draws: the packet is 22 bytes and its first three bytes are fixed.
    EXPECT_EQ(random.draws, 19u);  // one fresh draw per filler byte
    // Every erase packet expects the fixed reply 0x55, whatever its operands.
    EXPECT_EQ(lp->erase.expected, 0x55);
  }
  ScriptedRandom random({1});
  // With only one operand byte present, building fails rather than padding the second one with
  // zero.
  EXPECT_FALSE(BuildLinePackets("$01", 0, random).ok());  // second operand empty
}

TEST(BuildDataPacket, RecordsOfZeroSixteenSeventeenAndTwentyBytes) {
  struct Case {
    std::size_t n;
    std::size_t filler_from;  // 22: no filler
  } cases[] = {{0, 5}, {1, 6}, {16, 21}, {17, 22}, {20, 22}};
  for (const Case& c : cases) {
    const std::string line = Record(c.n, 0x0140);
    ScriptedRandom random({kFill});
    const auto lp = BuildLinePackets(line, 0, random);
    ASSERT_TRUE(lp.ok()) << line << ": " << lp.message();
    ASSERT_TRUE(lp->has_data);
    EXPECT_FALSE(lp->has_erase);
    EXPECT_TRUE(lp->data_checksum_in_line);
    const BootPacket& p = lp->data.packet;
    // Layout: the ':' marker, the count, address high and low, the record type, then data from
    // byte 5.
    EXPECT_EQ(p[0], ':');
    // The count byte keeps the line's value even when the data is cut to 17 bytes.
    EXPECT_EQ(p[1], c.n);
    EXPECT_EQ(p[2], 0x01);
    EXPECT_EQ(p[3], 0x40);
    EXPECT_EQ(p[4], 0x00);
    for (std::size_t i = 5; i < c.filler_from; ++i) EXPECT_EQ(p[i], 0x20 + (i - 5)) << "n " << c.n << " byte " << i;
    for (std::size_t i = c.filler_from; i < kBootPacketSize; ++i) EXPECT_EQ(p[i], kFill) << "n " << c.n << " byte " << i;
    // One draw per filler byte gives 22 - filler_from draws, and none at all for records of 17 or
    // more bytes.
    EXPECT_EQ(random.draws, kBootPacketSize - c.filler_from) << "n " << c.n;
    // The checksum is the answer to expect, not a byte to send.
    EXPECT_EQ(lp->data.expected, RecordChecksum(line)) << "n " << c.n;
  }
}

TEST(BuildDataPacket, BytesTheLineDoesNotReachStay0xFF) {
  ScriptedRandom random({kFill});
  // Count 16 but only two data bytes: places 7-20 are untouched, the filler
  // still starts at 21, and the expected reply is the untouched 0xFF.
  const auto lp = BuildLinePackets(":10010000AABB", 0, random);
  ASSERT_TRUE(lp.ok());
  EXPECT_EQ(lp->data.packet[5], 0xAA);
  EXPECT_EQ(lp->data.packet[6], 0xBB);
  for (std::size_t i = 7; i < 21; ++i) EXPECT_EQ(lp->data.packet[i], 0xFF) << i;
  EXPECT_EQ(lp->data.packet[21], kFill);
  EXPECT_EQ(lp->data.expected, 0xFF);
  // false marks that the expected reply did not come from a checksum present in the line.
  EXPECT_FALSE(lp->data_checksum_in_line);

  // A count that puts the checksum past the 64-byte image cannot be answered.
  const auto big = BuildLinePackets(":FF010000AABB", 4, random);
  EXPECT_FALSE(big.ok());
  EXPECT_NE(big.message().find("Line 5"), std::string::npos) << big.message();
}

TEST(BuildLinePackets, BothMarkersSendEraseThenDataAndOtherLinesNothing) {
  ScriptedRandom random({kFill});
  const auto both = BuildLinePackets("$0102000000$", 0, random);
  ASSERT_TRUE(both.ok()) << both.message();
  EXPECT_FALSE(both->has_data);  // no ":" in it
  // A line starting with ':' that also contains '$' yields both packets, and SendLines sends the
  // erase first.
  const auto both2 = BuildLinePackets(":01020000AA$", 0, random);
  ASSERT_TRUE(both2.ok()) << both2.message();
  EXPECT_TRUE(both2->has_erase);
  EXPECT_TRUE(both2->has_data);
  // The erase operands come out as 0x01 and 0x02, the same hex pairs that follow the first
  // character of the line.
  EXPECT_EQ(both2->erase.packet[1], 0x01);
  EXPECT_EQ(both2->erase.packet[2], 0x02);
  // Headers starting with '@', end-of-file and extended-address records, and plain text all build
  // no packet, and none of them fails.
  for (const char* none : {"", "@0A1BSERVO", ":00000001FF", ":020000040800F2", "plain text"}) {
    const auto lp = BuildLinePackets(none, 0, random);
    EXPECT_TRUE(lp.ok()) << none;
    EXPECT_FALSE(lp->has_erase || lp->has_data) << none;
  }
  // Once a line starts with ':', non-hex pairs and oversize lines are errors rather than being
  // skipped.
  EXPECT_FALSE(BuildLinePackets(":10010000  ", 0, random).ok());               // bad pair
  EXPECT_FALSE(BuildLinePackets(":100100" + std::string(130, '0'), 0, random).ok());  // too long
}

TEST(Scramble, XorWithTheMaskIsItsOwnInverse) {
  BootChallenge challenge{}, reply{};
  for (std::size_t i = 0; i < kBootPacketSize; ++i) {
    challenge[i] = static_cast<std::uint8_t>(i * 7);
    reply[i] = static_cast<std::uint8_t>(0xF0 - i);
  }
  // The session mask is the byte-wise XOR of challenge and reply; Scramble XORs it in, so applying
  // Scramble twice restores the packet.
  const SessionMask mask = MakeSessionMask(challenge, reply);
  for (std::size_t i = 0; i < kBootPacketSize; ++i) EXPECT_EQ(mask[i], challenge[i] ^ reply[i]);
  BootPacket p{};
  for (std::size_t i = 0; i < kBootPacketSize; ++i) p[i] = static_cast<std::uint8_t>(0x30 + i);
  const BootPacket s = Scramble(p, mask);
  for (std::size_t i = 0; i < kBootPacketSize; ++i) EXPECT_EQ(s[i], p[i] ^ mask[i]);
  EXPECT_EQ(Scramble(s, mask), p);
  // Equal challenge and reply give an all-zero mask, under which Scramble leaves the packet
  // unchanged; a later emulator test depends on this.
  EXPECT_EQ(MakeSessionMask(challenge, challenge), SessionMask{});
}

TEST(BootGuards, TheEmulatorExpectsOurBuiltInValues) {
  // The built-in guards must equal the ones the emulator accepts by default, or Hello would get no
  // answer in these tests.
  EXPECT_EQ(BootEnterGuard, kSimBootEnterGuard);
  EXPECT_EQ(BootExitGuard, kSimBootExitGuard);
  const BootPacket leave = LeavePayload(BootGuards{});
  // The leave payload starts with the exit guard and is zero from byte 3 on.
  EXPECT_TRUE(std::equal(BootExitGuard.begin(), BootExitGuard.end(), leave.begin()));
  for (std::size_t i = 3; i < kBootPacketSize; ++i) EXPECT_EQ(leave[i], 0);
}

// ---------------------------------------------------------------------------
// Against the emulated boot loader.

class BootOnEmulator : public ::testing::Test {
 protected:
  // Rebuilds the emulator, transport and protocol each time, so a test can call Open again with
  // another scenario; seed 42 fixes the emulator's boot randomness, and Start and ProcessEvents
  // run before CheckOutByID looks up the adapter.
  void Open(Scenario scenario = DefaultScenario(), BootGuards guards = {}) {
    sim_ = std::make_unique<EmulatedController>(std::move(scenario));
    sim_->SetClock(&clock_);
    sim_->SetBootSeed(42);
    sim_->Start();
    sim_->ProcessEvents();
    HidDevice* device = nullptr;
    ASSERT_TRUE(sim_->CheckOutByID(device, kAdapterVendorId, kAdapterProductId));
    // Set directly here; a later test clears it to show that no report goes out while it is false.
    link_.AdapterReady = true;
    transport_ = std::make_unique<ReportTransport>(clock_, link_);
    transport_->SetDevice(device);
    transport_->SetReplyTimeout(kTimeout);
    boot_ = std::make_unique<BootProtocol>(*transport_, link_, clock_, random_, guards);
  }
  static Scenario WithBoot(const BootScenario& boot) {
    Scenario s = DefaultScenario();
    // Only the servo's boot settings change; faults and everything else come from DefaultScenario.
    s.servo->boot = boot;
    return s;
  }
  const HidReport& LastSent() const { return sim_->Received().back(); }
  // Sends every packet of the lines; the first failed result, or the last.
  PacketResult SendLines(const std::vector<std::string>& lines) {
    // Starts as ok, so lines that build no packet, such as headers and end records, leave the
    // result successful.
    PacketResult last;
    last.ok = true;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const auto lp = BuildLinePackets(lines[j], j, random_);
      EXPECT_TRUE(lp.ok()) << lp.message();
      // For a line with both packets, the erase goes first; the first failure returns at once, so
      // no later packet is sent.
      if (lp->has_erase && !(last = boot_->SendPacket(lp->erase)).ok) return last;
      if (lp->has_data && !(last = boot_->SendPacket(lp->data)).ok) return last;
    }
    return last;
  }

  static constexpr milliseconds kTimeout{200};
  testing::FakeClock clock_;
  MersenneRandom random_{1234};
  LinkState link_;
  std::unique_ptr<EmulatedController> sim_;
  std::unique_ptr<ReportTransport> transport_;
  std::unique_ptr<BootProtocol> boot_;
};

TEST_F(BootOnEmulator, WholeSessionWritesTheRecordsAndReportsTheFlashedVersion) {
  BootScenario b;
  b.version = {'V', '1', '.', '2'};
  b.model = {0x0A, 0x1B};
  b.flashed_version = std::array<std::uint8_t, 3>{2, 1, 11};
  // flashed_version is what the servo reports once it leaves boot; the flash starts as 0x00 so
  // erased and untouched areas can be told apart.
  b.flash.assign(kSimFlashSize, 0x00);  // old firmware everywhere
  Open(WithBoot(b));

  const HelloResult hello = boot_->Hello();
  ASSERT_TRUE(hello.ok);
  EXPECT_EQ(hello.Version(), "V1.2");
  EXPECT_EQ(hello.ModelCode(), (std::array<std::uint8_t, 2>{0x0A, 0x1B}));
  EXPECT_EQ(clock_.pauses, std::vector<milliseconds>{milliseconds(5)});  // the only pause
  const HidReport& hello_report = sim_->Received().back();
  // The hello report holds the command at byte 1, payload length 4 at byte 2, and the four-byte
  // enter guard from byte 3.
  EXPECT_EQ(hello_report[1], cmdBootHello);
  EXPECT_EQ(hello_report[2], 4);
  EXPECT_TRUE(std::equal(BootEnterGuard.begin(), BootEnterGuard.end(), &hello_report[3]));
  EXPECT_TRUE(sim_->InBootMode());

  ASSERT_TRUE(boot_->KeyExchange());
  EXPECT_EQ(boot_->State(), BootState::SessionOpen);
  // Both sides derive the same mask, and it is non-zero, so packets in this session really are
  // scrambled.
  EXPECT_EQ(boot_->Mask(), sim_->BootMask());
  EXPECT_NE(boot_->Mask(), SessionMask{});

  // The header and end records send nothing; the erase and the three data records give the four
  // packets counted below, including one for the zero-length record.
  const std::vector<std::string> lines = {"@0A1BSV2020", "$0001", Record(16, 0x0000, 0x30), Record(17, 0x0010, 0x50),
                                          Record(0, 0x0100), ":00000001FF"};
  const PacketResult last = SendLines(lines);
  ASSERT_TRUE(last.ok) << int(last.reply) << " vs " << int(last.expected);
  // Descrambled, the boot loader got exactly what was built.
  ASSERT_EQ(sim_->BootPackets().size(), 4u);
  EXPECT_EQ(sim_->BootPackets()[0][0], 0x0A);
  EXPECT_EQ(sim_->BootPackets()[1][0], ':');

  boot_->LeaveBoot();
  EXPECT_FALSE(sim_->InBootMode());
  EXPECT_EQ(boot_->State(), BootState::NoBootMode);

  const std::vector<std::uint8_t>& flash = sim_->Servo()->boot.flash;
  // The 16-byte and 17-byte records land byte for byte; 17 bytes is the most a single packet
  // carries.
  for (std::size_t a = 0; a < 0x10; ++a) EXPECT_EQ(flash[a], 0x30 + a) << a;
  for (std::size_t a = 0x10; a < 0x21; ++a) EXPECT_EQ(flash[a], 0x50 + (a - 0x10)) << a;
  // "$0001" erased pages 0 and 1 of 0x100 bytes each, so everything from 0x000 to 0x1FF that no
  // record overwrote reads 0xFF.
  for (std::size_t a = 0x21; a < 0x200; ++a) ASSERT_EQ(flash[a], 0xFF) << a;  // erased pages 0-1
  for (std::size_t a = 0x200; a < 0x210; ++a) ASSERT_EQ(flash[a], 0x00) << a;  // page 2 untouched
  // After leaving boot, the servo reports the scenario's flashed_version.
  EXPECT_EQ(sim_->Servo()->version, (std::array<std::uint8_t, 3>{2, 1, 11}));
}

TEST_F(BootOnEmulator, LongRecordsLandCutToSeventeenBytesAndAnswerAWriteError) {
  Open();
  ASSERT_TRUE(boot_->Hello().ok);
  ASSERT_TRUE(boot_->KeyExchange());
  // The packet holds only 17 of the 20 data bytes, but expected is still the line's checksum over
  // all 20.
  const std::string line = Record(20, 0x0300, 0x40);
  const PacketResult r = SendLines({line});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.received);
  EXPECT_EQ(r.expected, RecordChecksum(line));
  EXPECT_NE(r.reply, r.expected);  // the loader summed only what it got
  const auto& flash = sim_->Servo()->boot.flash;
  for (std::size_t k = 0; k < 17; ++k) EXPECT_EQ(flash[0x300 + k], 0x40 + k);
  // The 18th address keeps the erased value 0xFF, so nothing beyond 17 bytes was written.
  EXPECT_EQ(flash[0x300 + 17], 0xFF);
}

TEST_F(BootOnEmulator, AKeyReplyEqualToTheChallengeLeavesPacketsUnscrambled) {
  // Every draw is 7, and the scripted key reply is all 7s as well, so challenge XOR reply gives a
  // zero mask.
  ScriptedRandom sevens({7});
  BootScenario b;
  b.key_reply.emplace();
  b.key_reply->fill(7);
  Open(WithBoot(b));
  // A local protocol built on the sevens generator with no guards argument replaces boot_ for this
  // test.
  BootProtocol boot(*transport_, link_, clock_, sevens);
  ASSERT_TRUE(boot.Hello().ok);
  ASSERT_TRUE(boot.KeyExchange());
  EXPECT_EQ(boot.Mask(), SessionMask{});
  const PreparedPacket erase = BuildErasePacket(3, 4, sevens);
  ASSERT_TRUE(boot.SendPacket(erase).ok);
  EXPECT_EQ(LastSent()[1], cmdBootData);
  // Byte 2 is the 22-byte payload length; the bytes from 3 on equal the built packet because the
  // zero mask leaves them unchanged.
  EXPECT_EQ(LastSent()[2], 22);
  EXPECT_TRUE(std::equal(erase.packet.begin(), erase.packet.end(), &LastSent()[3]));
}

TEST_F(BootOnEmulator, LeaveGoesOutUnscrambledWhileASessionIsOpen) {
  Open();
  ASSERT_TRUE(boot_->Hello().ok);
  ASSERT_TRUE(boot_->KeyExchange());
  ASSERT_NE(boot_->Mask(), SessionMask{});
  boot_->LeaveBoot();
  // The exit report carries the plain leave payload even though the session mask is non-zero.
  const HidReport& r = LastSent();
  EXPECT_EQ(r[1], cmdBootExit);
  EXPECT_EQ(r[2], 22);
  const BootPacket expected = LeavePayload(BootGuards{});
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), &r[3]));
  EXPECT_FALSE(sim_->InBootMode());
  // The session is over: no packet goes out until a new key exchange.
  const std::size_t sent = sim_->Received().size();
  ScriptedRandom random({1});
  // sent is false and no report is added, because leaving boot closes the session.
  EXPECT_FALSE(boot_->SendPacket(BuildErasePacket(0, 0, random)).sent);
  EXPECT_EQ(sim_->Received().size(), sent);
}

TEST_F(BootOnEmulator, GuardsComeFromTheCallerAndMustMatchTheBootLoader) {
  BootScenario b;
  // The loader in this scenario expects its own guards, not the built-in ones.
  b.enter_guard = {1, 2, 3, 4};
  b.exit_guard = {5, 6, 7};
  // Built-in guards: the loader does not answer and stays out of boot mode.
  Open(WithBoot(b));
  EXPECT_FALSE(boot_->Hello().ok);
  EXPECT_FALSE(sim_->InBootMode());
  // The guards a settings file would give.
  Open(WithBoot(b), BootGuards{{1, 2, 3, 4}, {5, 6, 7}});
  ASSERT_TRUE(boot_->Hello().ok);
  EXPECT_TRUE(sim_->InBootMode());
  boot_->LeaveBoot();
  EXPECT_FALSE(sim_->InBootMode());
}

TEST_F(BootOnEmulator, AHelloReplyNotStartingWithVFails) {
  BootScenario b;
  b.version = {'X', '1', '.', '3'};
  Open(WithBoot(b));
  const HelloResult hello = boot_->Hello();
  // The reply is refused, yet Version() still returns all four bytes as they were received.
  EXPECT_FALSE(hello.ok);
  EXPECT_EQ(hello.Version(), "X1.3");  // shown as it came
}

TEST_F(BootOnEmulator, NothingGoesOutWhileTheAdapterIsNotReady) {
  Open();
  // Cleared after Open, so the device is checked out but the protocol treats the adapter as not
  // ready.
  link_.AdapterReady = false;
  EXPECT_FALSE(boot_->Hello().ok);
  EXPECT_FALSE(boot_->KeyExchange());
  boot_->LeaveBoot();
  EXPECT_TRUE(sim_->Received().empty());
}

// Every exchange under every fault kind fails (or, for the leave, ends)
// within the reply bound and never reads a stale reply afterwards.
TEST_F(BootOnEmulator, FaultsOnEachExchangeFailWithinTheReplyBound) {
  enum class Step { Hello, Key, Packet, Leave };
  struct Case {
    Step step;
    std::uint8_t command;
    std::uint32_t report;
  } steps[] = {{Step::Hello, cmdBootHello, 1}, {Step::Key, cmdBootKey, 1}, {Step::Packet, cmdBootData, 1},
               {Step::Packet, cmdBootData, 3}, {Step::Leave, cmdBootExit, 1}};
  for (const Case& c : steps) {
    for (FaultKind kind : {FaultKind::Timeout, FaultKind::Nak, FaultKind::Error, FaultKind::Unplug}) {
      SCOPED_TRACE(std::string(FaultKindName(kind)) + " on command " + std::to_string(c.command) + " report " +
                   std::to_string(c.report));
      Scenario s = DefaultScenario();
      s.faults.push_back(FaultScenario{c.command, c.report, kind, 3});
      Open(s);
      bool failed = false;
      std::chrono::microseconds before{};
      // Time is read on the fake clock around the faulted step only; the bound allows one reply
      // timeout plus the hello pause.
      auto measure = [&] { before = clock_.Now(); };
      auto bound = [&] { EXPECT_LE(clock_.Now() - before, kTimeout + kBootHelloPause); };
      if (c.step == Step::Hello) {
        measure();
        failed = !boot_->Hello().ok;
        bound();
      } else {
        ASSERT_TRUE(boot_->Hello().ok);
        if (c.step == Step::Key) {
          measure();
          failed = !boot_->KeyExchange();
          bound();
        } else {
          ASSERT_TRUE(boot_->KeyExchange());
          if (c.step == Step::Packet) {
            const std::vector<std::string> lines = {"$0000", Record(16, 0), Record(16, 0x10)};
            measure();
            const PacketResult r = SendLines(lines);
            bound();
            failed = !r.ok;
            // A faulted packet is reported as not received with reply 0, so no stale reply from an
            // earlier packet leaks into the result.
            EXPECT_FALSE(r.received);
            EXPECT_EQ(r.reply, 0);
          } else {
            measure();
            boot_->LeaveBoot();  // reports nothing
            bound();
            // LeaveBoot returns nothing, so this case only checks the time bound and marks itself
            // failed to share the final check.
            failed = true;
          }
        }
      }
      EXPECT_TRUE(failed);
    }
  }
}

// A record whose checksum is 0x00 still fails when its reply never comes.
TEST_F(BootOnEmulator, ALostReplyIsAFailureEvenForChecksumZero) {
  // count 1, address 0x00FE, data 0x01: 1 + 0xFE + 1 = 0x100, checksum 0x00
  const std::string line = ":0100FE000100";
  ASSERT_EQ(RecordChecksum(line), 0x00);
  Scenario s = DefaultScenario();
  // Times out the first data report, which is this record's only packet.
  s.faults.push_back(FaultScenario{cmdBootData, 1, FaultKind::Timeout, 1});
  Open(s);
  ASSERT_TRUE(boot_->Hello().ok);
  ASSERT_TRUE(boot_->KeyExchange());
  const PacketResult r = SendLines({line});
  EXPECT_FALSE(r.ok);
  // reply and expected are both 0, so ok has to depend on a reply actually arriving, not on the
  // two values matching.
  EXPECT_EQ(r.reply, 0);
  EXPECT_EQ(r.expected, 0);
}

}  // namespace
}  // namespace servoprog
