// SPDX-License-Identifier: GPL-3.0-or-later
// An eventfd that is readable exactly while a controller has notifications
// queued, so the front end's event loop can wait on it beside its other fds.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace servoprog
