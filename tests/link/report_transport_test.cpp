// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/report_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <optional>
#include <vector>

#include "link/commands.h"
#include "support/fake_clock.h"

namespace servoprog {
namespace {

using std::chrono::milliseconds;

// Records what is written and plays scripted replies; an empty script times out.
class ScriptedDevice : public HidDevice {
 public:
  std::uint16_t VendorID() const override { return kAdapterVendorId; }
  std::uint16_t ProductID() const override { return kAdapterProductId; }
  std::string ProductName() override { return "test adapter"; }
  std::string Path() const override { return "scripted"; }

  bool WriteFile(const HidReport& report) override {
    written.push_back(report);
    if (write_results.empty()) return true;
    const bool ok = write_results.front();
    write_results.pop_front();
    return ok;
  }
  // An empty script returns false, as a timeout would. A scripted nullopt is a failed read. Each
  // call records its timeout, even when it fails.
  bool ReadFile(HidReport& report, milliseconds timeout) override {
    read_timeouts.push_back(timeout);
    if (replies.empty()) return false;
    const auto reply = replies.front();
    replies.pop_front();
    if (!reply) return false;
    report = *reply;
    return true;
  }

  // Byte 1 is the acknowledge and byte 2 the error code; the remaining bytes get `fill`. Byte 0 is
  // set to 0x99 to show that the transport ignores it.
  void Reply(std::uint8_t ack, std::uint8_t error, std::uint8_t fill = 0) {
    HidReport r{};
    r.fill(fill);
    r[0] = 0x99;  // not examined
    r[1] = ack;
    r[2] = error;
    replies.push_back(r);
  }
  void FailRead() { replies.push_back(std::nullopt); }

  std::vector<HidReport> written;
  std::vector<milliseconds> read_timeouts;
  std::deque<std::optional<HidReport>> replies;
  std::deque<bool> write_results;
};

class ReportTransportTest : public ::testing::Test {
 protected:
  // clock, link and device are declared before transport, so they are constructed before it and
  // destroyed after it.
  ReportTransportTest() : transport(clock, link) { transport.SetDevice(&device); }

  testing::FakeClock clock;
  LinkState link;
  ScriptedDevice device;
  ReportTransport transport;
};

struct Chunk {
  std::uint16_t address;
  std::uint8_t count;
};

struct ChunkingCase {
  std::uint16_t address;
  std::uint16_t length;
  std::vector<Chunk> chunks;
};

// Each report carries at most 59 data bytes, from byte 5 on, after the id, command, big-endian
// address and count. For example, 0x00F0 with 120 bytes becomes 59 bytes at 0x00F0, 59 at 0x012B
// and the remaining 2 at 0x0166. A length of 0 sends nothing.
const ChunkingCase kChunkingCases[] = {
    {0x0000, 0, {}},
    {0x0000, 1, {{0x0000, 1}}},
    {0x1234, 59, {{0x1234, 59}}},
    {0x0100, 60, {{0x0100, 59}, {0x013B, 1}}},
    {0x0000, 95, {{0x0000, 59}, {0x003B, 36}}},
    {0x00F0, 120, {{0x00F0, 59}, {0x012B, 59}, {0x0166, 2}}},
};

TEST_F(ReportTransportTest, ReadBlockSplitsIntoChunksWithAPauseBeforeEach) {
  for (const auto& c : kChunkingCases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length);
    device.written.clear();
    clock.pauses.clear();
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      HidReport r{};
      r[1] = 1;
      // Chunk i's data byte b holds i * 59 + (b - 5), so the joined buffer reads 0, 1, 2, ... (mod
      // 256) only if the chunks land back to back.
      for (std::size_t b = 5; b < kReportSize; ++b) r[b] = static_cast<std::uint8_t>(i * 59 + (b - 5));
      device.replies.push_back(r);
    }
    // One extra byte holding 0xEE catches any copy past `length`.
    std::vector<std::uint8_t> buffer(c.length + 1, 0xEE);
    ASSERT_TRUE(transport.ReadBlock(cmdReadParams, c.address, buffer.data(), c.length));

    ASSERT_EQ(device.written.size(), c.chunks.size());
    EXPECT_EQ(clock.pauses, std::vector<milliseconds>(c.chunks.size(), kBlockPause));
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& w = device.written[i];
      EXPECT_EQ(w[0], kOutReportId);
      EXPECT_EQ(w[1], cmdReadParams);
      EXPECT_EQ(w[2], c.chunks[i].address >> 8);
      EXPECT_EQ(w[3], c.chunks[i].address & 0xFF);
      EXPECT_EQ(w[4], c.chunks[i].count);
    }
    for (std::size_t i = 0; i < c.length; ++i) EXPECT_EQ(buffer[i], static_cast<std::uint8_t>(i)) << i;
    EXPECT_EQ(buffer[c.length], 0xEE) << "wrote past the requested length";
  }
}

