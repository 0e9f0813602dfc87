#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/teskhttpdownload.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace {

// Bytes that differ from one position to the next and do not repeat at any power of two, so
// that a stretch written twice, skipped or shifted shows in the comparison.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  uint32_t state = 12345;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return data;
}

// The download arrives in pieces of an odd size, so that stretch boundaries fall inside a piece.
TEST(TeskDownloadFileTest, FileIsWholeAroundTheWriteBackStretches) {
  constexpr std::size_t kStretch = TeskDownloadFile::kWriteBackStretch;
  constexpr std::size_t kPiece = 65537;
  const std::string data = pattern(3 * kStretch + 1);
  for (std::size_t size : {kStretch - 1, kStretch, kStretch + 1, 2 * kStretch, 3 * kStretch + 1}) {
    SCOPED_TRACE(size);
    testpeer::ScratchDir dir;
    const std::string target = dir.write("out.csv", "old");
    {
      TeskDownloadFile file(target, 16);
      for (std::size_t at = 0; at < size; at += kPiece) {
        const std::size_t length = std::min(kPiece, size - at);
        ASSERT_TRUE(file.write(data.data() + at, length));
      }
      EXPECT_EQ(size, file.written());
      ASSERT_TRUE(file.commit());
    }
    EXPECT_TRUE(testpeer::readFile(target) == data.substr(0, size));
  }
}

// A retried download starts again at the beginning, with less written than the stretches
// already handed to the disk.
TEST(TeskDownloadFileTest, RestartedDownloadIsWholeAfterWriteBack) {
  constexpr std::size_t kStretch = TeskDownloadFile::kWriteBackStretch;
  const std::string first(2 * kStretch + 1, 'x');
  const std::string data = pattern(kStretch + 1);
  testpeer::ScratchDir dir;
  const std::string target = dir.write("out.csv", "old");
  {
    TeskDownloadFile file(target, 16);
    ASSERT_TRUE(file.write(first.data(), first.size()));
    ASSERT_TRUE(file.restart());
    for (std::size_t at = 0; at < data.size(); at += 65537) {
      ASSERT_TRUE(file.write(data.data() + at, std::min<std::size_t>(65537, data.size() - at)));
    }
    EXPECT_EQ(data.size(), file.written());
    ASSERT_TRUE(file.commit());
  }
  EXPECT_TRUE(testpeer::readFile(target) == data);
}

}  // namespace
