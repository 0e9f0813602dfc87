/*
 * Builds the debug log and the trace outputs. A debug line goes through vdebugLine: the message is
 * formatted into a bounded buffer, prefixed with a time stamp and cut to kDebugLineSize - 1 bytes.
 * The line is then enciphered with AES-128-CBC, using a key and IV derived once from the built-in
 * pass phrase, and Base64 encoded without padding; decryptLogLine reverses these steps. Trace
 * messages go to plain files named in one process-wide TraceState, and each message opens and
 * closes its file. ownerLog enciphers into a string registered through setLogOwner, which must
 * stay alive while it is registered.
 */
#include "base/nulog.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/comfile.h"
#include "base/textutil.h"
#include "platform/clock.h"

namespace {

// The log is obfuscated rather than secret: every installation shares this pass phrase,
// so support staff can read any customer's log with tesk-decode-log.
constexpr char kPassPhrase[] = "QeoCgbPnkZwa0430";
// Serves both as the expected AES-128 key size and as the number of pass phrase bytes given to
// EVP_BytesToKey.
constexpr int kKeyLength = 16;

constexpr size_t kStampSize = 64;
constexpr size_t kTraceMessageSize = 8192;  // 8191 characters and the terminator
constexpr size_t kOwnerMessageSize = 8000;  // 7999 characters and the terminator

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// ok stays false when derivation fails; both callers then refuse to work rather than use the
// zeroed key bytes.
struct DerivedKey {
  bool ok = false;
  unsigned char key[EVP_MAX_KEY_LENGTH] = {};
  unsigned char iv[EVP_MAX_IV_LENGTH] = {};
};

// The same key and IV serve every line, so they are derived once.
const DerivedKey& derivedKey(const EVP_CIPHER* cipher) {
  // The lambda runs only on the first call, with that call's cipher; both callers pass
  // AES-128-CBC.
  static const DerivedKey derived = [cipher] {
    DerivedKey result;
    // With MD5, no salt and one round, EVP_BytesToKey returns the key length it produced, so any
    // value other than 16 marks a failure.
    result.ok = EVP_BytesToKey(cipher, EVP_md5(), nullptr,
                               reinterpret_cast<const unsigned char*>(kPassPhrase), kKeyLength, 1,
                               result.key, result.iv) == kKeyLength;
    return result;
  }();
  return derived;
}

// printf into a fixed-size buffer; an over-long result is cut, a formatting error gives "".
std::string formatLimited(size_t size, const char* format, va_list args) {
  if (format == nullptr) return std::string();
  std::vector<char> buffer(size);
  int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (written < 0) return std::string();
  // vsnprintf returns the length the full result would have had; min cuts it to what fits, so with
  // size 8192 a 10000-character result keeps 8191.
  return std::string(buffer.data(), std::min(static_cast<size_t>(written), size - 1));
}

struct TraceState {
  std::string traceFile =
#ifdef TESK_TRACE_FILE
      TESK_TRACE_FILE;
#else
      std::string();
#endif
  // Channel numbers with their file paths, searched in order; an empty path turns a channel off.
  std::vector<std::pair<int, std::string>> channels;
  // Not owned: the registered string has to outlive its registration.
  std::string* owner = nullptr;
};

TraceState& traceState() {
  static TraceState state;
  return state;
}

// Trace files are opened and closed for every message so that a crash loses nothing.
void appendToFile(const std::string& path, const std::string& stamp, const std::string& message) {
  // Opening in binary append mode keeps the earlier messages and writes the bytes unchanged; when
  // the file cannot be opened, the message is dropped silently.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(stamp.data(), 1, stamp.size(), file);
  std::fwrite(message.data(), 1, message.size(), file);
  std::fclose(file);
}

std::string vdebugLine(const char* format, va_list args) {
  std::string message = formatLimited(kDebugLineSize, format, args);
  char stamp[kStampSize];
  timeStamp(stamp, sizeof stamp);
  std::string plain = std::string(stamp) + " " + message;
  // The stamp is added after formatting, so the whole line is cut again: a 5119-byte message plus
  // a 24-byte stamp and space is cut to 5119 bytes.
  if (plain.size() > kDebugLineSize - 1) plain.resize(kDebugLineSize - 1);
  char* cipher = nullptr;
  // A failed encipherment gives an empty line, which vappendDebugLine skips.
  if (encryptLogLine(plain.c_str(), &cipher) != 0) return std::string();
  std::string line(cipher);
  std::free(cipher);
  return line;
}

}  // namespace

