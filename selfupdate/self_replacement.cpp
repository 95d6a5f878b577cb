#include "platform/files.h"
#include "platform/replacement_script.h"
#include "selfupdate/packaged_install.h"
#include "selfupdate/signature_check.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

bool TfMain::UpdatesComeWithThePackage() {
  // The package manager owns the executable of a packaged install: a self-update would make
  // it report a changed file, and its next upgrade or reinstall would put the packaged version
  // back over the newer one without a word. So the program never replaces itself there.
  if (!FileExists(ProgramFolder() + kPackagedInstallMarker)) return false;
  if (!packagedInstallLogged) {
    AddLog(GetLocalMessage(msg::kUpdatesByPackage));
    packagedInstallLogged = true;
  }
  return true;
}

void TfMain::UpdateProgram() {
  if (UpdatesComeWithThePackage()) return;
  const std::string replacement = ProgramPath() + ".updated";
  const std::string signature = SignaturePath(replacement);

  // Whatever the server handed out is started by nobody until its publisher's signature checks.
  if (!ReplacementIsSigned(replacement, signature, Section(kAutoUpdateSection).PublicKey())) {
    // The file checked is named: a ToFile that put the release elsewhere shows here.
    AddLog(GetLocalMessage(msg::kUpdateRejected) + " " + Section(kAutoUpdateSection).SectionName() +
           "  " + replacement);
    RemoveFile(replacement);
    RemoveFile(signature);
    runStatus.Note(RunResult::kSelfUpdateFailed);
    // Only a newer download can be trusted where this one was not.
    Section(kAutoUpdateSection).SetNeedLoad(false);
    return;
  }

  const std::string script = ReplacementScriptPath(ProgramPath());
  // A script that cannot be written is the error box's to show: the run then ends as a cycle
  // that an error box ended, which outranks a failed update in the exit status.
  WriteReplacementScript(script, ProgramPath());
  Processes().StartHiddenScript(script);
  Section(kAutoUpdateSection).SetNeedLoad(false);
}
