// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/trace_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <span>
#include <utility>

#include "util/hex_text.h"
#include "link/session_recording.h"
#include "util/file_io.h"

namespace servoprog {

// --- TraceRecorder ---

util::Result<std::unique_ptr<TraceRecorder>> TraceRecorder::Open(const std::string& path, Clock& clock) {
  // The trace is written as it goes (a crash must not take it along), so it
  // is opened in place: through a symlink to its target, and a character
  // device (/dev/null) stays what it is. What every output refuses it refuses
  // too (a directory, a FIFO, a dangling link), and the open never waits: a
  // FIFO put there since the check fails at once.
  const std::string what = "Cannot create trace file " + path + ": ";
  if (const util::Status fits = util::CheckOutputPath(path); !fits) return util::FileError(what + fits.message());
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (!fd) return util::FileError(what + util::Reason(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return util::FileError(what + util::Reason(errno));
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return util::FileError(what + "not a regular file");
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd.Get(), "w");
  if (stream == nullptr) return util::FileError(what + util::Reason(errno));
  fd.Release();
  return std::make_unique<TraceRecorder>(stream, clock, path);
}

TraceRecorder::TraceRecorder(std::FILE* stream, Clock& clock, std::string path)
    : stream_(stream), path_(std::move(path)), clock_(clock), origin_(clock.Now()) {}

util::Status TraceRecorder::Finish() {
  if (stream_ != nullptr) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    errno = 0;
    if (std::fclose(stream) != 0 && !write_failed_) {
      write_failed_ = true;
      write_errno_ = errno;
    }
  }
  if (!write_failed_) return {};
  const int reason = write_errno_ != 0 ? write_errno_ : EIO;
  return util::FileError("Cannot write trace file " + path_ + ": " + util::Reason(reason) +
                         "; the trace is incomplete");
}

TraceRecorder::~TraceRecorder() {
  if (stream_ != nullptr) std::fclose(stream_);
}

void TraceRecorder::Line(const char* direction, const std::string& hex) {
  if (stream_ == nullptr) return;
  const long long t = (clock_.Now() - origin_).count();
  // Flushed line by line: a crash must not take the last reports with it.
  errno = 0;
  if (std::fprintf(stream_, "%lld %s %s\n", t, direction, hex.c_str()) < 0 || std::fflush(stream_) != 0) {
    if (!write_failed_) write_errno_ = errno;
    write_failed_ = true;
  }
}

void TraceRecorder::RecordOut(const HidReport& report) {
  if (full_packets_ || !KeptAsDigest(report)) {
    Line("out", util::HexText(report, util::kHexPacked));
    return;
  }
  Line("out", util::HexText(std::span(report).first(kDigestHeadBytes), util::kHexPacked) + " sha256:" +
                  util::HexText(util::Sha256(report), util::kHexPacked));
}
void TraceRecorder::RecordIn(const HidReport& report) { Line("in", util::HexText(report, util::kHexPacked)); }
void TraceRecorder::RecordInFailed() { Line("in", "-"); }

// --- TracingController ---

bool TracingController::WriteReport(HidDevice& inner, const HidReport& report) {
  // The line records the attempt; a failed write shows as the missing reply.
  recorder_.RecordOut(report);
  return inner.WriteFile(report);
}

bool TracingController::ReadReport(HidDevice& inner, HidReport& report, std::chrono::milliseconds timeout) {
  const bool ok = inner.ReadFile(report, timeout);
  if (ok) {
    recorder_.RecordIn(report);
  } else {
    recorder_.RecordInFailed();
  }
  return ok;
}

}  // namespace servoprog
