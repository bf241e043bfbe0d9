/*
 * Rewrites message box texts in place through an event filter on the application object, so code
 * that builds a box calls nothing here. On a box's polish and show events the filter passes its
 * four strings through shown_text and writes back those that changed. The application object owns
 * the filter.
 */
#include "hmi/app/shown_texts.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>

#include "core/shown_text.h"
#include "hmi/qt_text.h"

namespace velquor {

QString shown_text(const QString& text) {
    const std::string s = to_std(text);
    const std::string shown = visible_text(s);
    return shown == s ? text : to_qstring(shown);
}

namespace {

class ShownTexts : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the box is first laid out and drawn; a box shown again is checked again.
        if (event->type() == QEvent::Show || event->type() == QEvent::Polish) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) escape(*box);
        }
        // False lets the event go on to its receiver; true would swallow it.
        return false;
    }

private:
    static void escape(QMessageBox& box) {
        const auto fix = [](const QString& text, const auto& set) {
            const QString shown = shown_text(text);
            // A box with nothing to escape gets no setter call.
            if (shown != text) set(shown);
        };
        fix(box.windowTitle(), [&](const QString& t) { box.setWindowTitle(t); });
        fix(box.text(), [&](const QString& t) { box.setText(t); });
        fix(box.informativeText(), [&](const QString& t) { box.setInformativeText(t); });
        fix(box.detailedText(), [&](const QString& t) { box.setDetailedText(t); });
    }
};

}  // namespace

void install_shown_texts() {
    static ShownTexts* shown = nullptr;
    // Before the application exists the pointer stays null, so a later call can still install.
    if (shown || !qApp) return;
    shown = new ShownTexts(qApp);
    qApp->installEventFilter(shown);
}

}  // namespace velquor
