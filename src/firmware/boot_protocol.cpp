// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/boot_protocol.h"

#include <algorithm>

#include "link/commands.h"

namespace servoprog {

namespace {

// Fills [begin, end) with protocol bytes of 0 to 254; a range with begin >= end writes nothing.
void FillRandom(std::uint8_t* begin, std::uint8_t* end, RandomGenerator& random) {
  for (std::uint8_t* p = begin; p < end; ++p) *p = RandomProtocolByte(random);
}

}  // namespace

// Four draws of the operating system's random device are mixed through a seed sequence, so each
// default-built generator starts a different stream; tests use the seeded constructor instead.
MersenneRandom::MersenneRandom() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  engine_.seed(seed);
}

std::uint8_t RandomProtocolByte(RandomGenerator& random) {
  return static_cast<std::uint8_t>(random.RandomBelow(255));
}

// Bytes 3 to 21 are filler; setting filler_from to 3 lets RefillPacket redraw just them for a
// resend, keeping the marker and both operands.
PreparedPacket BuildErasePacket(std::uint8_t first, std::uint8_t second, RandomGenerator& random) {
  BootImage image;
  image.fill(0xFF);
  image[0] = kBootErasePacket;
  image[1] = first;
  image[2] = second;
  FillRandom(image.data() + 3, image.data() + kBootPacketSize, random);
  PreparedPacket p;
  p.kind = BootPacketKind::Erase;
  std::copy_n(image.begin(), kBootPacketSize, p.packet.begin());
  p.expected = kBootEraseDone;
  p.filler_from = 3;
  return p;
}

// filler_from stays at kBootPacketSize for a data packet whose checksum place lies at 22 or
// beyond; such a packet has no filler and is left unchanged.
void RefillPacket(PreparedPacket& packet, RandomGenerator& random) {
  if (packet.filler_from < kBootPacketSize)
    FillRandom(packet.packet.data() + packet.filler_from, packet.packet.data() + kBootPacketSize, random);
}

util::Result<DataPacket> BuildDataPacket(const ConvertedLine& converted, RandomGenerator& random) {
  DataPacket r;
  r.prepared.kind = BootPacketKind::Data;
  // The converted line fills image bytes 0..pairs; what it did not reach stays 0xFF.
  BootImage image;
  image.fill(0xFF);
  // Image bytes 0 to pairs are the converted ones, capped at the image size: pairs 10 copies 11
  // bytes, and the rest keep 0xFF.
  const std::size_t reached = std::min(converted.pairs + 1, kBootImageSize);
  std::copy_n(converted.image.begin(), reached, image.begin());
  // The marker is always written here, whatever the converted line held at byte 0.
  image[0] = kBootDataPacket;

  // With the data starting at place 5, a count of 4 puts the checksum at 9. A count of 20 puts it
  // at 25, past the packet, so the packet carries no filler. A count of 59 reaches 64 and is
  // refused.
  const std::size_t n = image[kImageCount];
  const std::size_t checksum_at = kImageData + n;
  if (checksum_at >= kBootImageSize)
    return util::InputError("the record's count " + std::to_string(n) + " puts its checksum past the end of the line");
  // When the checksum place was never converted, the expected reply is the 0xFF left by the fill.
  r.checksum_in_line = checksum_at <= converted.pairs;
  r.prepared.expected = image[checksum_at];
  // The checksum is not sent: the filler starts where it stood.
  if (checksum_at < kBootPacketSize) {
    // Filling from the checksum place overwrites the checksum itself, so it never goes out.
    FillRandom(image.data() + checksum_at, image.data() + kBootPacketSize, random);
    r.prepared.filler_from = checksum_at;
  }
  std::copy_n(image.begin(), kBootPacketSize, r.prepared.packet.begin());
  return r;
}

// One line may bring both packets. The erase is parsed first, and an error in either part returns
// before anything is built for sending.
util::Result<LinePackets> BuildLinePackets(std::string_view line, std::size_t index, RandomGenerator& random) {
  LinePackets out;
  if (IsEraseLine(line)) {
    const util::Result<EraseOperands> e = ParseEraseLine(line);
    if (!e) return e.error();
    out.has_erase = true;
    out.erase = BuildErasePacket(e->first, e->second, random);
  }
  if (IsDataLine(line)) {
    const util::Result<ConvertedLine> converted = BuildDataImage(line, index);
    if (!converted) return converted.error();
    const util::Result<DataPacket> d = BuildDataPacket(*converted, random);
    // The data error is prefixed with the 1-based line number.
    if (!d) return util::InputError("Line " + std::to_string(index + 1) + ": " + d.error().message);
    out.has_data = true;
    out.data = d->prepared;
    out.data_checksum_in_line = d->checksum_in_line;
  }
  return out;
}

