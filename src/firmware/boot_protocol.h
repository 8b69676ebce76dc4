// SPDX-License-Identifier: GPL-3.0-or-later
// The servo boot loader's protocol, carried by the adapter's boot reports:
//
//   hello  cmdBootHello  BootEnterGuard (4 bytes)        -> "V", 3 version chars, ModelCode (2)
//   key    cmdBootKey    22-byte random challenge         -> 22 bytes; SessionMask = challenge ^ reply
//   packet cmdBootData   22-byte BootPacket ^ SessionMask -> 0x55 after an erase, the record's checksum after data
//   leave  cmdBootExit   BootExitGuard + 19 zero bytes    -> 1 byte, never examined
//
// BootProtocol runs each of these as one step of exactly one exchange, so an
// update can drive them as an explicit sequence and decide every exit in one
// place. Packet building is separate and pure (given the random generator).
// Nothing here logs: the update procedure turns results into log lines.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "firmware/firmware_script.h"
#include "link/clock.h"
#include "link/link_state.h"
#include "link/report_transport.h"

namespace servoprog {

// ---------------------------------------------------------------------------
// Guards. The boot loader enters boot mode only on a hello whose payload is
// BootEnterGuard, and leaves it only on a leave command that starts with
// BootExitGuard. These are our built-in values (the emulator's boot loader
// expects them too); a servo whose boot loader was built with other values
// needs them set in the settings file (`boot_enter_guard`, `boot_exit_guard`,
// see docs/cli.md). This is the one place that defines them.
inline constexpr std::array<std::uint8_t, 4> BootEnterGuard = {0x5A, 0xA5, 0x3C, 0xC3};
inline constexpr std::array<std::uint8_t, 3> BootExitGuard = {0xA5, 0x5A, 0xC3};

struct BootGuards {
  std::array<std::uint8_t, 4> enter = BootEnterGuard;
  std::array<std::uint8_t, 3> exit = BootExitGuard;
};

// ---------------------------------------------------------------------------
// Sizes, markers and replies.
inline constexpr std::size_t kBootPacketSize = 22;
inline constexpr std::size_t kBootImageSize = 64;  // the packet is built in an image this big
inline constexpr std::size_t kBootHelloReplySize = 6;
inline constexpr std::uint8_t kBootErasePacket = 0x0A;
inline constexpr std::uint8_t kBootDataPacket = 0x3A;  // ':'
inline constexpr std::uint8_t kBootEraseDone = 0x55;
inline constexpr std::uint8_t kBootHelloLetter = 'V';
// Data bytes a packet carries whole: 22 minus marker, count, address and type.
inline constexpr std::size_t kBootMaxRecordData = kBootPacketSize - kImageData;  // 17
// The only pause of the protocol: between the hello and its reply.
inline constexpr std::chrono::milliseconds kBootHelloPause{5};

using BootPacket = std::array<std::uint8_t, kBootPacketSize>;
using BootImage = std::array<std::uint8_t, kBootImageSize>;
using SessionMask = std::array<std::uint8_t, kBootPacketSize>;
using BootChallenge = std::array<std::uint8_t, kBootPacketSize>;

// ---------------------------------------------------------------------------
// Random bytes of the protocol (challenge, filler). Injectable so tests and
// benchmarks are repeatable.
class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  // A non-negative 31-bit value.
  virtual std::uint32_t Next() = 0;
  // 0 when n is 0, else Next() modulo n. The protocol draws RandomBelow(255),
  // so its random bytes are 0 to 254, never 255.
  std::uint32_t RandomBelow(std::uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

// Mersenne twister; seeded from the operating system unless a seed is given.
class MersenneRandom final : public RandomGenerator {
 public:
  MersenneRandom();
  explicit MersenneRandom(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t Next() override { return static_cast<std::uint32_t>(engine_() >> 1); }

 private:
  std::mt19937 engine_;
};

// One random protocol byte: RandomBelow(255).
std::uint8_t RandomProtocolByte(RandomGenerator& random);

// ---------------------------------------------------------------------------
// Packets.

enum class BootPacketKind { Erase, Data };

// One erase or data step before scrambling, with the reply that means success.
struct PreparedPacket {
  BootPacketKind kind = BootPacketKind::Erase;
  BootPacket packet{};
  std::uint8_t expected = kBootEraseDone;  // 0x55, or the record's checksum byte
  // Bytes from here to the end of the packet are random filler.
  std::size_t filler_from = kBootPacketSize;
};
// New random filler in place of the old; the rest of the packet stays.
void RefillPacket(PreparedPacket& packet, RandomGenerator& random);

// 0x0A, the two operands, filler in bytes 3-21.
PreparedPacket BuildErasePacket(std::uint8_t first, std::uint8_t second, RandomGenerator& random);

struct DataPacket {
  PreparedPacket prepared;
  // False when the count byte puts the checksum past what the line converted
  // (the expected reply is then 0xFF, the untouched image byte).
  bool checksum_in_line = true;
};

// From a converted data line (BuildDataImage): copies marker, count, address,
// type and data into a 0xFF-filled image, puts fresh filler from place 5 + n
// to 21 when n <= 16, and takes the expected reply from the converted line's
// place 5 + n. Data bytes past the 17th are not carried. The error: the
// checksum place lies outside the 64-byte image.
util::Result<DataPacket> BuildDataPacket(const ConvertedLine& converted, RandomGenerator& random);

// What one script line sends, erase first; the two flags say which are set.
struct LinePackets {
  bool has_erase = false;
  bool has_data = false;
  PreparedPacket erase;
  PreparedPacket data;
  bool data_checksum_in_line = true;
};
// `index` is the 0-based line number, for the messages. The error (a
// conversion error or an oversize line) means nothing is to be sent.
util::Result<LinePackets> BuildLinePackets(std::string_view line, std::size_t index, RandomGenerator& random);

// Byte i XOR mask byte i. Its own inverse.
BootPacket Scramble(const BootPacket& packet, const SessionMask& mask);
SessionMask MakeSessionMask(const BootChallenge& challenge, const BootChallenge& reply);

// The leave command's payload: BootExitGuard in bytes 0-2, zeros after.
BootPacket LeavePayload(const BootGuards& guards);

// ---------------------------------------------------------------------------
// The exchanges.

struct HelloResult {
  bool ok = false;  // the reply arrived and starts with "V"
  std::array<std::uint8_t, kBootHelloReplySize> reply{};
  // "V" and the three version characters, as shown to the user.
  std::string Version() const;
  std::array<std::uint8_t, 2> ModelCode() const { return {reply[4], reply[5]}; }
};

struct PacketResult {
  bool sent = false;      // the report went out
  bool received = false;  // a reply arrived (acknowledged, no error byte)
  std::uint8_t reply = 0;  // the reply byte; 0 when none arrived
  std::uint8_t expected = 0;
  // The reply arrived and is the expected one. A reply that never arrives is
  // a failure even for a record whose checksum is 0x00.
  bool ok = false;
};

enum class BootState { NoBootMode, BootMode, SessionOpen };

class BootProtocol {
 public:
  // The transport must hold the adapter; all references outlive this object.
  BootProtocol(ReportTransport& transport, const LinkState& link, Clock& clock, RandomGenerator& random,
               BootGuards guards = {});

  // Hello: sends the enter guard, waits 5 ms, reads 6 bytes. Enters boot mode
  // as far as we know whatever the outcome (the servo may have switched even
  // if its reply was lost), so the caller leaves it on every exit.
  HelloResult Hello();
  // Key exchange with a fresh challenge; on success the session is open and
  // Mask() valid.
  bool KeyExchange();
  // One scrambled packet and its one-byte reply. Without an open session
  // nothing is sent and the result is a failure.
  PacketResult SendPacket(const PreparedPacket& packet);
  // Leave command, unscrambled; nothing is sent while AdapterReady is clear.
  // Its reply is read (when the adapter is still ready) and ignored. Closes
  // the session.
  void LeaveBoot();

  BootState State() const { return state_; }
  const SessionMask& Mask() const { return mask_; }
  const BootChallenge& Challenge() const { return challenge_; }
  const BootGuards& Guards() const { return guards_; }

 private:
  ReportTransport& transport_;
  const LinkState& link_;
  Clock& clock_;
  RandomGenerator& random_;
  BootGuards guards_;
  BootState state_ = BootState::NoBootMode;
  BootChallenge challenge_{};
  SessionMask mask_{};
};

}  // namespace servoprog
