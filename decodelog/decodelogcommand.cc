/*
 * Implements the tesk-decode-log command. It checks the command line, reads the whole log from the
 * named file or from standard input, hands it to decodeLogText and writes the result to standard
 * output. Texts are built in UTF-8 and converted to the local code page only when printed, which
 * needs readLocalCodePage to have run first.
 */
#include "decodelog/decodelogcommand.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/textutil.h"
#include "decodelog/logdecoder.h"
#include "platform/exepath.h"
#include "platform/file.h"

namespace {

constexpr char kName[] = "tesk-decode-log";

std::string usageText() {
  // The manual reference comes in the local code page and is turned into UTF-8, so the whole usage
  // converts in one step.
  return std::string("Usage: ") + kName + " [LOGFILE]\n" + "       " + kName +
         " -h | --help\n"
         "\n"
         "Writes the log file of teskimport or teskexport (option -l) as plain text on\n"
         "standard output: every enciphered debug line deciphered, every other line (the\n"
         "final message, the rows the server returned) as it stands. Without LOGFILE it\n"
         "reads standard input.\n"
         "\n"
         "Exit status: 0 when the log was written out; 1 when LOGFILE cannot be read or the\n"
         "output cannot be written; 2 for a wrong command line.\n"
         "\n"
         "Manual: " +
         localToUtf8(platform::manualReference(kName)) + "\n";
}

void complain(const std::string& text) {
  std::fputs(utf8ToLocal(std::string(kName) + ": " + text + "\n").c_str(), stderr);
}

bool readFile(const char* path, std::string* text) {
  const int fd = platform::fileOpenRead(path);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = platform::fileRead(fd, buffer, sizeof buffer)) > 0) {
    text->append(buffer, static_cast<size_t>(got));
  }
  // fileClose comes first in the condition, so the file is closed even after a read error. got 0
  // marks end of file; a negative value marks a failed read.
  return platform::fileClose(fd) && got == 0;
}

bool readStandardInput(std::string* text) {
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text->append(buffer, got);
  }
  // fread returns 0 both at end of input and on error; ferror tells the two apart.
  return std::ferror(stdin) == 0;
}

}  // namespace

int runDecodeLog(int argc, char** argv) {
  readLocalCodePage();
  // Help is recognized only as the sole argument.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(utf8ToLocal(usageText()).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Every other word with a leading "-" is a mistake, not a file name ("-" alone neither).
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fputs(utf8ToLocal(usageText()).c_str(), stderr);
    return 2;
  }
  std::string log;
  if (argc == 2) {
    if (!readFile(argv[1], &log)) {
      complain("cannot read the log file " + localToUtf8(argv[1]));
      return 1;
    }
  } else if (!readStandardInput(&log)) {
    complain("cannot read standard input");
    return 1;
  }
  const std::string text = decodeLogText(log);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    complain("cannot write standard output");
    return 1;
  }
  return 0;
}