TEST_F(ReportTransportTest, WriteBlockSplitsIntoChunksAndCarriesTheData) {
  for (const auto& c : kChunkingCases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length);
    device.written.clear();
    clock.pauses.clear();
    for (std::size_t i = 0; i < c.chunks.size(); ++i) device.Reply(1, 0);
    std::vector<std::uint8_t> data(c.length);
    // The data counts up from 7, so each report must carry the next slice, in order.
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    ASSERT_TRUE(transport.WriteBlock(cmdWriteParams, c.address, data.data(), c.length));

    ASSERT_EQ(device.written.size(), c.chunks.size());
    EXPECT_EQ(clock.pauses.size(), c.chunks.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& w = device.written[i];
      EXPECT_EQ(w[0], kOutReportId);
      EXPECT_EQ(w[1], cmdWriteParams);
      EXPECT_EQ(w[2], c.chunks[i].address >> 8);
      EXPECT_EQ(w[3], c.chunks[i].address & 0xFF);
      EXPECT_EQ(w[4], c.chunks[i].count);
      for (std::size_t b = 0; b < c.chunks[i].count; ++b) EXPECT_EQ(w[5 + b], data[offset + b]);
      offset += c.chunks[i].count;
    }
  }
}

// The address goes out big-endian: 0x0100 puts 0x01 in byte 2 and 0x00 in byte 3.
TEST_F(ReportTransportTest, AdapterWriteToAddress0100PutsOneInByte2) {
  device.Reply(1, 0);
  std::vector<std::uint8_t> data(32, 0);
  ASSERT_TRUE(transport.WriteBlock(cmdAdapterWrite, 0x0100, data.data(), 32));
  const auto& w = device.written.at(0);
  EXPECT_EQ(w[1], 0x90);
  EXPECT_EQ(w[2], 0x01);
  EXPECT_EQ(w[3], 0x00);
  EXPECT_EQ(w[4], 32);
}

struct AckCase {
  std::uint8_t ack;
  std::uint8_t error;
  bool read_ok;
  bool write_ok;
  bool receive_ok;
};

// In these cases, ReadBlock and BootReceive succeed only when the acknowledge is non-zero and the
// error is 0. WriteBlock accepts a non-zero acknowledge whatever the error.
TEST_F(ReportTransportTest, AckAndErrorBytesDecideEachOperation) {
  const AckCase cases[] = {
      {1, 0, true, true, true},
      {0, 0, false, false, false},
      {0, 5, false, false, false},
      {0xFF, 3, false, true, false},  // WriteBlock looks at the acknowledge only
      {0x80, 0, true, true, true},
  };
  // BootReceive refuses to run unless AdapterReady is set.
  link.AdapterReady = true;
  std::uint8_t buffer[59]{};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ack " << int(c.ack) << " error " << int(c.error));
    device.Reply(c.ack, c.error);
    EXPECT_EQ(transport.ReadBlock(cmdStatus, 0, buffer, 4), c.read_ok);
    device.Reply(c.ack, c.error);
    EXPECT_EQ(transport.WriteBlock(cmdWriteParams, 0, buffer, 4), c.write_ok);
    device.Reply(c.ack, c.error);
    EXPECT_EQ(transport.BootReceive(buffer, 6), c.receive_ok ? 6 : 0);
  }
}

// 150 bytes would take chunks of 59, 59 and 32. The first reply fills buffer[0..58] with 0xAA. The
// second reply's zero acknowledge stops the block, and its chunk copies nothing, so buffer[59]
// keeps its 0.
TEST_F(ReportTransportTest, FailureMidBlockStopsAtOnceKeepingEarlierBytes) {
  device.Reply(1, 0, 0xAA);
  device.Reply(0, 0);
  device.Reply(1, 0);  // must not be consumed
  std::vector<std::uint8_t> buffer(150, 0);
  EXPECT_FALSE(transport.ReadBlock(cmdReadParams, 0, buffer.data(), 150));
  EXPECT_EQ(device.written.size(), 2u);
  EXPECT_EQ(device.replies.size(), 1u);
  EXPECT_EQ(buffer[58], 0xAA);
  EXPECT_EQ(buffer[59], 0x00);
}

