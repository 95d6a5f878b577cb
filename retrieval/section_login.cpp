#include "shell/main_window.h"

// Placeholder until this part is built.
bool TfMain::Authorize() { return false; }
