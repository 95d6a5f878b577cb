// The shipped language.ini: in every language it has, the words for a download from the server
// and for the load into 1C are not the same word, so that "Downloading: Prices" and "Loading
// data into 1C..." cannot be read alike.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/profile_file.h"
#include "platform/regional.h"

#ifndef EA_SHIPPED_LANGUAGE_INI
#error "EA_SHIPPED_LANGUAGE_INI must name data/language.ini"
#endif

namespace {

// The words of a text: runs of anything but ASCII blanks and punctuation, ASCII letters in
// lower case (a word of another script keeps its bytes).
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  for (char c : text + " ") {
    const bool separator = c == ' ' || c == ':' || c == '.' || c == ',' || c == ';' || c == '?' ||
                           c == '"' || c == '(' || c == ')';
    if (!separator) {
      word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    if (!word.empty()) words.insert(word);
    word.clear();
  }
  return words;
}

std::string FirstWord(const std::string& text) {
  const size_t end = text.find_first_of(" :.,");
  return *Words(text.substr(0, end)).begin();
}

TEST(ShippedCatalog, DownloadAndLoadAreDifferentWordsInEveryLanguage) {
  TIniFile catalog(EA_SHIPPED_LANGUAGE_INI, RegionalForms{});
  const std::vector<std::string> languages = catalog.ReadSections();
  ASSERT_FALSE(languages.empty());
  const std::vector<std::string> downloadKeys = {"Downloading", "ErrorDownloading",
                                                 "DownloadNotRecorded"};
  const std::vector<std::string> loadKeys = {"StartLoading", "EndLoading", "SuccessLoading",
                                             "UQLoadDataIn1C"};
  for (const std::string& language : languages) {
    SCOPED_TRACE(language);
    const std::string download = catalog.ReadString(language, "Downloading", "");
    const std::string load = catalog.ReadString(language, "StartLoading", "");
    ASSERT_FALSE(download.empty());
    ASSERT_FALSE(load.empty());
    for (const std::string& key : loadKeys)
      EXPECT_EQ(Words(catalog.ReadString(language, key, "")).count(FirstWord(download)), 0u)
          << key << " uses the download's word " << FirstWord(download);
    for (const std::string& key : downloadKeys)
      EXPECT_EQ(Words(catalog.ReadString(language, key, "")).count(FirstWord(load)), 0u)
          << key << " uses the load's word " << FirstWord(load);
  }
}

}  // namespace
