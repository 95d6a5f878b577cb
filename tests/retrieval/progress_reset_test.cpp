// A failed download takes the progress bar back to 0, wherever the transfer had brought it.

#include <gtest/gtest.h>

#include <vector>

#include "platform/datetime.h"
#include "tests/fakes/fakes.h"

namespace {

const char kLanguage[] =
    "[ua]\r\n"
    "Downloading=Downloading\r\n"
    "FTPReceived=Received\r\n"
    "FTPAllSize=total\r\n"
    "ErrorDownloading=Download failed\r\n";

const char kConfig[] =
    "[Shop]\r\nSectionName=Shop 1\r\nRemoteSystem=ftp.example\r\nSystemUser=shop\r\n"
    "SystemPassword=pa55word\r\nFromFile=/out/pkg.zip\r\n";

TEST(ProgressReset, FailedDownloadLeavesTheBarAtZero) {
  struct Case {
    const char* what;
    int64_t breakAfter;
    bool dropAfterRetrieve;
    int positionBeforeTheFailure;  // KiB shown by the last progress report
    bool needLoad;
  };
  const Case cases[] = {
      {"transfer breaks after 12 KiB of 20", 12 * 1024, false, 12, false},
      // The package is complete, but the date query after it finds no connection: whether the
      // server's package stayed the same cannot be told, so it is not used.
      {"connection lost after a complete transfer", -1, true, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMain fake(kConfig, kLanguage);
    fake.ftp.accounts["ftp.example"] = {"shop", "pa55word"};
    fake.ftp.files["/out/pkg.zip"] = {std::string(20 * 1024, 'p'),
                                      EncodeDateTime({2024, 3, 5, 1, 2, 3, 0})};
    fake.ftp.files["/out/pkg.zip"].breakAfter = c.breakAfter;
    fake.ftp.files["/out/pkg.zip"].dropAfterRetrieve = c.dropAfterRetrieve;
    TfMain& main = fake.Main();
    main.ConfigIni = std::make_unique<TIniFile>(fake.ConfigPath(), fake.forms);
    main.LanguageIni = std::make_unique<TIniFile>(fake.dir.File("language.ini"), fake.forms);
    main.LangSection = "ua";
    main.CurrentSection = "Shop";
    ASSERT_TRUE(main.Authorize());
    main.IsOnline = true;
    main.DownloadFile("/out/pkg.zip", fake.dir.File("pkg.zip"));

    // The bar had moved, so the 0 it ends at is the failure's doing, not the start's.
    const std::vector<int>& positions = fake.window.progress.positions;
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions[positions.size() - 2], c.positionBeforeTheFailure);
    EXPECT_EQ(positions.back(), 0);
    EXPECT_EQ(fake.window.progress.Position(), 0);
    EXPECT_EQ(fake.window.progress.Max(), 20);
    ASSERT_FALSE(fake.window.log.items.empty());
    EXPECT_EQ(fake.window.log.items.back().rfind("Download failed Shop 1: ", 0), 0u)
        << fake.window.log.items.back();
    EXPECT_EQ(fake.window.status.Text(), "Download failed");
    EXPECT_EQ(main.ConfigIni->ReadBool("Shop", "NeedLoad", false), c.needLoad);
    EXPECT_EQ(main.ConfigIni->ReadString("Shop", "LastDownLoaded", "none"), "none");
  }
}

}  // namespace
