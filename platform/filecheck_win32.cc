#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/filecheck.h"

namespace platform {

namespace {

// The full path and where its last name starts (GetFullPathNameA reads the path in the ANSI
// code page, so a 0x5C trail byte is not taken for a separator).
bool fullPath(const char* path, std::string* full, size_t* namePos) {
  char buffer[MAX_PATH + 1];
  char* name = nullptr;
  DWORD length = GetFullPathNameA(path, sizeof buffer, buffer, &name);
  if (length == 0 || length >= sizeof buffer) return false;
  full->assign(buffer, length);
  *namePos = name != nullptr ? static_cast<size_t>(name - buffer) : full->size();
  return true;
}

}  // namespace

bool canWriteFileAt(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      errno = EACCES;
      return false;
    }
    return true;
  }
  DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) {
    errno = error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return false;
  }
  std::string full;
  size_t namePos = 0;
  if (!fullPath(path, &full, &namePos)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (namePos >= full.size()) {
    errno = EISDIR;
    return false;
  }
  const std::string folder = full.substr(0, namePos);
  DWORD folderAttributes = GetFileAttributesA(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
    errno = ENOENT;
    return false;
  }
  if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool fileIdentity(const char* path, FileIdentity* identity) {
  // Opening a folder needs backup semantics; no access is asked for, only its identity, and
  // the handle follows junctions and links to what they lead to.
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool samePlace(const char* first, const char* second) {
  FileIdentity a;
  FileIdentity b;
  const bool aExists = fileIdentity(first, &a);
  const bool bExists = fileIdentity(second, &b);
  if (aExists || bExists) return aExists && bExists && a == b;
  // Neither exists yet: the same name (Windows names ignore case) in the same folder.
  std::string fullA;
  std::string fullB;
  size_t nameA = 0;
  size_t nameB = 0;
  if (!fullPath(first, &fullA, &nameA) || !fullPath(second, &fullB, &nameB)) return false;
  if (lstrcmpiA(fullA.c_str() + nameA, fullB.c_str() + nameB) != 0) return false;
  return fileIdentity(fullA.substr(0, nameA).c_str(), &a) &&
         fileIdentity(fullB.substr(0, nameB).c_str(), &b) && a == b;
}

}  // namespace platform
