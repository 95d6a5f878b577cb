#include "shell/main_window.h"

// Placeholder until this part is built.
void TfMain::DownloadFile(const std::string&, const std::string&) {}
void TfMain::IdFTPWork(int64_t) {}
void TfMain::IdFTPAfterGet() {}
