#pragma once
// The file a save dialog's caller writes. Most callers add their file type's suffix to the name
// chosen when it lacks it ("Plain" is written as "Plain.hmi"), after the dialog has closed: a
// dialog that asked before replacing asked about the name it was given, not always the one
// written. Asked through here, the one question is about the file written.
#include <functional>

#include <QFileDialog>
#include <QString>

class QWidget;

namespace velquor {

struct LogicPrompts;

// Asks through `ask` (a save dialog that starts at the path it is given, `start` the first time,
// opened with the options it is given) for the file to write: the name chosen as it is when it
// ends with `suffix` (".hmi"), in any letter case unless `suffix_case` says otherwise (a project
// file's ".hmi" and the runtime start file's suffix are matched exactly), else with `suffix`
// appended. The dialog is told not to ask about replacing a file (the name it was given may not be
// the one written); when the file to write is there, this asks, in the box and words of the save
// dialog's own question (titled `title`, No its default); No returns to the dialog on the name
// chosen. Empty when cancelled.
QString ask_file_to_write(const LogicPrompts& prompts, QWidget* parent, const QString& title, const QString& start,
                          const QString& suffix,
                          const std::function<QString(const QString& start, QFileDialog::Options options)>& ask,
                          Qt::CaseSensitivity suffix_case = Qt::CaseInsensitive);

}  // namespace velquor