TEST_F(ReportTransportTest, FailedWriteOrReadFailsTheBlockWithoutFurtherTraffic) {
  std::uint8_t buffer[95]{};
  // Write refused: no read is attempted.
  device.write_results = {false};
  EXPECT_FALSE(transport.ReadBlock(cmdReadParams, 0, buffer, 95));
  EXPECT_TRUE(device.read_timeouts.empty());
  device.write_results = {false};
  EXPECT_FALSE(transport.WriteBlock(cmdWriteParams, 0, buffer, 95));
  EXPECT_TRUE(device.read_timeouts.empty());
  EXPECT_EQ(device.written.size(), 2u);
  // Read times out.
  EXPECT_FALSE(transport.ReadBlock(cmdReadParams, 0, buffer, 95));
  device.FailRead();
  EXPECT_FALSE(transport.WriteBlock(cmdWriteParams, 0, buffer, 95));
  EXPECT_EQ(device.written.size(), 4u);
}

// Five reads, each with 250 ms: two for the 95-byte ReadBlock (59 + 36), one for WriteBlock, one
// for BootReceive and one for SetAdapterMode. The last two have no reply scripted and time out,
// but their timeouts are still recorded.
TEST_F(ReportTransportTest, EveryReadIsBoundedByTheReplyTimeout) {
  transport.SetReplyTimeout(milliseconds(250));
  link.AdapterReady = true;
  std::uint8_t buffer[95]{};
  device.Reply(1, 0);
  device.Reply(1, 0);
  transport.ReadBlock(cmdReadParams, 0, buffer, 95);
  device.Reply(1, 0);
  transport.WriteBlock(cmdWriteParams, 0, buffer, 1);
  transport.BootReceive(buffer, 1);
  transport.SetAdapterMode(0);
  EXPECT_EQ(device.read_timeouts, std::vector<milliseconds>(5, milliseconds(250)));
}

// A boot packet puts the count in byte 2 and the data from byte 3.
TEST_F(ReportTransportTest, BootSendFramesCountAndData) {
  link.AdapterReady = true;
  std::uint8_t data[61];
  std::iota(std::begin(data), std::end(data), std::uint8_t{0x10});

  // Count 5: the first byte stays home and the count byte says 4.
  ASSERT_TRUE(transport.BootSend(cmdBootHello, data, 5));
  const auto hello = device.written.back();
  EXPECT_EQ(hello[0], kOutReportId);
  EXPECT_EQ(hello[1], cmdBootHello);
  EXPECT_EQ(hello[2], 4);
  EXPECT_EQ((std::vector<std::uint8_t>(hello.begin() + 3, hello.begin() + 7)),
            (std::vector<std::uint8_t>{0x11, 0x12, 0x13, 0x14}));

  // Here all 22 bytes go out, starting with data[0]. The hello above, with count 5, dropped the
  // first byte.
  ASSERT_TRUE(transport.BootSend(cmdBootData, data, 22));
  const auto packet = device.written.back();
  EXPECT_EQ(packet[1], cmdBootData);
  EXPECT_EQ(packet[2], 22);
  EXPECT_TRUE(std::equal(data, data + 22, packet.begin() + 3));
  EXPECT_EQ(packet[25], 0x00) << "bytes after the packet are left as they were";

  // 61 bytes fill bytes 3 to 63, which is the largest count that fits; 62 is refused below.
  ASSERT_TRUE(transport.BootSend(cmdBootKey, data, 61));
  EXPECT_EQ(device.written.back()[63], data[60]);

  // BootSend neither pauses nor waits for a reply.
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_TRUE(device.read_timeouts.empty());
}

TEST_F(ReportTransportTest, BootSendReportsTheWriteResult) {
  link.AdapterReady = true;
  std::uint8_t data[22]{};
  device.write_results = {false};
  EXPECT_FALSE(transport.BootSend(cmdBootExit, data, 22));
}

TEST_F(ReportTransportTest, BootSendRefusesCountsThatLeaveTheReport) {
  link.AdapterReady = true;
  std::uint8_t data[64]{};
  for (std::int32_t count : {62, 64, 1000, -1, -5}) {
    EXPECT_FALSE(transport.BootSend(cmdBootData, data, count)) << count;
  }
  EXPECT_TRUE(device.written.empty());
}

// The data is taken from byte 5 for exactly the length asked for. The byte after the copy must
// keep its 0xEE.
TEST_F(ReportTransportTest, BootReceiveCopiesTheAskedLengthFromByte5) {
  link.AdapterReady = true;
  HidReport reply{};
  reply[1] = 1;
  reply[3] = 2;  // a length the adapter claims; not examined
  for (std::size_t b = 5; b < kReportSize; ++b) reply[b] = static_cast<std::uint8_t>(b);
  for (std::int32_t length : {1, 6, 22, 59}) {
    device.replies.push_back(reply);
    std::vector<std::uint8_t> buffer(64, 0xEE);
    ASSERT_EQ(transport.BootReceive(buffer.data(), length), length);
    for (std::int32_t i = 0; i < length; ++i) EXPECT_EQ(buffer[i], i + 5);
    EXPECT_EQ(buffer[length], 0xEE);
  }
  EXPECT_TRUE(device.written.empty()) << "BootReceive sends nothing";
}

