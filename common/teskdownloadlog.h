// Where the import's rejected rows go as they arrive: into the client's log file, so that
// their number has no bound and they never have to fit in memory.
#pragma once

#include <cstddef>
#include <string>

#include "http/nuhttp_wire.h"

class TeskComClient;

// Holds a body in memory while it may still be the server's refusal (fewer than keepHead
// bytes); from then on it is content, and every byte goes on to the client's log file
// (streamLog). A log file that cannot be written does not stop the reply: the job stays
// complete and the client reports the lost log at the end.
class TeskDownloadLog : public HttpBodySink {
 public:
  TeskDownloadLog(TeskComClient* client, std::size_t keepHead)
      : m_client(client), m_keep_head(keepHead) {}

  bool write(const char* data, size_t length) override;
  // Whether the body went on to the log file; otherwise head() is the whole body.
  bool streamed() const { return m_streamed; }
  // Forgets the body for it to come again; false once bytes went on to the log file.
  bool restart();
  const std::string& head() const { return m_head; }

 private:
  TeskComClient* m_client;
  std::size_t m_keep_head;
  std::string m_head;
  bool m_streamed = false;
};
