#include "shell/main_window.h"

// Placeholder until this part is built.
void TfMain::AddLog(const std::string& text) {
  log.AddItem(text);
  log.ScrollLineDown();
}
void TfMain::logMouseMove() {}
