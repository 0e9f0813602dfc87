// Hostile input sizes that must cost linear time: a JSON reply with very many member names
// (every reply is checked for repeated names), one with very many small objects (the worst
// shape for a parser that looks at a container again after each value it closes), and a
// settings file with very many tab-led continuation lines. Prints the time for n and 2n; a
// ratio near 2 is linear, near 4 quadratic. Not a test: run it by hand,
// bench_hostile_sizes [n].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/nufileio.h"
#include "base/nuioobj.h"
#include "common/teskcomhttp.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double parseReply(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += "\"key" + std::to_string(i) + "\":1,";
  text += "\"status\":\"ok\"}";
  nlohmann::json reply;
  const auto start = Clock::now();
  if (!TeskComHttp::parseObject(text.data(), text.size(), reply)) std::puts("parse failed");
  return millisecondsSince(start);
}

double parseSmallObjects(int objects) {
  std::string text = "{\"status\":\"ok\",\"a\":[{}";
  for (int i = 1; i < objects; ++i) text += ",{}";
  text += "]}";
  nlohmann::json reply;
  const auto start = Clock::now();
  if (!TeskComHttp::parseObject(text.data(), text.size(), reply)) std::puts("parse failed");
  return millisecondsSince(start);
}

double readSettings(int lines, const std::string& path) {
  {
    std::ofstream out(path, std::ios::binary);
    out << "url=http://h/ts/teskora.exe\n";
    for (int i = 0; i < lines; ++i) out << "\tab\n";
  }
  NUioObjList store;
  store.setName(path.c_str(), nullptr);
  const auto start = Clock::now();
  if (NUFileIO().readStore(store) != 0) std::puts("read failed");
  return millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 80000;
  const std::string path =
      (std::filesystem::temp_directory_path() / "bench_hostile_sizes.conf").string();
  for (int size : {n, 2 * n}) {
    std::printf("json member names %8d: %10.1f ms\n", size, parseReply(size));
  }
  for (int size : {n, 2 * n}) {
    std::printf("json small objects %8d: %10.1f ms\n", size, parseSmallObjects(size));
  }
  for (int size : {n, 2 * n}) {
    std::printf("continuation lines %8d: %10.1f ms\n", size, readSettings(size, path));
  }
  std::filesystem::remove(path);
  return 0;
}
