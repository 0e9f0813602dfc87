// Skips for what one system's test binaries cannot do. Whether a test may start the build
// machine's commands (python3, openssl) through popen:
// A Windows test binary runs under Wine, whose C runtime hands popen to cmd.exe, which
// cannot start them.
#pragma once

#include <gtest/gtest.h>

#define TESK_SKIP_WITHOUT_HOST_COMMANDS()                                                   \
  if (!TESK_HOST_COMMANDS)                                                                  \
  GTEST_SKIP() << "starts the build machine's python3 or openssl, which a Windows program " \
                  "cannot start"

// Skips a test of a POSIX-only service in the Windows build, naming why.
#define TESK_SKIP_ON_WINDOWS(why) \
  if (TESK_WINDOWS) GTEST_SKIP() << why
