// What tests ask of the local system around the code they test: folders and links made,
// access taken away, another process holding a file, signals held back. A POSIX and a Windows
// twin behind one header, like platform/. Where Windows has no equivalent, its twin fails with
// ENOSYS, and the test skips before it asks, naming why.
#pragma once

#include <string>

namespace localsystem {

// Whether permissions bind this process at all: root passes every check on POSIX. On Windows
// not even an administrator may write a file marked read-only.
bool privileged();

// Makes one folder; the path is taken in the local code page as it stands.
bool makeDirectory(const std::string& path);

// A symbolic link at link leading to target.
bool makeSymlink(const std::string& target, const std::string& link);

enum class Access { kNone, kReadOnly, kFull };

// What its owner may do with a file or folder: POSIX permission bits (a readable folder may be
// entered too); on Windows the read-only attribute. Windows has no bits that deny reading:
// kNone fails there.
bool setAccess(const std::string& path, Access access);

// A file's permissions as text, to compare files by: POSIX its permission bits in octal
// ("0600"), Windows its owner and access list in the system's own notation (SDDL). Empty when
// they cannot be read.
std::string permissionsOf(const std::string& path);

// The device that takes every write and discards it ("/dev/null", "NUL").
std::string nullDevice();

// A device on which every write fails as the disk were full ("/dev/full"); empty where the
// system has none.
std::string fullDevice();

// Starts another process that holds path so that a locking read of it is refused: on POSIX
// python3 with an exclusive flock(), on Windows this test program started again, keeping the
// file open while sharing nothing. Returns once the file is held (waiting at most 20 s): the
// process id, or -1.
int startFileHolder(const std::string& path);

// Ends a process the test started, by its id, and waits (bounded) until it is gone.
void stopProcess(int pid);

// SIGHUP; 0 where the system has no hang-up signal (on Windows a closed console ends the
// process without one).
int hangUpSignal();

// Holds a signal back in this thread's signal mask. Windows has no signal mask.
bool holdSignal(int number);

// Releases every held signal (Windows: nothing is ever held).
void releaseSignals();

// Whether the handler installed for a signal lets an interrupted system call resume
// (SA_RESTART). Windows has no such choice: false with ENOSYS.
bool resumesInterruptedCalls(int number, bool* resumes);

}  // namespace localsystem