BootPacket Scramble(const BootPacket& packet, const SessionMask& mask) {
  BootPacket out;
  for (std::size_t i = 0; i < kBootPacketSize; ++i) out[i] = static_cast<std::uint8_t>(packet[i] ^ mask[i]);
  return out;
}

SessionMask MakeSessionMask(const BootChallenge& challenge, const BootChallenge& reply) {
  SessionMask mask;
  for (std::size_t i = 0; i < kBootPacketSize; ++i) mask[i] = static_cast<std::uint8_t>(challenge[i] ^ reply[i]);
  return mask;
}

// The payload starts zeroed, so bytes 3 to 21 stay zero after the exit guard.
BootPacket LeavePayload(const BootGuards& guards) {
  BootPacket payload{};
  std::copy(guards.exit.begin(), guards.exit.end(), payload.begin());
  return payload;
}

// After a short hello reply the reply is zeroed, so this gives four NUL characters.
std::string HelloResult::Version() const {
  return std::string(reply.begin(), reply.begin() + 4);
}

BootProtocol::BootProtocol(ReportTransport& transport, const LinkState& link, Clock& clock, RandomGenerator& random,
                           BootGuards guards)
    : transport_(transport), link_(link), clock_(clock), random_(random), guards_(guards) {}

HelloResult BootProtocol::Hello() {
  HelloResult r;
  // The boot report of count 5 carries bytes 1-4 under the length byte 4.
  std::array<std::uint8_t, 5> payload{};
  // Byte 0 stays zero; the enter guard fills bytes 1 to 4.
  std::copy(guards_.enter.begin(), guards_.enter.end(), payload.begin() + 1);
  // Whatever comes back, the servo may now be in its boot loader.
  state_ = BootState::BootMode;
  // A report that did not go out has no reply coming; reading would only wait
  // for the bound or pick up a stale one.
  if (!transport_.BootSend(cmdBootHello, payload.data(), static_cast<std::int32_t>(payload.size()))) return r;
  clock_.Sleep(kBootHelloPause);
  // A short read zeroes the whole reply, so neither the version nor the model code shows part of a
  // reply; ok stays false.
  if (transport_.BootReceive(r.reply.data(), kBootHelloReplySize) != kBootHelloReplySize) {
    r.reply.fill(0);
    return r;
  }
  r.ok = r.reply[0] == kBootHelloLetter;
  return r;
}

bool BootProtocol::KeyExchange() {
  // The state drops first, so a failed exchange leaves SendPacket refusing, even though mask_
  // still holds the old mask.
  if (state_ == BootState::SessionOpen) state_ = BootState::BootMode;
  // Each exchange draws a new challenge, so each session gets a new mask.
  FillRandom(challenge_.data(), challenge_.data() + challenge_.size(), random_);
  if (!transport_.BootSend(cmdBootKey, challenge_.data(), static_cast<std::int32_t>(challenge_.size()))) return false;
  BootChallenge reply{};
  if (transport_.BootReceive(reply.data(), static_cast<std::int32_t>(reply.size())) !=
      static_cast<std::int32_t>(reply.size()))
    return false;
  mask_ = MakeSessionMask(challenge_, reply);
  state_ = BootState::SessionOpen;
  return true;
}

PacketResult BootProtocol::SendPacket(const PreparedPacket& packet) {
  PacketResult r;
  r.expected = packet.expected;
  if (state_ != BootState::SessionOpen) return r;
  const BootPacket scrambled = Scramble(packet.packet, mask_);
  r.sent = transport_.BootSend(cmdBootData, scrambled.data(), static_cast<std::int32_t>(scrambled.size()));
  if (!r.sent) return r;
  std::uint8_t reply = 0;
  r.received = transport_.BootReceive(&reply, 1) == 1;
  r.reply = r.received ? reply : 0;
  // Because received is checked, a missing reply fails even when the expected checksum is 0x00.
  r.ok = r.received && r.reply == r.expected;
  return r;
}

// The session is closed before anything is sent, so it is closed even when the adapter is gone.
void BootProtocol::LeaveBoot() {
  state_ = BootState::NoBootMode;
  mask_ = {};
  if (!link_.AdapterReady) return;
  const BootPacket payload = LeavePayload(guards_);
  const bool sent = transport_.BootSend(cmdBootExit, payload.data(), static_cast<std::int32_t>(payload.size()));
  // AdapterReady is read again, since the link state is a reference that may change during the
  // send.
  if (sent && link_.AdapterReady) {
    std::uint8_t ignored = 0;
    (void)transport_.BootReceive(&ignored, 1);
  }
}

}  // namespace servoprog
