#pragma once
// Helpers of the connection dialog tests: scripted file choices and warning boxes, readers
// installed for one test, and the requests the dialog sends.
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "hmi/connections/comms_dialog.h"
#include "session/project/comms_dialog_readers.h"
#include "hmi/qt_text.h"

namespace velquor::test {

inline const std::filesystem::path COMMS_SAMPLES =
    std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/hmi/connections/samples";

struct Warning {
    std::string title, text;
};

// Answers the dialog's file choices in order (cancel when none is left) and records its warnings
// and the file dialogs it opened.
struct ScriptedCommsPrompts {
    std::deque<QString> files;
    std::vector<Warning> warnings;
    std::vector<std::pair<std::string, std::string>> file_dialogs;  // (title, filter)

    void attach(CommsDialog& d) {
        d.prompts.open_file = [this](QWidget*, const QString& title, const QString& filter) {
            file_dialogs.emplace_back(to_std(title), to_std(filter));
            if (files.empty()) return QString();
            QString f = files.front();
            files.pop_front();
            return f;
        };
        d.prompts.warning = [this](QWidget*, const QString& title, const QString& text) {
            warnings.push_back({to_std(title), to_std(text)});
        };
    }
};

// Installs readers for the lifetime of one test and removes them afterwards.
class ScopedReaders {
public:
    explicit ScopedReaders(MainTagFileReaders readers) { set_main_tag_file_readers(std::move(readers)); }
    ~ScopedReaders() { set_main_tag_file_readers({}); }
    ScopedReaders(const ScopedReaders&) = delete;
    ScopedReaders& operator=(const ScopedReaders&) = delete;
};

struct Request {
    std::string driver_type;
    Json kwargs;
};

// Every request the dialog emits, with whether the dialog was still open while it was handled.
struct RequestRecorder {
    std::vector<Request> requests;
    std::vector<bool> open_while_handled;

    explicit RequestRecorder(CommsDialog& d) {
        QObject::connect(&d, &CommsDialog::connect_requested, [this, &d](const QString& type, const Json& kwargs) {
            requests.push_back({to_std(type), kwargs});
            open_while_handled.push_back(d.result() == 0);
        });
    }
};

inline std::vector<std::string> rows(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(to_std(list->item(i)->text()));
    return out;
}

inline std::vector<std::string> tooltips(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(to_std(list->item(i)->toolTip()));
    return out;
}

inline std::vector<std::string> names(const Json& tags) {
    std::vector<std::string> out;
    for (const Json& t : tags) out.push_back(t.value("name", std::string("?")));
    return out;
}

// The count label's text and whether it shows success, failure or the neutral state.
inline std::pair<std::string, std::string> count_of(const QLabel* label) {
    const QString s = label->styleSheet();
    const char* state = s == CommsDialog::STYLE_SUCCESS   ? "success"
                        : s == CommsDialog::STYLE_FAILURE ? "failure"
                        : s == CommsDialog::STYLE_NEUTRAL ? "neutral"
                                                          : "other";
    return {to_std(label->text()), state};
}

}  // namespace velquor::test
