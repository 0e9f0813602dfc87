// A private directory for one test, removed with everything in it: under the peers' scratch
// place (testpeer::scratchBase), where the commands a test runs can reach it on every system.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/peer_process.h"

class TempDir {
 public:
  // Like mkdtemp, which Windows lacks: a new directory under a name nobody else took.
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      std::error_code ec;
      // "/" between the parts, which both systems (and Linux commands) read.
      std::string candidate = testpeer::scratchBase() + "/tesk_store_" + std::to_string(random());
      if (std::filesystem::create_directories(candidate, ec)) m_path = candidate;
    }
    EXPECT_FALSE(m_path.empty());
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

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

 private:
  std::string m_path;
};
