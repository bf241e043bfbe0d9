#pragma once
// Answers the modal boxes and file dialogs of the project commands, and writes project files.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "core/json_codec.h"
#include "core/name_characters.h"
#include "hmi/main_window/main_window_test_support.h"
#include "session/project/project_document.h"

namespace velquor::test {

struct SeenDialog {
    QString title, text, informative, directory;
    bool seen = false;
};

// Polls for the next visible widget of type T and hands it to `act` once. Lives until the
// answer is given or the object is destroyed (destroy it to stop waiting).
template <class T>
class NextDialog {
public:
    explicit NextDialog(std::function<void(T*)> act) : _act(std::move(act)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<T*>(top); d && d->isVisible()) {
                    _timer.stop();
                    _act(d);
                    return;
                }
            }
        });
        _timer.start();
    }
    bool answered() const { return !_timer.isActive(); }

private:
    std::function<void(T*)> _act;
    QTimer _timer;
};

// Presses the message box button with the given text, or the standard button.
inline std::unique_ptr<NextDialog<QMessageBox>> answer_box(QMessageBox::StandardButton button, SeenDialog* seen) {
    return std::make_unique<NextDialog<QMessageBox>>([=](QMessageBox* box) {
        *seen = {box->windowTitle(), box->text(), box->informativeText(), {}, true};
        if (QAbstractButton* b = box->button(button)) b->click();
        else box->reject();
    });
}

inline std::unique_ptr<NextDialog<QMessageBox>> answer_box_text(const QString& button_text, SeenDialog* seen) {
    return std::make_unique<NextDialog<QMessageBox>>([=](QMessageBox* box) {
        *seen = {box->windowTitle(), box->text(), box->informativeText(), {}, true};
        for (QAbstractButton* b : box->buttons())
            if (QString(b->text()).remove(QLatin1Char('&')) == button_text) return b->click();
        box->reject();
    });
}

// Chooses `path` in the next file dialog; an empty path cancels it.
inline std::unique_ptr<NextDialog<QFileDialog>> answer_file_dialog(const std::string& path, SeenDialog* seen) {
    return std::make_unique<NextDialog<QFileDialog>>([=](QFileDialog* dlg) {
        *seen = {dlg->windowTitle(), dlg->nameFilters().join(";;"), {}, dlg->directory().absolutePath(), true};
        if (path.empty()) return static_cast<QDialog*>(dlg)->done(QDialog::Rejected);
        // The dialog's folder model loads in the background and may drop a name chosen before it
        // is done: choose it again until the dialog hands back that path.
        const QString wanted = QString::fromStdString(path);
        // A path with a hidden character shows escaped in the file name field, which names the
        // true file once the dialog accepts it as a user's Open or Save does.
        if (hidden_character_in(path)) {
            dlg->selectFile(wanted);
            if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(wanted);
            if (auto* buttons = dlg->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) emit buttons->accepted();
            return;
        }
        QElapsedTimer waited;
        waited.start();
        do {
            dlg->selectFile(wanted);
            if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); edit && edit->text() != wanted)
                edit->setText(wanted);
            if (dlg->selectedFiles().value(0) == wanted) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (waited.elapsed() < 3000);
        static_cast<QDialog*>(dlg)->done(QDialog::Accepted);
    });
}

// A complete project document with `screens` screens; the first carries the canvas record.
inline Json project_doc(const Json& first_canvas = Json::object(), int screens = 1) {
    ProjectState s = blank_project_state(nullptr, Json::array());
    s.screens = Json::array();
    for (int i = 1; i <= screens; ++i)
        s.screens.push_back(Json{{"screen_id", i},
                                 {"name", "Screen " + std::to_string(i)},
                                 {"canvas", i == 1 ? first_canvas : Json::object()},
                                 {"master_id", nullptr}});
    return project_to_document(s);
}

}  // namespace velquor::test

namespace velquor::test {

// A project of the size a large plant reaches: `tags` tags, `screens` screens of `widgets`
// widget records each, `routines` ST routines.
inline ProjectState large_project(int tags = 10000, int screens = 200, int widgets = 50, int routines = 100) {
    ProjectState s = blank_project_state(nullptr, Json::array());
    for (int i = 0; i < tags; ++i)
        s.tags.push_back(Json{{"name", "Tag_" + std::to_string(i)},
                              {"data_type", i % 3 ? "REAL" : "BOOL"},
                              {"plc_address", "sim:sine:0:" + std::to_string(i % 100 + 1) + ":30"},
                              {"description", "Measurement \u00e9 " + std::to_string(i)},
                              {"initial_value", ""},
                              {"scale", 0.1 * i},
                              {"retentive", i % 2 == 0}});
    s.screens = Json::array();
    for (int sc = 1; sc <= screens; ++sc) {
        Json list = Json::array();
        for (int w = 0; w < widgets; ++w)
            list.push_back(Json{{"type", "NumericDisplay"},
                                {"x", 10 * w},
                                {"y", 20 * (w % 10)},
                                {"w", 100},
                                {"h", 40},
                                {"tag", "Tag_" + std::to_string((sc * widgets + w) % (tags ? tags : 1))},
                                {"decimals", 2},
                                {"label", "Value " + std::to_string(w)}});
        s.screens.push_back(Json{{"screen_id", sc},
                                 {"name", "Screen " + std::to_string(sc)},
                                 {"canvas", Json{{"widgets", std::move(list)}, {"connections", Json::array()}}},
                                 {"master_id", nullptr}});
    }
    for (int r = 0; r < routines; ++r)
        s.logic_routines.push_back(Json{{"routine_id", 10 + r},
                                        {"name", "R" + std::to_string(r)},
                                        {"is_main", false},
                                        {"enabled", true},
                                        {"source", "VAR\n  x : REAL;\nEND_VAR\n\nx := Tag_1 * 2.0;\nTag_2 := x > 10.0;\n"},
                                        {"var_bindings", Json::object()}});
    return s;
}

}  // namespace velquor::test
