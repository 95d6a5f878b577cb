#include "platform/files.h"
#include "platform/replacement_script.h"
#include "selfupdate/signature_check.h"
#include "shell/main_window.h"

namespace {
const char kAutoUpdate[] = "AutoUpdate";
}

void TfMain::UpdateProgram() {
  const std::string replacement = ProgramPath() + ".updated";
  const std::string signature = replacement + ".sig";

  // Whatever the server handed out is started by nobody until its publisher's signature checks.
  if (!ReplacementIsSigned(replacement, signature,
                           ConfigIni->ReadString(kAutoUpdate, "PublicKey", ""))) {
    AddLog(GetLocalMessage("UpdateRejected") + " " +
           ConfigIni->ReadString(kAutoUpdate, "SectionName", ""));
    RemoveFile(replacement);
    RemoveFile(signature);
    // Only a newer download can be trusted where this one was not.
    ConfigIni->WriteBool(kAutoUpdate, "NeedLoad", false);
    return;
  }

  const std::string script = ReplacementScriptPath(ProgramPath());
  WriteReplacementScript(script, ProgramPath(), CurrentProcessId());
  Processes().StartHiddenScript(script);
  ConfigIni->WriteBool(kAutoUpdate, "NeedLoad", false);
}