int encryptLogLine(const char* text, char** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return -1;
  const EVP_CIPHER* cipher = EVP_aes_128_cbc();
  if (EVP_CIPHER_get_key_length(cipher) != kKeyLength) {
    trace("key length must be %d\n", EVP_CIPHER_get_key_length(cipher));
    return -1;
  }
  const DerivedKey& derived = derivedKey(cipher);
  if (!derived.ok) return -2;

  size_t length = std::strlen(text);
  // This keeps the length plus the padding block within int, the length type that
  // EVP_EncryptUpdate takes.
  if (length > static_cast<size_t>(INT_MAX) - 2 * EVP_MAX_BLOCK_LENGTH) return -1;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return -2;
  // CBC with padding adds at most one block, so this buffer always holds the output; for example,
  // 20 bytes become 32.
  std::vector<unsigned char> cipherText(length + EVP_MAX_BLOCK_LENGTH);
  int updateLength = 0;
  int finalLength = 0;
  if (EVP_EncryptInit_ex(context.get(), cipher, nullptr, derived.key, derived.iv) != 1 ||
      EVP_EncryptUpdate(context.get(), cipherText.data(), &updateLength,
                        reinterpret_cast<const unsigned char*>(text),
                        static_cast<int>(length)) != 1 ||
      EVP_EncryptFinal_ex(context.get(), cipherText.data() + updateLength, &finalLength) != 1) {
    return -2;
  }
  size_t cipherLength = static_cast<size_t>(updateLength) + static_cast<size_t>(finalLength);

  std::unique_ptr<char, decltype(&std::free)> encoded(
      static_cast<char*>(std::malloc(3 * cipherLength + 1024)), &std::free);
  if (!encoded) return -2;
  base64Encode(cipherLength, cipherText.data(), encoded.get());
  size_t encodedLength = std::strlen(encoded.get());
  while (encodedLength > 1 && encoded.get()[encodedLength - 1] == '=') --encodedLength;
  encoded.get()[encodedLength] = '\0';
  *out = encoded.release();
  return 0;
}

bool decryptLogLine(const std::string& line, std::string* plain) {
  plain->clear();
  std::string cipherText;
  const EVP_CIPHER* cipher = EVP_aes_128_cbc();
  const int block = EVP_CIPHER_get_block_size(cipher);
  if (!base64DecodeUnpadded(line, &cipherText) || cipherText.empty() ||
      cipherText.size() % static_cast<size_t>(block) != 0 ||
      cipherText.size() > static_cast<size_t>(INT_MAX)) {
    return false;
  }
  const DerivedKey& derived = derivedKey(cipher);
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!derived.ok || !context) return false;
  std::vector<unsigned char> out(cipherText.size() + static_cast<size_t>(block));
  int updateLength = 0;
  int finalLength = 0;
  // The final step checks the padding: a line that merely looks like Base64 fails there.
  if (EVP_DecryptInit_ex(context.get(), cipher, nullptr, derived.key, derived.iv) != 1 ||
      EVP_DecryptUpdate(context.get(), out.data(), &updateLength,
                        reinterpret_cast<const unsigned char*>(cipherText.data()),
                        static_cast<int>(cipherText.size())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), out.data() + updateLength, &finalLength) != 1) {
    return false;
  }
  plain->assign(reinterpret_cast<const char*>(out.data()),
                static_cast<size_t>(updateLength) + static_cast<size_t>(finalLength));
  return true;
}

