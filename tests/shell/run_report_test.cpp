// The run report's JSON: any text of the program's becomes valid UTF-8 JSON that Python's own
// parser reads back; the file keeps its newest lines below its limit.

#include "shell/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "loading/exchange_log.h"
#include "platform/files.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Texts a section can hold: JSON's own signs and control characters with Windows-1251 bytes (on
// Linux not UTF-8) and a byte that code page leaves undefined; and the same with UTF-8 Cyrillic.
const std::string kSigns = "a \"quoted\" back\\slash\ttab\x01\x1f\x7f ";
const std::string kAnsi = kSigns + "\xcf\xf0\xe0\xe9\xf1 \x98";
const std::string kUtf8 = kSigns + "\xd0\x9f\xd1\x80\xd0\xb0\xd0\xb9\xd1\x81";

RunRecord Record(int number) {
  RunRecord r;
  r.version = "0.1";
  r.computer = "SHOP-12";
  r.start = "2026-12-25T05:00:00Z";
  r.end = UtcIsoNow();
  r.exitStatus = number;
  SectionRunRecord s;
  s.key = "Shop";
  s.sectionName = kAnsi;
  s.download = "failed";
  s.downloadReason = kUtf8;
  r.sections.push_back(s);
  return r;
}

TEST(RunReport, AnyTextBecomesValidJsonThatPythonReadsBack) {
  const std::string line = RunRecordJson(Record(7));
  EXPECT_TRUE(IsValidUtf8(line)) << line;
  EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20;
  })) << "no raw control character, no line end";
  EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");

  TempDir dir;
  const std::string path = dir.File("runs.jsonl");
  // Each line is some 370 bytes: a limit of 1 KiB keeps the newest two of ten.
  for (int run = 0; run < 10; ++run)
    ASSERT_TRUE(AppendRunReport(path, RunRecordJson(Record(run)), 1024));
  const std::string text = ReadFileBytes(path);
  EXPECT_LE(text.size(), 1024u);
  EXPECT_NE(text.find("\"exitStatus\":9"), std::string::npos) << "the newest line kept";
  EXPECT_EQ(text.find("\"exitStatus\":0,"), std::string::npos) << "the oldest lines dropped";
  EXPECT_FALSE(FileExists(path + ".tmp"));

  if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no Python here to read it back";
  const std::string check = dir.File("check.py");
  // On Linux the program's text is UTF-8: the Windows-1251 bytes read as Cyrillic there.
  WriteFileBytes(check,
                 "import json,sys\n"
                 "runs=[json.loads(l) for l in open(sys.argv[1],encoding='utf-8')]\n"
                 "s=runs[-1]['sections'][0]\n"
                 "signs='a \"quoted\" back\\\\slash\\ttab\\x01\\x1f\\x7f '\n"
                 "word='\\u041f\\u0440\\u0430\\u0439\\u0441'\n"
                 "ok=len(runs)==2 and runs[-1]['exitStatus']==9 and "
                 "s['sectionName']==signs+word+' \\ufffd' and s['downloadReason']==signs+word\n"
                 "print(repr(s)); sys.exit(0 if ok else 1)\n");
  EXPECT_EQ(std::system(("python3 \"" + check + "\" \"" + path + "\"").c_str()), 0) << text;
}

}  // namespace
