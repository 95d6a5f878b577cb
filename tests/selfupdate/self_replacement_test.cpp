// UpdateProgram: a replacement is handed to the script only with a valid publisher signature.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/replacement_script.h"
#include "selfupdate/signature_check.h"
#include "tests/fakes/fakes.h"
#include "tests/selfupdate/test_signing.h"

namespace {

// ExpectRejected compares the whole log line, so a change to this text must be made there too.
const char kLanguage[] = "[en]\r\nUpdateRejected=Update rejected:\r\n";

std::string Hex(const std::string& hex) {
  std::string bytes;
  // Takes two digits per byte, so "3d40" gives 0x3d and 0x40. A single digit left at the end is
  // ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Runs UpdateProgram against a fake program in three steps: bind a configuration, put files beside
// the executable's path, then look at the scripts started, the log, the files and NeedLoad.
class UpdateProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { Bind(""); }

  // The configuration with [AutoUpdate] pending, plus the given PublicKey line (if any).
  void Bind(const std::string& publicKeyLine) {
    // Each call writes NeedLoad=1 again and then makes new TIniFile objects, so a test can bind
    // repeatedly and start with the update pending each time. [AutoUpdate] must stay the last
    // section, because the key line is appended to it.
    WriteFileBytes(
        fake.ConfigPath(),
        "[General]\r\nLanguage=en\r\n[AutoUpdate]\r\nSectionName=Agent\r\nNeedLoad=1\r\n" +
            publicKeyLine);
    fake.Main().ConfigIni = std::make_unique<TIniFile>(fake.ConfigPath(), fake.forms);
    fake.Main().LanguageIni = std::make_unique<TIniFile>(fake.dir.File("language.ini"), fake.forms);
    fake.Main().LangSection = "en";
  }
  void TrustKey(const TestSigningKey& k) { Bind("PublicKey=" + k.PublicKeyBase64() + "\r\n"); }

  std::string Exe() { return fake.Main().ProgramPath(); }
  std::string Replacement() { return Exe() + ".updated"; }
  std::string Signature() { return Replacement() + ".sig"; }
  std::string Script() { return ReplacementScriptPath(Exe()); }
  // The default is true, so a missing entry counts as still pending and the tests see false only
  // when the flag was really switched off.
  bool NeedLoad() { return fake.Main().ConfigIni->ReadBool("AutoUpdate", "NeedLoad", true); }

  // Leaves a matching pair; the rejection cases then spoil one half of it or the key.
  void PublishSigned(const std::string& content) {
    WriteFileBytes(Replacement(), content);
    WriteFileBytes(Signature(), key.SignRelease(content));
  }

  void ExpectRejected() {
    EXPECT_TRUE(fake.processes.scripts.empty());
    // A rejection must leave no script on disk either, not merely start none.
    EXPECT_FALSE(FileExists(Script()));
    // The file the check failed on is named.
    EXPECT_EQ(fake.window.log.items,
              std::vector<std::string>{"Update rejected: Agent  " + Replacement()});
    EXPECT_FALSE(FileExists(Replacement()));
    EXPECT_FALSE(FileExists(Signature()));
    EXPECT_FALSE(NeedLoad());
  }

  FakeMain fake{"", kLanguage};
  TestSigningKey key;
};

TEST_F(UpdateProgramTest, SignedReplacementStartsTheScriptAndKeepsTheFiles) {
  TrustKey(key);
  WriteFileBytes(Exe(), "old program");
  PublishSigned("new program\x01\x02");
  // A leftover script shows that the file is written anew, neither reused nor appended to.
  WriteFileBytes(Script(), "an older script that must be replaced");

  fake.Main().UpdateProgram();

  EXPECT_EQ(fake.processes.scripts, std::vector<std::string>{Script()});
  const std::string script = ReadFileBytes(Script());
  EXPECT_EQ(script.find("older script"), std::string::npos);
  EXPECT_FALSE(script.empty());
  EXPECT_TRUE(fake.window.log.items.empty());
  EXPECT_EQ(ReadFileBytes(Replacement()), "new program\x01\x02");
  EXPECT_EQ(ReadFileBytes(Exe()), "old program");  // the script, not started here, replaces it
  EXPECT_FALSE(NeedLoad());
}

TEST_F(UpdateProgramTest, ExecutableOfSeveralMegabytesIsAccepted) {
  TrustKey(key);
  // The size is 5242887 bytes, so reading in blocks of a power of two ends on a partial block. The
  // i / 4093 term shifts a pattern that would otherwise repeat every 256 bytes, so that swapped or
  // repeated blocks would alter the content.
  std::string release(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 131 + i / 4093);
  PublishSigned(release);

  fake.Main().UpdateProgram();

  EXPECT_EQ(fake.processes.scripts, std::vector<std::string>{Script()});
  EXPECT_TRUE(fake.window.log.items.empty());
}

TEST_F(UpdateProgramTest, AnyFailedCheckRejectsTheReplacement) {
  TestSigningKey otherKey;
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Every arrange binds the configuration and writes its files afresh, because the rejection
  // before it cleared NeedLoad and deleted both files. A new case must do the same.
  const std::vector<Case> cases = {
      {"tampered file",
       [&] {
         TrustKey(key);
         PublishSigned("new program");
         // Only the file changes; the signature still belongs to the earlier content.
         WriteFileBytes(Replacement(), "new program, altered");
       }},
      {"signed by another key",
       [&] {
         TrustKey(key);
         WriteFileBytes(Replacement(), "new program");
         WriteFileBytes(Signature(), otherKey.SignRelease("new program"));
       }},
      {"signature of the file itself instead of its digest",
       [&] {
         TrustKey(key);
         WriteFileBytes(Replacement(), "new program");
         WriteFileBytes(Signature(), key.Sign("new program"));
       }},
      {"signature of the wrong length",
       [&] {
         TrustKey(key);
         PublishSigned("new program");
         WriteFileBytes(Signature(), key.SignRelease("new program") + "x");
       }},
      {"missing signature",
       [&] {
         TrustKey(key);
         PublishSigned("new program");
         RemoveFile(Signature());
       }},
      {"no public key configured",
       [&] {
         Bind("");
         PublishSigned("new program");
       }},
      {"empty public key",
       [&] {
         Bind("PublicKey=\r\n");
         PublishSigned("new program");
       }},
      {"public key not base64",
       [&] {
         // 43 characters and one "=" make 44, the base64 length of a 32-byte key, so only the
         // alphabet is wrong.
         Bind("PublicKey=" + std::string(43, '*') + "=\r\n");
         PublishSigned("new program");
       }},
      {"public key of the wrong length",
       [&] {
         // Dropping the first byte leaves 31 of the 32 bytes of an Ed25519 key, in valid base64,
         // so only the length check can refuse it.
         Bind("PublicKey=" + EncodeBase64(key.PublicKey().substr(1)) + "\r\n");
         PublishSigned("new program");
       }},
      {"missing replacement",
       [&] {
         TrustKey(key);
         PublishSigned("new program");
         // The signature is left alone on purpose: ExpectRejected also wants it removed when there
         // is no replacement.
         RemoveFile(Replacement());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bind does not touch the log, and ExpectRejected expects exactly one line in it.
    fake.window.log.items.clear();
    c.arrange();
    fake.Main().UpdateProgram();
    ExpectRejected();
  }
}

TEST_F(UpdateProgramTest, ScriptThatCannotBeWrittenRaisesAndKeepsNeedLoad) {
  TrustKey(key);
  PublishSigned("new program");
  std::filesystem::create_directory(Script());  // no file can be created under this name

  // The signature is valid, so the error comes from writing the script. It must reach the caller
  // rather than be logged as a rejection, which would delete the replacement.
  EXPECT_THROW(fake.Main().UpdateProgram(), std::runtime_error);

  EXPECT_TRUE(fake.processes.scripts.empty());
  EXPECT_TRUE(NeedLoad());  // tried again on the next run
  EXPECT_TRUE(FileExists(Replacement()));
}

TEST(SignatureCheck, KnownAnswerFromRfc8032) {
  // Test 2 of RFC 8032, section 7.1: the one-byte message 0x72.
  const std::string key = Hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string signature =
      Hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
          "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(VerifyEd25519("\x72", signature, key));
  EXPECT_FALSE(VerifyEd25519("\x73", signature, key));
  std::string flipped = signature;
  // Byte 40 lies in the second half of the 64-byte signature, the scalar S; one changed bit there
  // must be enough to fail.
  flipped[40] ^= 0x01;
  EXPECT_FALSE(VerifyEd25519("\x72", flipped, key));
  // One byte short each, 63 of 64 and 31 of 32: a wrong length must give false.
  EXPECT_FALSE(VerifyEd25519("\x72", signature.substr(0, 63), key));
  EXPECT_FALSE(VerifyEd25519("\x72", signature, key.substr(0, 31)));
}

TEST(SignatureCheck, Base64Forms) {
  struct Case {
    const char* text;
    bool valid;
    const char* bytes;
  };
  // The first row is the public key of the RFC 8032 test above. "TQ==" and "TR==" both carry the
  // bits of "M", but R leaves 0001 in the four unused bits where Q leaves 0000, so only "TQ==" is
  // accepted.
  const Case cases[] = {
      {"PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=", true,
       "\x3d\x40\x17\xc3\xe8\x43\x89\x5a\x92\xb7\x0a\xa7\x4d\x1b\x7e\xbc"
       "\x9c\x98\x2c\xcf\x2e\xc4\x96\x8c\xc0\xcd\x55\xf1\x2a\xf4\x66\x0c"},
      {"  TWFu \r\n", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"", false, ""},
      {"TWF", false, ""},    // not a whole group
      {"TW=u", false, ""},   // padding inside
      {"TQ=", false, ""},    // short padding
      {"TR==", false, ""},   // non-zero bits after the last byte
      {"TW-u", false, ""},   // URL-safe alphabet is not this one
      {"TW Fu", false, ""},  // blank inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The preset value makes a call that returns true without storing anything fail the comparison
    // below.
    std::string bytes = "unchanged";
    EXPECT_EQ(DecodeConfiguredBase64(c.text, bytes), c.valid);
    if (c.valid) {
      // c.bytes is compared as a C string, which ends at the first zero byte, so a row whose
      // decoded bytes contain a zero would need an explicit length.
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

}  // namespace
