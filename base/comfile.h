// File helpers. Paths are Windows-style local text: "\" and "/" both separate (when a path is
// opened or listed in code page 932, a "\" that is the trail byte of a Shift_JIS character is not
// a separator). Every path is used with exactly the bytes it was given.
#pragma once

#include <cstddef>

// Opens an existing file for reading, retrying while another process holds it
// exclusively. Returns a file descriptor (close with close()), or -1 with errno
// ENOENT (missing) or EACCES (still held after `attempts`).
int comLockFileRead(const char* path, int attempts, int sleepSeconds);

// Called once per entry: a subdirectory as directory + "\" + name (isFile false), a
// file as its bare name (isFile true). Returning 1 ends the walk.
typedef int (*ComWalkCallback)(const char* path, void* context, bool isFile);

// Lists one directory (not recursive). `context`, when not null, is a text buffer
// whose first byte is cleared first. 0 (also for a missing directory or a file),
// -1 on failure (errno EACCES when access is denied, ENAMETOOLONG for a path that
// does not fit the 1024-byte working buffer).
int comWalkDir(const char* directory, void* context, ComWalkCallback callback);

// Size in bytes, or -1 with errno ENOENT (missing) or EACCES (denied, or a directory).
double comFileSize(const char* path);

// The whole file, NUL-terminated, in a block from the C allocator (CR LF read as LF).
// Null on failure, errno ENOENT for a missing file or folder.
char* readWholeFile(const char* path);

// Whether the file begins with a UTF-16 byte-order mark (FF FE or FE FF): text saved as
// "Unicode" by Windows tools, which no store-file reader can read. False when unreadable.
bool comStartsWithUtf16Bom(const char* path);

// Writes the block to the file, replacing it. 0, -1 (null data or path, length 0, or a
// write or the closing that fails, or a write that makes no progress), -10 (cannot open).
// With ownerOnly, a file that does not exist yet is created readable by its owner only.
int writeWholeFile(const char* data, size_t length, const char* path, bool ownerOnly = false);

// The part of `path` after its last "\", "/" or ":", cut to size - 1 bytes. Byte for
// byte: its caller passes UTF-8, where no character contains the byte of "\".
void baseName(const char* path, char* buffer, size_t size);
