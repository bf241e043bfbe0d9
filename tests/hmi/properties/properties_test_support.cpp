#include "hmi/properties/properties_test_support.h"

#include <cmath>

#include <QColorDialog>
#include <QListWidget>
#include <QPushButton>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor::test {

bool PistonWidget::perpendicular(double a) {
    const long long n = static_cast<long long>(py_round(a));
    const long long m = ((n % 360) + 360) % 360;
    return m == 90 || m == 270;
}

void PistonWidget::set_rotation(double angle) {
    const bool was = perpendicular(rotation);
    const bool now = perpendicular(angle);
    rotation = angle;
    if (was != now) {
        const double cx = x() + width() / 2.0;
        const double cy = y() + height() / 2.0;
        const int fs = font_size();
        const int nw = height(), nh = width();
        setGeometry(static_cast<int>(py_round(cx - nw / 2.0)), static_cast<int>(py_round(cy - nh / 2.0)), nw, nh);
        set_font_size(fs);
    }
    update();
}

void PanelTest::SetUp() {
    set_palette_catalogue_source([] {
        return PaletteCatalogue{{"Numeric Display", "NumericDisplay"}, {"Gauge", "Gauge"},
                                {"Label", "StaticLabel"},           {"Push Button", "PushButton"},
                                {"Grid View", "GridView"},          {"Motor / Pump", "MotorWidget"}};
    });
    canvas = std::make_unique<Canvas>();
    canvas->resize(1200, 800);
    canvas->show();  // resize handling (the font rescale) needs a shown surface
    panel = std::make_unique<PropertiesPanel>();
    panel->set_tag_source([this] { return tags; });
    panel->set_canvas(canvas.get());
    QObject::connect(canvas.get(), &Canvas::widget_selected, panel.get(), &PropertiesPanel::set_widget);
    QObject::connect(panel.get(), &PropertiesPanel::properties_changed, [this] { ++changes; });
    panel->show();
}

void PanelTest::TearDown() {
    panel.reset();
    canvas.reset();
    set_palette_catalogue_source({});
    settle();
}

void PanelTest::select(const std::vector<HMIWidget*>& widgets) {
    canvas->_set_selection(widgets);
    settle();
}

void PanelTest::settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

std::vector<QGroupBox*> PanelTest::groups() const {
    std::vector<QGroupBox*> out;
    for (QGroupBox* g : panel->findChildren<QGroupBox*>())
        if (g->isVisibleTo(panel.get())) out.push_back(g);
    return out;
}

QString PanelTest::shown_title(const QGroupBox* g) {
    QString t = g->title();
    return t.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

std::vector<std::string> PanelTest::titles() const {
    std::vector<std::string> out;
    for (QGroupBox* g : groups()) out.push_back(to_std(shown_title(g)));
    return out;
}

QGroupBox* PanelTest::group(const QString& title) const {
    for (QGroupBox* g : groups())
        if (shown_title(g) == title) return g;
    return nullptr;
}

QWidget* PanelTest::field(const QString& group_title, const QString& label) const {
    QGroupBox* g = group(group_title);
    if (!g) return nullptr;
    // The group's own form and the forms of the row containers inside it.
    std::vector<QFormLayout*> forms;
    for (QFormLayout* f : g->findChildren<QFormLayout*>()) forms.push_back(f);
    if (auto* own = qobject_cast<QFormLayout*>(g->layout())) forms.insert(forms.begin(), own);
    for (QFormLayout* f : forms) {
        for (int r = 0; r < f->rowCount(); ++r) {
            QLayoutItem* l = f->itemAt(r, QFormLayout::LabelRole);
            QLayoutItem* fi = f->itemAt(r, QFormLayout::FieldRole);
            auto* lw = l ? qobject_cast<QLabel*>(l->widget()) : nullptr;
            if (lw && lw->text() == label && fi) return fi->widget();
        }
    }
    return nullptr;
}

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> answer) {
    _timer.setInterval(10);
    QObject::connect(&_timer, &QTimer::timeout, [this, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        _timer.stop();
        answered = true;
        answer(modal);
    });
    _timer.start();
}

std::unique_ptr<ModalAnswer> answer_color(const QColor& color) {
    return std::make_unique<ModalAnswer>([color](QWidget* w) {
        auto* dlg = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        if (!color.isValid()) {
            dlg->reject();
            return;
        }
        dlg->setCurrentColor(color);
        dlg->accept();
    });
}

std::unique_ptr<ModalAnswer> answer_tag(const QString& name) {
    return std::make_unique<ModalAnswer>([name](QWidget* w) {
        auto* dlg = qobject_cast<TagBrowserDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        if (name.isEmpty()) {
            dlg->reject();
            return;
        }
        for (int i = 0; i < dlg->_list->count(); ++i)
            if (dlg->_list->item(i)->data(Qt::UserRole).toString() == name) dlg->_list->setCurrentRow(i);
        dlg->_select_btn->click();
    });
}

}  // namespace velquor::test
