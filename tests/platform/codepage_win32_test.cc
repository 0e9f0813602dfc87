// On Windows the system's ANSI code page decides, not the locale variables.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/codepage.h"

namespace {

TEST(CodePageWin32Test, TheAnsiCodePageDecides) {
  EXPECT_EQ(platform::localCodePageIsUtf8(), GetACP() == CP_UTF8);
  // The tests run with the Japanese system code page (Wine under ja_JP.UTF-8), and the
  // programs carry no manifest that would switch them to UTF-8.
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_FALSE(platform::localCodePageIsUtf8());
}

}  // namespace
