/*
 * Collects what each section did and turns it into one entry of the run report. CurrentRecord
 * finds or creates the current section's entry; at the end WriteRunReport has FinishedRunRecord
 * rebuild the list from the configuration and appends the result.
 */
#include <algorithm>
#include <string>

#include "platform/computer_name.h"
#include "shell/command_line.h"
#include "shell/config_keys.h"
#include "shell/main_window.h"
#include "shell/message_keys.h"

namespace {

bool IsExchangeOrUpdate(const std::string& name) {
  return name != kGeneralSection && name != kReportSection;
}

}  // namespace

// The reference points into a vector. A call for another section may add an entry and move the
// rest, so fetch it anew instead of keeping it.
SectionRunRecord& TfMain::CurrentRecord() {
  for (SectionRunRecord& record : runRecord.sections)
    if (record.key == CurrentSection) return record;
  SectionRunRecord& record = runRecord.sections.emplace_back();
  record.key = CurrentSection;
  return record;
}

RunRecord TfMain::FinishedRunRecord() {
  RunRecord finished = runRecord;
  finished.version = kProgramVersion;
  finished.computer = ComputerName();
  finished.end = UtcIsoNow();
  finished.exitStatus = runStatus.ExitCode();
  // Rebuilt in the order of Sections, so a section without an entry still appears, with defaults
  // such as "not reached".
  finished.sections.clear();
  if (!ConfigIni) return finished;
  for (const std::string& name : Sections) {
    if (!IsExchangeOrUpdate(name)) continue;
    const auto kept = std::find_if(runRecord.sections.begin(), runRecord.sections.end(),
                                   [&](const SectionRunRecord& r) { return r.key == name; });
    SectionRunRecord record = kept != runRecord.sections.end() ? *kept : SectionRunRecord{};
    record.key = name;
    const SectionSettings section = Section(name);
    record.sectionName = section.SectionName();
    record.needLoadAfter = section.NeedLoad();
    finished.sections.push_back(record);
  }
  return finished;
}

void TfMain::WriteRunReport() {
  if (!ConfigIni) return;
  const std::string name = General().RunReport();
  if (name.empty()) return;
  const std::string path = InProgramFolder(ProgramFolder(), name);
  // A setting of 0 counts as 1 KiB, 1024 bytes. Widening before the multiplication keeps a large
  // setting from overflowing.
  const int64_t maxBytes = int64_t{std::max(General().RunReportMaxKiB(), 1)} * 1024;
  if (!AppendRunReport(path, RunRecordJson(FinishedRunRecord()), maxBytes))
    AddLog(GetLocalMessage(msg::kRunReportNotWritten) + " " + path);
}
