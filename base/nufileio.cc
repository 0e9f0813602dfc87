#include "base/nufileio.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace {

constexpr size_t kPieceSize = 2048;  // one read takes at most 2047 bytes
constexpr size_t kPathSize = 1024;
constexpr int kNoEntry = -7;         // appendToLast with nothing to append to

// Closes the descriptor on every way out of readStore.
struct FdGuard {
    int fd;
    ~FdGuard() { platform::fileClose(fd); }
};

}  // namespace

void NUFileIO::trimRight(char* text) {
    if (!text) return;
    size_t n = strlen(text);
    while (n > 0) {
        char c = text[n - 1];
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
        --n;
    }
    text[n] = '\0';
}

int NUFileIO::readStore(NUioObj& store) {
    m_status = 0;
    char path[kPathSize] = {};
    int r = store.getName(path, sizeof path);
    if (r != 0) return m_status = r;

    int fd = platform::fileOpenRead(path);
    if (fd < 0) {
        bool missing = errno == ENOENT || errno == ENOTDIR || errno == EBADF;
        return m_status = missing ? NUFILE_NOT_FOUND : NUFILE_CANNOT_OPEN;
    }
    FdGuard guard{fd};
    platform::TextReader reader(fd);

    char piece[kPieceSize];
    bool continuesLine = false;  // the previous piece ended without a line feed
    size_t length;
    while ((length = reader.readLine(piece, sizeof piece)) > 0) {
        char* lineFeed = static_cast<char*>(memchr(piece, '\n', length));
        bool endsLine = lineFeed != nullptr;
        if (lineFeed) *lineFeed = '\0';
        char* hash = strchr(piece, '#');

        if (continuesLine) {
            // The rest of an over-long line: a tab earlier in it makes "#" a comment.
            char* tab = strchr(piece, '\t');
            if (hash && tab && tab < hash) *hash = '\0';
            trimRight(piece);
            r = store.appendToLast(piece);
            if (r == kNoEntry) r = 0;
        } else {
            char* separator = strchr(piece, m_separator);
            bool comment = hash && (!separator || hash < separator) && piece[0] != '\t' &&
                           (hash == piece || hash[-1] == ' ' || hash[-1] == '\t');
            if (comment) {
                r = 0;
            } else if (piece[0] == '\t') {
                // Continuation line: the leading tab stands for the line break.
                piece[0] = '\n';
                if (piece[1] != '\0') trimRight(piece);
                r = store.appendToLast(piece);
                if (r == kNoEntry) r = 0;
            } else if (separator) {
                *separator = '\0';
                char* name = piece;
                char* value = separator + 1;
                trimRight(name);
                char* valueHash = strchr(value, '#');
                if (valueHash) {
                    char* tab = strchr(value, '\t');
                    if (tab && tab < valueHash) *valueHash = '\0';
                }
                trimRight(value);
                r = store.add(name, value);
            } else {
                r = 0;
            }
        }
        if (r != 0) return m_status = r;
        continuesLine = !endsLine;
    }
    return m_status = 0;
}
