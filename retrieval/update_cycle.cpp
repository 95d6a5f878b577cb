#include "shell/main_window.h"

// Placeholder until this part is built.
void TfMain::CheckFiles() {}
