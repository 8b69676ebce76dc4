// SPDX-License-Identifier: GPL-3.0-or-later
// A bare hidraw client for rig tests, run under the rig: opens NODE and
// works through its steps, each one argument:
//   status  writes the adapter's status request (unnumbered)
//   read    one read without waiting; prints the bytes read (0 when none)
//   wait    a 50 ms pause, for a reply to arrive
//   reopen  closes the node and opens it again
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: rig-node-client NODE [status|read|wait|reopen]...\n", stderr);
    return 2;
  }
  const auto open_node = [&] { return ::open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC); };
  int fd = open_node();
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view step = argv[i];
    if (step == "status") {
      std::array<unsigned char, 64> report{};
      report[1] = 0x8A;
      report[4] = 0x04;
      if (::write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
        std::perror("write");
        return 1;
      }
    } else if (step == "read") {
      std::array<unsigned char, 64> reply{};
      const ssize_t n = ::read(fd, reply.data(), reply.size());
      std::printf("%zd\n", n < 0 ? 0 : n);
    } else if (step == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (step == "reopen") {
      ::close(fd);
      fd = open_node();
      if (fd < 0) {
        std::perror(argv[1]);
        return 1;
      }
    } else {
      std::fprintf(stderr, "unknown step %s\n", argv[i]);
      return 2;
    }
  }
  ::close(fd);
  return 0;
}
