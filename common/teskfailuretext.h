// The sentences that say what went wrong and where, for the "$detail$" placeholder of the
// catalogue texts: a transport failure with its host and port, an HTML page where JSON
// was expected, a file the system refused with the system's reason. Each comes from the
// catalogue; without the catalogue's text the detail is empty and the message stays as
// it was.
#pragma once

#include <cstddef>
#include <string>

#include "http/nuhttp_failure.h"
#include "platform/fileproblem.h"

class TeskComClient;

// The detail for a request to uri that failed with the transport's failure (result is
// the command's result code: 408 stands for a time-out whatever the transport saw).
std::string transportDetail(const TeskComClient& client, const NuFailure& failure, int result,
                            const std::string& uri);
// The detail for a reply body that is an HTML page, with its <title> when it has one;
// empty when the body is not HTML.
std::string htmlReplyDetail(const TeskComClient& client, const NuFailure& failure, const char* body,
                            std::size_t length);
// The detail for a file the system refused, by the kind of its reason; empty for kOther.
std::string fileDetail(const TeskComClient& client, platform::FileProblem problem);
// The detail for the file at path that the last file call failed on (the system's reason
// read at once: call straight after the failure).
std::string lastFileDetail(const TeskComClient& client, const char* path);
// The detail for a file whose text is not UTF-8 where UTF-8 is needed.
std::string notUtf8Detail(const TeskComClient& client);
// A url without "http://" or "https://".
std::string noSchemeDetail(const TeskComClient& client);
// The detail for a settings file saved as UTF-16.
std::string utf16Detail(const TeskComClient& client);
// At most limit bytes of a reply as one line of text for the debug log: printable ASCII
// stays, any other byte becomes "\xHH".
std::string replyStartText(const char* bytes, std::size_t length, std::size_t limit);
