// Skips for what one system's test binaries cannot do.
#pragma once

#include <gtest/gtest.h>

// Skips a test of a POSIX-only service in the Windows build, naming why.
#define TESK_SKIP_ON_WINDOWS(why) \
  if (TESK_WINDOWS) GTEST_SKIP() << why
