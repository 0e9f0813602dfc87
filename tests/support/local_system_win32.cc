/*
 * Windows side of localsystem; where the system has no such service the helper sets ENOSYS and
 * fails. The file holder is this same test binary started again. startFileHolder puts the path in
 * TESK_TEST_HOLD_FILE only while CreateProcessA runs and hands the child a pipe as its standard
 * output. In the child, the initialisation of g_heldFile opens the file sharing nothing, writes
 * "locked" or "failed", and sleeps until it is ended. That is the same one-line reply the POSIX
 * holder gives.
 */
#include <windows.h>

// After windows.h, which it needs.
#include <sddl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/local_system.h"

namespace localsystem {

namespace {

// Set in the environment of this program started again as a file holder: the file to hold.
constexpr char kHoldVariable[] = "TESK_TEST_HOLD_FILE";
// One minute, the same as the POSIX holder script's sleep.
constexpr DWORD kHoldMilliseconds = 60000;

// The file holder's whole life, before the tests' main is reached: open the file sharing
// nothing, say so on standard output, and wait to be ended (or end after a minute).
bool holdFileIfAsked() {
  char path[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableA(kHoldVariable, path, sizeof path);
  // Unset, the case of every process not started as a holder, which goes on into the tests; a
  // value too long for the buffer is also refused.
  if (length == 0 || length >= sizeof path) return false;
  // Share mode 0 refuses every other open of the file while this handle lives.
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const char* said = file != INVALID_HANDLE_VALUE ? "locked\n" : "failed\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said, static_cast<DWORD>(strlen(said)), &written,
            nullptr);
  // Sleeps only while holding the file; on failure it ends at once, after the parent has been told
  // "failed".
  if (file != INVALID_HANDLE_VALUE) Sleep(kHoldMilliseconds);
  // Ends this process without reaching the tests' main.
  TerminateProcess(GetCurrentProcess(), 0);
  return true;
}

// Initialising this constant runs holdFileIfAsked in every process of this binary, during static
// initialisation.
[[maybe_unused]] const bool g_heldFile = holdFileIfAsked();

struct HandleCloser {
  void operator()(HANDLE handle) const {
    // Windows handles fail with either null or INVALID_HANDLE_VALUE, and neither is closed.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

// Always false, so the read-only tests run here.
bool privileged() { return false; }

bool makeDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

bool makeSymlink(const std::string& target, const std::string& link) {
  DWORD attributes = GetFileAttributesA(target.c_str());
  // A link to a folder must be flagged as one; a missing target gets a file link.
  DWORD flags = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? SYMBOLIC_LINK_FLAG_DIRECTORY
                    : 0;
  if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), flags)) return false;
  // Wine answers success without making anything.
  if (GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // ENOSYS lets a caller tell that no link can be made here.
    errno = ENOSYS;
    return false;
  }
  return true;
}

bool setAccess(const std::string& path, Access access) {
  // Windows has no bit that denies reading, so kNone is refused with ENOSYS.
  if (access == Access::kNone) {
    errno = ENOSYS;
    return false;
  }
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (access == Access::kReadOnly) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    // Only the read-only bit changes; any other attribute the file has stays.
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  return SetFileAttributesA(path.c_str(), attributes) != 0;
}

std::string permissionsOf(const std::string& path) {
  const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  // The first call, given no buffer, only reports the size needed; 0 means the security could not
  // be read.
  GetFileSecurityA(path.c_str(), asked, nullptr, 0, &size);
  if (size == 0) return "";
  std::vector<char> descriptor(size);
  if (!GetFileSecurityA(path.c_str(), asked, descriptor.data(), size, &size)) return "";
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                            asked, &text, nullptr)) {
    return "";
  }
  std::string sddl = text;
  // The string is allocated by the system, so it is copied first and then freed with LocalFree.
  LocalFree(text);
  return sddl;
}

std::string nullDevice() { return "NUL"; }

std::string fullDevice() { return ""; }

int startFileHolder(const std::string& path) {
  char self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return -1;
  // Inheritable handles, so the child can receive the pipe's write end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
  OwnedHandle reader(readEnd);
  OwnedHandle writer(writeEnd);
  // The read end is kept from the child, so the child holds only the write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Quoted so that a path with spaces stays one argument; CreateProcessA may write to its command
  // line, hence the writable copy with its terminator.
  std::string commandLine = "\"" + std::string(self, length) + "\"";
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');
  PROCESS_INFORMATION started{};
  // The child inherits the environment, the file to hold included.
  SetEnvironmentVariableA(kHoldVariable, path.c_str());
  BOOL ok = CreateProcessA(self, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &started);
  SetEnvironmentVariableA(kHoldVariable, nullptr);
  if (!ok) return -1;
  CloseHandle(started.hThread);
  // The handle is closed on return; stopProcess opens the process again by its id.
  OwnedHandle process(started.hProcess);
  const int pid = static_cast<int>(started.dwProcessId);
  // Closing the parent's write end leaves the child's copy as the only one, so a read ends once
  // the child exits.
  writer.reset();

  // Wait (bounded) for the child to report that it holds the file.
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    DWORD available = 0;
    // PeekNamedPipe reports what is waiting without blocking, so the deadline is checked every 20
    // ms; a failure of the pipe ends the wait.
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      Sleep(20);
      continue;
    }
    char buffer[64];
    DWORD got = 0;
    if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    said.append(buffer, got);
  }
  // Also catches the child's "failed\n" and a timeout.
  if (said != "locked\n") {
    stopProcess(pid);
    return -1;
  }
  return pid;
}

void stopProcess(int pid) {
  if (pid <= 0) return;
  // If OpenProcess fails, as when the process is already gone, nothing is left to do.
  OwnedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process.get() == nullptr) return;
  TerminateProcess(process.get(), 1);
  // Waits at most 10 s for the process to end.
  WaitForSingleObject(process.get(), 10000);
}

int hangUpSignal() { return 0; }

bool holdSignal(int /*number*/) {
  errno = ENOSYS;
  return false;
}

void releaseSignals() {}

bool resumesInterruptedCalls(int /*number*/, bool* /*resumes*/) {
  errno = ENOSYS;
  return false;
}

}  // namespace localsystem
