// On POSIX systems the locale variables decide; Windows asks its ANSI code page instead
// (codepage_win32_test.cc).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace {

// The variables that choose a locale, and what each case sets of them (the rest unset).
const char* const kLocaleVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};

struct LocaleCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> variables;
  bool utf8;
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.label; }

// Puts the locale variables back as they were when the test started.
class SavedLocaleEnvironment {
 public:
  SavedLocaleEnvironment() {
    for (const char* name : kLocaleVariables) {
      const char* value = getenv(name);
      m_saved.emplace_back(name,
                           value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedLocaleEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

class CodePageTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(CodePageTest, UsesUtf8OnlyWhenTheLocaleSaysSo) {
  const LocaleCase& c = GetParam();
  SavedLocaleEnvironment saved;
  for (const char* name : kLocaleVariables) unsetenv(name);
  for (const auto& [name, value] : c.variables) setenv(name, value, 1);

  EXPECT_EQ(platform::localCodePageIsUtf8(), c.utf8);
  // Asking leaves the process's own character classes byte-wise, as they were.
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CodePageTest,
    testing::Values(
        // Under cron nothing is set: code page 932, as the tools have always written.
        LocaleCase{"NoLocaleAtAll", {}, false}, LocaleCase{"C", {{"LANG", "C"}}, false},
        LocaleCase{"Posix", {{"LC_ALL", "POSIX"}}, false},
        LocaleCase{"CUtf8", {{"LANG", "C.UTF-8"}}, true},
        // scripts/setup.sh generates this one.
        LocaleCase{"JapaneseUtf8", {{"LANG", "ja_JP.UTF-8"}}, true},
        LocaleCase{"LcAllOverridesLang", {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, false},
        LocaleCase{
            "LcCtypeDecidesTheCharacterSet", {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, true}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.label); });

}  // namespace
