// Thin file layer under the file helpers of base/: POSIX descriptors on Linux, Windows file
// handles behind C runtime descriptors on Windows. Paths given here are Windows-style (see
// nativePath); failures are -1 (or false) with errno set (Windows errors mapped: a missing file
// or directory ENOENT; access denied, sharing or lock violation EACCES).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The path with every "\" turned into "/", except, while paths are in code page 932, a 0x5C
// byte that is the trail byte of a Shift_JIS character (lead bytes 0x81-0x9F and 0xE0-0xFC).
// In UTF-8 no character holds the byte 0x5C, so there every one is a separator. Windows
// takes the path as it is.
std::string nativePath(const char* path);

// A path as a user is shown it: every separator the system's own ("/" on POSIX, "\" on
// Windows) and no run of them, as in "/usr/lib/tesk/local/ja_JP/cdb" for
// "/usr/lib/tesk/local//ja_JP/cdb". The two separators that lead a Windows share stay; the trail
// bytes of code page 932 characters are never taken for separators.
std::string displayPath(const std::string& path);

// Whether paths are in code page 932 (the default) or UTF-8: set once at start-up from the
// local code page (base's setLocalTextUtf8). The same on every system (pathcodepage.cc); only
// the POSIX path translation above reads it.
void setPathsInCodePage932(bool cp932);
bool pathsInCodePage932();

// Opens an existing regular file for reading. A directory or other non-regular file
// is refused with EACCES (it must never be read as a file); a missing path or a
// missing directory on the way gives ENOENT. On Windows the file is opened sharing reading,
// and writing too when shareWrite is true (as the C runtime's fopen does): without it the
// open fails with EACCES while another process has the file open for writing. POSIX has
// no share modes and ignores shareWrite (see fileLockShared).
int fileOpenRead(const char* path, bool shareWrite = true);

// Opens for writing in binary mode, creating or truncating the file. With ownerOnly, a
// file it creates on POSIX can be read and written by its owner only (mode 0600; an existing
// file keeps its permissions): for the log file. On Windows every new file, the log too, takes
// the permissions its folder passes on, so that whoever may read the folder's files (an
// administrator reading a scheduled task's log) may read it without taking it over.
int fileOpenWrite(const char* path, bool ownerOnly = false);

// The file a write to path reaches: symbolic links followed to the file they name, which
// need not exist yet (a relative link is read from its own folder). A loop of links is left
// as it stands, for the open to fail on. Windows: the path as given.
std::string fileFollowLinks(const char* path);

// Creates a new file of its own beside path (same folder, so that fileReplace can put
// it in place atomically) and opens it for writing; *created receives its name. When a
// regular file exists at path, the new one takes its permission bits, and its owner and
// group where the process may set them, before anything is written to it (Windows: the
// old file's security and attributes pass over in fileReplace instead). -1 when no such
// file can be made, or when the folder would refuse to let it replace the old file (a
// POSIX sticky folder where neither the folder nor the old file is the process's own).
int fileCreateBeside(const char* path, std::string* created);

// Writes what the system still buffers for the file to the disk.
bool fileSync(int fd);

// Starts writing length bytes at offset of the file to the disk without waiting for them, so
// that a long sequential write overlaps with its write-back and the final fileSync finds little
// left. With wait, returns only once the stretch is written (one started earlier, so the wait is
// short), which keeps the system's unwritten pages of the file bounded. Neither replaces
// fileSync (the disk's cache and the file's size are not flushed), and a failure here is lost
// advice only: fileSync reports what cannot reach the disk. Windows has no ranged write-back for
// a plain handle: nothing happens there, fileSync does it all.
bool fileStartWriteBack(int fd, int64_t offset, int64_t length, bool wait);

// Puts from in the place of to (replacing it) in one step; both in the same folder. On
// failure, to keeps its old content. Windows replaces an existing file with ReplaceFile,
// which keeps the old file's security descriptor and attributes.
bool fileReplace(const char* from, const char* to);

// Removes a file (a temporary one that was not kept).
bool fileRemove(const char* path);

// Whether path names something other than a regular file (a device, a pipe).
bool fileIsSpecial(const char* path);

// Takes a shared advisory lock without waiting; fails with EWOULDBLOCK while another
// process holds an exclusive lock on the file. On Windows the share mode of the open
// already did this: always true.
bool fileLockShared(int fd);

// The system's own code for why the last call of this layer failed, read straight after the
// failure (for debug lines): Windows's last-error value (32 for a sharing violation), errno
// on POSIX.
int lastSystemError();

// Size of an open file.
bool fileSize(int fd, int64_t* size);

// read/write retried on EINTR.
ssize_t fileRead(int fd, void* buffer, size_t size);
ssize_t fileWrite(int fd, const void* data, size_t size);

// false when the system reports an error on closing: a delayed write (network file
// systems, quotas) can fail only here.
bool fileClose(int fd);

struct DirEntry {
  std::string name;
  bool isDirectory;
};

// Lists a directory without "." and "..", sorted by name ignoring ASCII case (the
// order the Windows file system lists them in), ties by bytes.
bool listDirectory(const char* path, std::vector<DirEntry>* entries);

// Puts entries in the order listDirectory returns them.
void sortDirEntries(std::vector<DirEntry>* entries);

void sleepMilliseconds(unsigned milliseconds);

// Reads a file the way the C runtime's text mode does on Windows: CR LF comes out as
// LF (a lone CR stays).
class TextReader {
 public:
  explicit TextReader(int fd) : m_fd(fd) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Like fgets: up to size - 1 bytes, stopping after a line feed; NUL-terminated.
  // Returns the number of bytes stored; 0 at end of file or on a read error.
  size_t readLine(char* buffer, size_t size);
  // Up to size bytes (not terminated); 0 at end of file, -1 on a read error.
  ssize_t read(char* buffer, size_t size);

 private:
  int fillBuffer();  // 1 more data, 0 end, -1 error
  int nextByte();    // byte, -1 end, -2 error

  int m_fd;
  char m_buffer[8192];
  size_t m_pos = 0;
  size_t m_end = 0;
  bool m_error = false;
};

}  // namespace platform
