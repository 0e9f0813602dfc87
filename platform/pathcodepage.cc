// Which code page paths are in, shared by every system's file layer.
#include "platform/file.h"

namespace platform {

namespace {

// Code page 932 until the run says the local text is UTF-8.
bool g_paths_cp932 = true;

}  // namespace

void setPathsInCodePage932(bool cp932) { g_paths_cp932 = cp932; }

bool pathsInCodePage932() { return g_paths_cp932; }

}  // namespace platform
