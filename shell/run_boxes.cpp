/*
 * Puts logging and an optional timeout around another set of message boxes. Each box runs Before,
 * the wrapped box, then After on a copy of the caller's wait, so only answeredItself travels back
 * and a reused wait does not inherit this box's seconds or countdown.
 */
#include "shell/run_boxes.h"

#include "shell/main_window.h"
#include "shell/message_keys.h"

BoxWait RunBoxes::Before(const std::string& text, const BoxWait& given) {
  // One line in the log: the prompt's lines are parted by lone carriage returns.
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  main_.AddLog(line);

  BoxWait wait = given;
  wait.answeredItself = false;
  // Seconds given by the caller win. Otherwise a timeout needs both a configuration and
  // CloseWhenDone.
  if (wait.seconds <= 0 && main_.ConfigIni && main_.General().CloseWhenDone())
    wait.seconds = main_.General().BoxTimeout();
  if (wait.seconds > 0 && wait.countdown.empty())
    wait.countdown = main_.GetLocalMessage(msg::kBoxCountdown);
  return wait;
}

// safeButton serves only the log line, so it must match the answer the box gives when it times
// out.
void RunBoxes::After(const BoxWait& used, BoxWait& given, const char* safeButton) {
  given.answeredItself = used.answeredItself;
  if (used.answeredItself)
    main_.AddLog(main_.GetLocalMessage(msg::kBoxAnsweredItself) + " " + safeButton);
}

void RunBoxes::ShowError(const std::string& text, BoxWait& wait) {
  BoxWait used = Before(text, wait);
  shown_.ShowError(text, used);
  After(used, wait, "OK");
}

bool RunBoxes::AskRetry(const std::string& text, BoxWait& wait) {
  BoxWait used = Before(text, wait);
  const bool retry = shown_.AskRetry(text, used);
  After(used, wait, "Cancel");
  return retry;
}

bool RunBoxes::ConfirmWarning(const std::string& text, BoxWait& wait) {
  BoxWait used = Before(text, wait);
  const bool confirmed = shown_.ConfirmWarning(text, used);
  After(used, wait, "Cancel");
  return confirmed;
}