// 59 bytes fit from byte 5 to 63, so 60 and more are refused, as is -1. The buffer stays
// untouched, but the reply is still read from the device.
TEST_F(ReportTransportTest, BootReceiveRefusesLengthsBeyondTheReply) {
  link.AdapterReady = true;
  for (std::int32_t length : {60, 64, -1}) {
    device.Reply(1, 0, 0x55);
    std::vector<std::uint8_t> buffer(128, 0xEE);
    EXPECT_EQ(transport.BootReceive(buffer.data(), length), 0) << length;
    EXPECT_EQ(buffer[0], 0xEE);
  }
  EXPECT_TRUE(device.replies.empty()) << "the reply is still drained";
}

// Without AdapterReady, neither boot call writes or reads, so the scripted reply stays queued.
TEST_F(ReportTransportTest, BootOperationsNeedAdapterReady) {
  std::uint8_t data[22]{};
  device.Reply(1, 0);
  EXPECT_FALSE(transport.BootSend(cmdBootKey, data, 22));
  EXPECT_EQ(transport.BootReceive(data, 22), 0);
  EXPECT_TRUE(device.written.empty());
  EXPECT_TRUE(device.read_timeouts.empty());
  EXPECT_EQ(device.replies.size(), 1u);
}

// The mode goes in byte 2 of an adapter-write report, without a pause. The reply is read even
// though the write failed, and it is kept in InReport.
TEST_F(ReportTransportTest, SetAdapterModeReadsAReplyEvenAfterAFailedWrite) {
  device.write_results = {false};
  device.Reply(0, 7);  // neither examined
  transport.SetAdapterMode(1);
  ASSERT_EQ(device.written.size(), 1u);
  EXPECT_EQ(device.written[0][0], kOutReportId);
  EXPECT_EQ(device.written[0][1], cmdAdapterWrite);
  EXPECT_EQ(device.written[0][2], 1);
  EXPECT_EQ(device.read_timeouts.size(), 1u);
  EXPECT_EQ(transport.InReport[2], 7);
  EXPECT_TRUE(clock.pauses.empty());
}

// The transport reuses one outgoing report. Bytes an operation does not set keep what earlier
// operations left: the 0xC3 data fills bytes 5 to 63, and the 4-byte read's low address (0x00) and
// count (4) still stand when SetAdapterMode writes.
TEST_F(ReportTransportTest, UnlistedBytesGoOutWithWhatEarlierOperationsLeft) {
  std::vector<std::uint8_t> data(59, 0xC3);
  device.Reply(1, 0);
  ASSERT_TRUE(transport.WriteBlock(cmdWriteParams, 0x0203, data.data(), 59));
  device.Reply(1, 0);
  std::uint8_t buffer[4];
  ASSERT_TRUE(transport.ReadBlock(cmdStatus, 0, buffer, 4));
  transport.SetAdapterMode(0);  // no reply scripted: times out, no matter

  const auto& read = device.written[1];
  EXPECT_EQ(read[4], 4);
  EXPECT_EQ(read[5], 0xC3);
  EXPECT_EQ(read[63], 0xC3);
  const auto& mode = device.written[2];
  EXPECT_EQ(mode[2], 0);
  EXPECT_EQ(mode[3], 0x00) << "low address byte of the read before";
  EXPECT_EQ(mode[4], 4);
  EXPECT_EQ(mode[63], 0xC3);
}

// With no device, a zero-length ReadBlock succeeds because it sends no chunk; every other
// operation fails. SetAdapterMode is called only to show that it returns.
TEST_F(ReportTransportTest, NoDeviceFailsEveryOperationQuietly) {
  transport.SetDevice(nullptr);
  link.AdapterReady = true;
  std::uint8_t buffer[22]{};
  EXPECT_TRUE(transport.ReadBlock(cmdReadParams, 0, buffer, 0));
  EXPECT_FALSE(transport.ReadBlock(cmdReadParams, 0, buffer, 22));
  EXPECT_FALSE(transport.WriteBlock(cmdWriteParams, 0, buffer, 22));
  EXPECT_FALSE(transport.BootSend(cmdBootKey, buffer, 22));
  EXPECT_EQ(transport.BootReceive(buffer, 22), 0);
  transport.SetAdapterMode(0);
}

}  // namespace
}  // namespace servoprog
