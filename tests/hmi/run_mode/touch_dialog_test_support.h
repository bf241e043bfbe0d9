#pragma once
// Helpers of the touch dialog tests: driving a dialog that a static entry runs modally, and
// tables of expected values that python3 computes.
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "hmi/run_mode/touch_entry_dialogs.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/touch_input_seam.h"

namespace velquor::test {

// Runs `script` on the modal dialog of type T once the code under test has opened it, then
// rejects the dialog if the script left it open (a test never hangs on a forgotten dialog).
template <class T> void when_modal(std::function<void(T&)> script, int tries = 200) {
    QTimer::singleShot(0, [script = std::move(script), tries]() mutable {
        auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg) {
            if (tries > 0) {
                QTimer::singleShot(10, [script = std::move(script), tries] { when_modal<T>(script, tries - 1); });
                return;
            }
            ADD_FAILURE() << "the expected modal dialog did not open";
            if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) other->reject();
            return;
        }
        script(*dlg);
        if (dlg->isVisible()) dlg->reject();
    });
}

// What a python3 program prints as JSON for `input` (given as JSON on its standard input).
inline Json touch_python_json(const char* program, const Json& input) {
    QProcess p;
    p.start(QStringLiteral(VELQUOR_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(program)});
    const std::string in = json_dumps(input);
    p.write(in.data(), static_cast<qint64>(in.size()));
    p.closeWriteChannel();
    p.waitForFinished(60000);
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitCode() != 0 || out.isEmpty()) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return Json();
    }
    return json_loads(std::string(out.constData(), static_cast<std::size_t>(out.size())));
}

// The studio's touch dialogs serve the widgets' entries while this lives.
struct InstalledTouchDialogs {
    InstalledTouchDialogs() { install_touch_entry_dialogs(); }
    ~InstalledTouchDialogs() {
        set_touch_entry_provider(nullptr);
        touch_input().datetime_picker = nullptr;
    }
};

// A shown screen in Run mode holding the widgets of `widgets_json` (a screen's "widgets" list).
inline void show_run_mode_screen(Canvas& canvas, const char* widgets_json) {
    canvas.resize(400, 300);
    canvas.load_dict(Json{{"widgets", Json::parse(widgets_json)}});
    canvas.show();
    canvas.set_edit_mode(false);
}

}  // namespace velquor::test
