// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser's C library lacks. eventfd: the emulator's notification
// descriptor for a front end's event loop; the page takes notifications
// between calls instead, and the emulator does without a descriptor (-1).
#include <cerrno>

extern "C" int eventfd(unsigned int initval, int flags) {
  (void)initval;
  (void)flags;
  errno = ENOSYS;
  return -1;
}
