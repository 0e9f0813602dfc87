// A private directory for one test, removed with everything in it (where the commands a test
// runs can reach it on every system), with files written and read back as exact bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/peer_process.h"

class TempDir : public testpeer::TempDir {
 public:
  TempDir() { EXPECT_FALSE(path().empty()); }

  // Writes bytes exactly as given (binary).
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string full = file(name);
    FILE* f = fopen(full.c_str(), "wb");
    EXPECT_NE(f, nullptr) << full;
    if (f) {
      EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      fclose(f);
    }
    return full;
  }

  std::string read(const std::string& full) const {
    std::string out;
    FILE* f = fopen(full.c_str(), "rb");
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
  }
};
