// The one thing the wire layer and the multipart writer share: how bytes go out.
#pragma once

#include <cstddef>

// Writes bytes to the connection: returns the count written or a negative code.
// httpSend is the plain one; the TLS layer supplies another that ignores the socket.
using HttpSendFunction = long (*)(int socket, const char* data, size_t length);
