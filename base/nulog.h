// The debug log and the trace channels.
//
// Debug lines are time-stamped, AES-128-CBC enciphered and Base64 encoded (without "="
// padding), one per line of a log text that the client keeps in memory and writes once at
// the end of a run. The trace channels (a trace file, a table of numbered channel files, and
// an owner's log string) are the library's own diagnostics; both tools leave them off.
// Defining TESK_TRACE_FILE at build time switches the trace file on with that path.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// gnu_printf: the C99 formats (%zu, %lld) are checked against the stdio the build uses, also
// MinGW's own C99 one (plain printf there would mean the Microsoft runtime's).
#if defined(__GNUC__)
#define NULOG_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define NULOG_PRINTF(fmt, args)
#endif

// Longest plain debug line (stamp, space and message) including its terminator; longer
// messages are cut.
constexpr size_t kDebugLineSize = 5120;

// Enciphers text and returns it as unpadded Base64 in a block from the C allocator (caller
// frees). 0 on success; -1 for a null text or unusable cipher; -2 when memory is exhausted.
// *out is null unless the result is 0.
int encryptLogLine(const char* text, char** out);

// The reverse of encryptLogLine for one line of a log file (without its line end): true and
// the plain text in *plain when the line is unpadded Base64 of whole cipher blocks that
// decipher with valid padding; false for anything else (the client's plain texts), *plain
// then empty.
bool decryptLogLine(const std::string& line, std::string* plain);

// Current local time as "2026/12/07 05:29:41.123"; cut to size (always terminated if size > 0).
void timeStamp(char* buffer, size_t size);

// One debug line: stamp, space and the printf-formatted message, enciphered, without "\n".
// Empty when the line could not be enciphered (memory exhausted).
std::string debugLine(const char* format, ...) NULOG_PRINTF(1, 2);

// debugLine + "\n" appended to logText (nothing when the line could not be built).
void appendDebugLine(std::string& logText, const char* format, ...) NULOG_PRINTF(2, 3);
void vappendDebugLine(std::string& logText, const char* format, va_list args) NULOG_PRINTF(2, 0);

// A secret (password, access key) as debug lines show it: one "*" per byte, so its length
// stays visible for support while the secret does not. Empty for null.
std::string maskSecret(const char* text);

// Writes text to path, replacing the file, only when both are non-empty. A file it
// creates is readable and writable by its owner only. 0 when there was
// nothing to write or the write succeeded; otherwise the file writer's failure code.
int flushDebugLog(const std::string& path, const std::string& text);

// Trace file: stamp, space and message appended to the trace file, when switched on.
void trace(const char* format, ...) NULOG_PRINTF(1, 2);

// Numbered channel: stamp (seconds) and message appended to the channel's file, when the
// channel table has a file for it.
void traceTo(int channel, const char* format, ...) NULOG_PRINTF(2, 3);

// Owner-bound channel: the message enciphered and appended, with "\n", to the owner's log
// string. -99 when no owner is registered (always in the tools).
int ownerLog(const char* format, ...) NULOG_PRINTF(1, 2);

// Switching the channels; the tools never call these. A null or empty path switches the
// trace file or the channel off; a null owner removes the owner.
void setTraceFile(const char* path);
void setTraceChannel(int channel, const char* path);
void setLogOwner(std::string* owner);
