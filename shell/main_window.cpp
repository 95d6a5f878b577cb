/*
 * Connects the window to its dependencies and runs its events behind one error barrier. The
 * constructor binds the references and hooks the FTP client's callbacks, which the destructor
 * unhooks. Timer and mouse events go through Dispatch, which turns an escaping exception into a
 * noted status and an error box.
 */
#include "shell/main_window.h"

#include <exception>

#include "platform/close_request.h"
#include "platform/program_path.h"

TfMain::TfMain(const TfMainDeps& deps)
    : PingTimer(deps.window.Timer()),
      ProgressBar(deps.window.ProgressBar()),
      log(deps.window.Log()),
      StatusText(deps.window.StatusText()),
      IdFTP(deps.ftp),
      LastLoad(deps.window.LastLoad()),
      window_(deps.window),
      runBoxes_(*this, deps.boxes),
      dialer_(deps.dialer),
      icmp_(deps.icmp),
      processes_(deps.processes),
      forms_(deps.forms),
      programPath_(deps.programPath),
      programFolder_(FolderOf(deps.programPath)),
      args_(deps.args),
      retryDelaysMs_(deps.retryDelaysMs) {
  IdFTP.SetOnWork([this](int64_t workCount) { IdFTPWork(workCount); });
  IdFTP.SetOnAfterGet([this] { IdFTPAfterGet(); });
}

TfMain::~TfMain() {
  // The client outlives the window only in tests; never leave it calling into a dead window.
  IdFTP.SetOnWork(nullptr);
  IdFTP.SetOnAfterGet(nullptr);
}

// The cast keeps bytes above 127, as in UTF-8 text, from comparing as negative where char is
// signed. "Failed" gains a full stop; "Failed!" stays as it is, since '!' is 33 and '.' is 46.
std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

bool TfMain::Closing() { return Window().Terminated() || CloseRequested(); }

bool TfMain::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    runStatus.Note(RunResult::kCycleError);
    runBoxes_.ShowError(ErrorBoxText(e.what()));
  } catch (...) {
    runStatus.Note(RunResult::kCycleError);
    runBoxes_.ShowError(ErrorBoxText("Unknown error"));
  }
  return false;
}

void TfMain::OnTimer() {
  Dispatch([this] { PingTimerTimer(); });
}

void TfMain::OnLogMouseMove() {
  Dispatch([this] { logMouseMove(); });
}
