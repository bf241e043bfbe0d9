#include "hmi/app/file_to_write.h"

#include <QFileInfo>
#include <QMessageBox>

#include "core/name_characters.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

QString with_suffix(const QString& chosen, const QString& suffix, Qt::CaseSensitivity suffix_case) {
    return chosen.endsWith(suffix, suffix_case) ? chosen : chosen + suffix;
}

}  // namespace

QString ask_file_to_write(const LogicPrompts& prompts, QWidget* parent, const QString& title, const QString& start,
                          const QString& suffix,
                          const std::function<QString(const QString& start, QFileDialog::Options options)>& ask,
                          Qt::CaseSensitivity suffix_case) {
    QString from = start;
    while (true) {
        const QString chosen = ask(from, QFileDialog::DontConfirmOverwrite);
        if (chosen.isEmpty()) return {};
        const QString path = with_suffix(chosen, suffix, suffix_case);
        // Asked here whether or not the suffix was added: the dialog asks about nothing. A folder
        // of that name is not replaced (the write fails and says so).
        const QFileInfo file(path);
        if (!file.exists() || file.isDir()) return path;
        // The name as the dialog's lists show it (a hidden character escaped).
        const QString name = to_qstring(visible_name(to_std(file.fileName())));
        if (prompts.ask_yes_no_default_no(parent, QMessageBox::Warning, title,
                                          name + QStringLiteral(" already exists.\nDo you want to replace it?"), QString(),
                                          QString()))
            return path;
        from = chosen;
    }
}

}  // namespace velquor
