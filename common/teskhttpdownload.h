// Fetches a file the server produced; every HTTP 200 reply is its content, unless the
// body is the server's failing reply envelope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/teskcomhttp.h"
#include "common/teskdownloadlog.h"
#include "http/nuhttp_wire.h"

// Writes a download into a new file beside the target as it arrives, and puts it in the
// target's place only when the whole reply was good: a failed, refused or cut-off
// download leaves the old file as it was and nothing else behind. A link is written
// through: the new file goes beside the file the link leads to and replaces that one, and
// the link stays. Where no new file can be made beside an existing target (a folder the
// user may not write to, holding a file they may), the target is written in place, as a
// plain binary write would: then a failed download leaves it cut short.
class TeskDownloadFile : public HttpBodySink {
 public:
  // The file is handed to the disk in stretches of this size while the download goes on
  // (see write), so that commit's flush finds little left to write.
  static constexpr uint64_t kWriteBackStretch = uint64_t{4} << 20;

  // keepHead: how many of the first bytes are also kept in memory (to be looked at
  // before the file is put in place).
  TeskDownloadFile(std::string target, std::size_t keepHead)
      : m_target(std::move(target)), m_keep_head(keepHead) {}
  ~TeskDownloadFile() override;  // removes the temporary file unless committed
  TeskDownloadFile(const TeskDownloadFile&) = delete;
  TeskDownloadFile& operator=(const TeskDownloadFile&) = delete;

  // Creates the temporary file at the first bytes. False when it cannot be made or
  // written (errno set). Written in place, the first keepHead bytes are held back until
  // more follow or commit, so that a refusal or an empty reply never touches the target.
  bool write(const char* data, size_t length) override;
  // Flushes and closes the temporary file and renames it over the target. False (errno
  // set) when any step fails; the temporary file is then removed.
  bool commit();
  // Empties what was written so far for the download to begin again: the same temporary
  // file (or the target written in place) from its first byte. False for a device or pipe
  // that already took bytes.
  bool restart();
  uint64_t written() const { return m_written; }
  // Whether the target is written in place because no new file could be made beside it;
  // inPlaceCause() is the errno of that failure.
  bool inPlace() const { return m_in_place; }
  int inPlaceCause() const { return m_in_place_cause; }
  // The first bytes written, up to keepHead of them.
  const std::string& head() const { return m_head; }

 private:
  // At the first bytes: the temporary file, the device, or (no temporary possible) the
  // decision to write in place. False when even that cannot start.
  bool open();
  // Opens the target in place and writes the bytes held back so far.
  bool openInPlace();
  // Starts the write-back of every whole stretch written since the last call.
  void startWriteBack();

  std::string m_target;
  std::string m_path;  // the file the target leads to (links followed)
  std::size_t m_keep_head;
  std::string m_head;
  std::string m_temp;
  int m_fd = -1;
  bool m_direct = false;  // the target is a device or pipe: written in place
  bool m_in_place = false;
  int m_in_place_cause = 0;
  uint64_t m_written = 0;
  uint64_t m_write_back_end = 0;  // where the stretches handed to the disk so far end
};

class TeskHttpDownload : public TeskComHttp {
 public:
  // Largest body that is looked at as a possible refusal: the server's envelope is a few
  // hundred bytes, and a body this size or larger is always content.
  static constexpr std::size_t kMaxRefusalBytes = 64 * 1024;
  // A body kept in memory (m_data) may be this large.
  static constexpr uint64_t kMemoryLimit = uint64_t{256} << 20;

  explicit TeskHttpDownload(TeskComClient* client);

  // With a target path (before execute) the content goes to that file as it arrives;
  // without one m_data receives it, bounded by kMemoryLimit.
  void setTarget(const std::string& path);
  // Bytes written to the target so far (0 without one).
  uint64_t bytesWritten() const { return m_file != nullptr ? m_file->written() : 0; }
  // Instead (before execute): content too large to be a refusal goes to the client's log
  // file as it arrives (TeskDownloadLog), where appendLog would have put it; a smaller body
  // is m_data as without a target. logStreamed() tells which it was.
  void streamToLog();
  bool logStreamed() const { return m_log != nullptr && m_log->streamed(); }

  // checkRefusal first. Memory (and a body streamToLog did not stream): m_data = the whole
  // body, byte for byte (NUL bytes included). File: the temporary file is put in the
  // target's place; an empty download is a broken reply.
  int readReply() override;
  // A file that cannot be written names the target; content over the memory bound says
  // so; the rest as for every command.
  int mapTransportError(int code) override;
  // The file or memory emptied for the download to begin again; false when bytes already
  // went where they cannot be taken back (a pipe, the log file).
  bool restartReply() override;

  // The server answers a download it refuses with HTTP 200 and its JSON envelope. When
  // the body (length bytes at data, the whole body) is exactly one JSON object whose
  // "status" is present and not "ok", the envelope is read as for any command (m_errmsg,
  // m_errorno) and the result is kCommandError; otherwise 0 and nothing is changed. Only
  // bodies below kMaxRefusalBytes whose first byte after JSON white space is "{" are
  // parsed: a CSV never parses as such an object.
  int checkRefusal(const char* data, std::size_t length);

  std::string m_data;

 private:
  void noteInPlace();

  std::string m_target;
  std::unique_ptr<TeskDownloadFile> m_file;
  std::unique_ptr<TeskDownloadLog> m_log;
};