void timeStamp(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  platform::CalendarTime now = platform::localTimeNow();
  std::snprintf(buffer, size, "%02d/%02d/%02d %02d:%02d:%02d.%03d", now.year, now.month, now.day,
                now.hour, now.minute, now.second, now.millisecond);
}

std::string debugLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = vdebugLine(format, args);
  va_end(args);
  return line;
}

void appendDebugLine(std::string& logText, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendDebugLine(logText, format, args);
  va_end(args);
}

void vappendDebugLine(std::string& logText, const char* format, va_list args) {
  va_list copy;
  // The copy leaves the caller's va_list untouched, so the caller can still use it afterwards.
  va_copy(copy, args);
  std::string line = vdebugLine(format, copy);
  va_end(copy);
  if (line.empty()) return;
  logText += line;
  logText += '\n';
}

std::string maskSecret(const char* text) {
  return text == nullptr ? std::string() : std::string(std::strlen(text), '*');
}

int flushDebugLog(const std::string& path, const std::string& text) {
  // Nothing to write counts as success and leaves any existing file alone.
  if (path.empty() || text.empty()) return 0;
  // The log may name users and hosts: a new log file is readable by its owner only.
  return writeWholeFile(text.data(), text.size(), path.c_str(), /*ownerOnly=*/true);
}

void trace(const char* format, ...) {
  const TraceState& state = traceState();
  if (state.traceFile.empty()) return;
  va_list args;
  va_start(args, format);
  std::string message = formatLimited(kTraceMessageSize, format, args);
  va_end(args);
  char stamp[kStampSize];
  timeStamp(stamp, sizeof stamp);
  appendToFile(state.traceFile, std::string(stamp) + " ", message);
}

void traceTo(int channel, const char* format, ...) {
  const TraceState& state = traceState();
  const std::string* path = nullptr;
  // The first entry with the number wins; setTraceChannel keeps each number in the table only
  // once.
  for (const auto& entry : state.channels) {
    if (entry.first == channel) {
      path = &entry.second;
      break;
    }
  }
  if (path == nullptr || path->empty()) return;
  va_list args;
  va_start(args, format);
  std::string message = formatLimited(kTraceMessageSize, format, args);
  va_end(args);
  platform::CalendarTime now = platform::localTimeNow();
  char stamp[kStampSize];
  // Seconds only, unlike the milliseconds in timeStamp; the trailing space is part of the stamp.
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d ", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  appendToFile(*path, stamp, message);
}

int ownerLog(const char* format, ...) {
  std::string* owner = traceState().owner;
  if (owner == nullptr) return -99;
  va_list args;
  va_start(args, format);
  std::string message = formatLimited(kOwnerMessageSize, format, args);
  va_end(args);
  char* cipher = nullptr;
  int result = encryptLogLine(message.c_str(), &cipher);
  // The failure codes -1 and -2 from encryptLogLine are returned as they are, and the owner string
  // stays unchanged.
  if (result != 0) return result;
  *owner += cipher;
  *owner += '\n';
  std::free(cipher);
  return 0;
}

// A null path is stored as empty, which trace reads as switched off.
void setTraceFile(const char* path) { traceState().traceFile = path != nullptr ? path : ""; }

void setTraceChannel(int channel, const char* path) {
  auto& channels = traceState().channels;
  // An existing channel is overwritten in place, so each number appears only once.
  for (auto& entry : channels) {
    if (entry.first == channel) {
      entry.second = path != nullptr ? path : "";
      return;
    }
  }
  channels.emplace_back(channel, path != nullptr ? path : "");
}

// Only the pointer is kept; passing null makes ownerLog return -99.
void setLogOwner(std::string* owner) { traceState().owner = owner; }
