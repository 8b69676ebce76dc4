// SPDX-License-Identifier: GPL-3.0-or-later
// An eventfd that is readable exactly while a controller has notifications
// queued, so the front end's event loop can wait on it beside its other fds.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/epoll.h>
#include <sys/timerfd.h>
#endif

#include <chrono>
#include <cstdint>
#include <optional>

namespace servoprog {

class PendingFd {
 public:
  PendingFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~PendingFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PendingFd(const PendingFd&) = delete;
  PendingFd& operator=(const PendingFd&) = delete;

  int Get() const { return fd_; }

  // Makes the fd readable while `pending`, and drains it when not.
  void Set(bool pending) {
    if (fd_ < 0 || pending == signalled_) return;
    if (pending) {
      const std::uint64_t one = 1;
      if (::write(fd_, &one, sizeof one) == sizeof one) signalled_ = true;
    } else {
      std::uint64_t count = 0;
      if (::read(fd_, &count, sizeof count) == sizeof count) signalled_ = false;
    }
  }

 private:
  int fd_;
  bool signalled_ = false;
};

// A PendingFd that also becomes readable when a timer (real time) runs out:
// one descriptor, an epoll set of the two, for the front end's loop. The
// browser's C library has neither timers nor epoll: there the page takes
// notifications between its calls, and this is the PendingFd alone.
class PendingTimerFd {
 public:
  PendingTimerFd() {
#ifndef __EMSCRIPTEN__
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (const int fd : {pending_.Get(), timer_}) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (epoll_ >= 0 && (fd < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)) {
        ::close(epoll_);
        epoll_ = -1;
      }
    }
#endif
  }
  ~PendingTimerFd() {
    if (epoll_ >= 0) ::close(epoll_);
    if (timer_ >= 0) ::close(timer_);
  }
  PendingTimerFd(const PendingTimerFd&) = delete;
  PendingTimerFd& operator=(const PendingTimerFd&) = delete;

  int Get() const { return epoll_ >= 0 ? epoll_ : pending_.Get(); }
  void Set(bool pending) { pending_.Set(pending); }

  // Readable once `after` has passed from now, until the next Arm; nullopt disarms.
  void Arm(std::optional<std::chrono::nanoseconds> after) {
    if (after && after->count() <= 0) after = std::chrono::nanoseconds(1);
    armed_ = after;
#ifndef __EMSCRIPTEN__
    if (timer_ < 0) return;
    itimerspec due{};  // all zero: disarmed
    if (after) {
      due.it_value.tv_sec = static_cast<time_t>(after->count() / 1'000'000'000);
      due.it_value.tv_nsec = static_cast<long>(after->count() % 1'000'000'000);
    }
    // Setting the timer also clears an expiry it counted already.
    ::timerfd_settime(timer_, 0, &due, nullptr);
#endif
  }
  // What the last Arm asked for (for tests: the real timer is not waited on).
  std::optional<std::chrono::nanoseconds> Armed() const { return armed_; }

 private:
  PendingFd pending_;
  int timer_ = -1;
  int epoll_ = -1;
  std::optional<std::chrono::nanoseconds> armed_;
};

}  // namespace servoprog
