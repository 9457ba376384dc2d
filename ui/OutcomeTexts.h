// What the user reads of a load or a save: every outcome of the hosts document worded in
// Chinese, in one place.
#pragma once

#include "HostsDocument.h"

#include <QString>

namespace velmora::ui {

// A save cut short earlier (a crash, a power cut) was undone before this read or save.
QString restoredText(const QString& path);
// What a read, a save or the helper's finishing did about a save cut short earlier: the old
// content put back, or the file left to another program's change and both contents kept.
// Empty when there was none.
QString earlierSaveText(const files::FileOutcome& outcome, const QString& path);
// The question a load asks when a save with the administrator's rights was cut short.
QString interruptedSaveQuestion(const QString& path);
// Why the helper did not finish that save (anything but Done): the file stays unread.
QString finishFailureText(const files::FileOutcome& finished, const QString& path);
// Why the bytes are no text the file can hold: read (an odd UTF-16 file, one too large), or
// written (line, from 0, has a character the encoding cannot write).
QString formatErrorText(core::HostsFormatError::Kind kind, std::size_t line = 0);
// Why the file was not read whole, as the refused save quotes it.
QString notReadWholeReason(const document::LoadOutcome& load);
// The message for a save that did not end in Done; lastLoad: the document's last load.
QString saveFailureText(const document::SaveOutcome& saved, const document::LoadOutcome& lastLoad,
                        const QString& path);

} // namespace velmora::ui
