#include "platform/files.h"
#include "platform/replacement_script.h"
#include "selfupdate/signature_check.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

void TfMain::UpdateProgram() {
  const std::string replacement = ProgramPath() + ".updated";
  const std::string signature = SignaturePath(replacement);

  // Whatever the server handed out is started by nobody until its publisher's signature checks.
  if (!ReplacementIsSigned(replacement, signature, Section(kAutoUpdateSection).PublicKey())) {
    AddLog(GetLocalMessage(msg::kUpdateRejected) + " " + Section(kAutoUpdateSection).SectionName());
    RemoveFile(replacement);
    RemoveFile(signature);
    runStatus.Note(RunResult::kSelfUpdateFailed);
    // Only a newer download can be trusted where this one was not.
    Section(kAutoUpdateSection).SetNeedLoad(false);
    return;
  }

  const std::string script = ReplacementScriptPath(ProgramPath());
  try {
    WriteReplacementScript(script, ProgramPath());
  } catch (...) {
    // Still the error box's to show; the status keeps that it was the update that failed.
    runStatus.Note(RunResult::kSelfUpdateFailed);
    throw;
  }
  Processes().StartHiddenScript(script);
  Section(kAutoUpdateSection).SetNeedLoad(false);
}
