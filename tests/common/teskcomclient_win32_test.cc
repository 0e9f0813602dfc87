// A file another program holds without sharing (an editor, a backup, a second run) is a
// Windows sharing violation: the user is told to end that program, not that access is denied.
// Within one process two handles conflict the same way, so the test holds the file itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "base/nufileio.h"
#include "base/nuioobj.h"
#include "base/textutil.h"
#include "client_fixture.h"
#include "common/tesk_codes.h"
#include "common/teskcomclient.h"
#include "platform/fileproblem.h"
#include "support/scratch_dir.h"

namespace {

using testpeer::ScratchDir;

TEST(TeskComClientWin32Test, SettingsFileHeldByAnotherProgramIsReportedInUse) {
  ScratchDir dir;
  const std::string path = dir.write("tesk.conf", "url=http://127.0.0.1/\n");
  std::unique_ptr<void, decltype(&CloseHandle)> held(
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr),
      &CloseHandle);
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);

  NUioObjList store;
  ASSERT_EQ(0, store.setName(path.c_str(), nullptr));
  EXPECT_NE(0, NUFileIO().readStore(store));
  EXPECT_EQ(platform::FileProblem::kInUse, platform::lastFileProblem(path.c_str()));

  // The message as the shipped catalogue words it.
  TestClient client;
  client.loadCatalogue();
  client.m_conf = path;
  EXPECT_EQ(kOptionError, client.loadSettings());
  EXPECT_EQ("ファイル「" + localToUtf8(path) +
                "」を読み書きできません。ほかのプログラムがファイルを使用しています。"
                "そのプログラムを終了してください。パスが正しいか、ファイルが存在するか、"
                "アクセス権があるかを確認してください。",
            client.m_message);
}

}  // namespace
