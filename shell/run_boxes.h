#pragma once
// The boxes of a run as the core shows them. Each box's text goes to the log (and LogFile)
// before it is shown, so the file tells the whole story, attended or not; and with
// [General] CloseWhenDone each answers itself after [General] BoxTimeout seconds, as a close
// request would answer it, because nobody may be there to answer it.

#include <string>

#include "platform/message_box.h"

class TfMain;

class RunBoxes : public IMessageBoxes {
 public:
  RunBoxes(TfMain& main, IMessageBoxes& shown) : main_(main), shown_(shown) {}

  using IMessageBoxes::AskRetry;
  using IMessageBoxes::ConfirmWarning;
  using IMessageBoxes::ShowError;
  // A wait with seconds of its own is kept; otherwise the run's configuration sets it.
  void ShowError(const std::string& text, BoxWait& wait) override;
  bool AskRetry(const std::string& text, BoxWait& wait) override;
  bool ConfirmWarning(const std::string& text, BoxWait& wait) override;

 private:
  // Logs the text and settles the wait; After logs a box that answered itself.
  BoxWait Before(const std::string& text, const BoxWait& given);
  void After(const BoxWait& used, BoxWait& given, const char* safeButton);

  TfMain& main_;
  IMessageBoxes& shown_;
};
