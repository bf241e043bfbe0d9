#pragma once
// What the widget-section tests share: committing a field as a user does, finding list rows and
// the control a row table names, and driving every row of a section with two widgets selected.
#include <functional>
#include <string>
#include <vector>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "core/records_equal.h"
#include "hmi/properties/properties_test_support.h"
#include "hmi/properties/section_kit.h"

namespace velquor::test {

inline void commit(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

inline QPushButton* button_in(QWidget* g, const QString& text) {
    if (!g) return nullptr;
    for (QPushButton* b : g->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The rows of a list group: the row widgets holding a remove button, in order.
inline std::vector<QWidget*> list_rows(QWidget* g) {
    std::vector<QWidget*> out;
    if (!g) return out;
    for (QPushButton* b : g->findChildren<QPushButton*>()) {
        if (b->text() != QString::fromUtf8("\u00d7") || !b->isVisibleTo(g)) continue;
        QWidget* row = b->parentWidget();
        // A curve or bar row is the frame around its top line.
        if (row->parentWidget() && row->parentWidget()->styleSheet().contains("#f0f4fc")) row = row->parentWidget();
        out.push_back(row);
    }
    return out;
}

inline QPushButton* remove_of(QWidget* row) {
    for (QPushButton* b : row->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("\u00d7")) return b;
    return nullptr;
}

// The record without what moves with the canvas.
inline Json settings_of(const HMIWidget* w) {
    Json d = w->to_dict();
    for (const char* k : {"x", "y", "w", "h", "widget_id"}) d.erase(k);
    return d;
}

class SectionTest : public PanelTest {
protected:
    // The control a row of the section table names.
    QWidget* control_of(const SectionRow& r) {
        QGroupBox* g = group(QString::fromUtf8(r.group));
        if (!g) return nullptr;
        const QString text = r.control ? QString::fromUtf8(r.control) : QString();
        QWidget* scope = g;
        if (*r.label) {
            scope = field(QString::fromUtf8(r.group), QString::fromUtf8(r.label));
            if (!scope) return nullptr;
            if (text.isEmpty()) {
                for (QWidget* c : std::initializer_list<QWidget*>{scope}) {
                    if (qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QComboBox*>(c) ||
                        qobject_cast<QLineEdit*>(c) || qobject_cast<QAbstractButton*>(c))
                        return c;
                }
                if (auto* s = scope->findChild<QAbstractSpinBox*>()) return s;
                if (auto* e = scope->findChild<QLineEdit*>()) return e;
                return scope;
            }
        }
        for (QAbstractButton* b : scope->findChildren<QAbstractButton*>())
            if (b->text() == text) return b;
        // A caption followed by its colour swatch.
        for (QLabel* l : scope->findChildren<QLabel*>())
            if (l->text() == text) return l->parentWidget()->findChild<QPushButton*>();
        return nullptr;
    }

    // Changes the control once, as a user would.
    void drive(QWidget* c) {
        if (auto* d = qobject_cast<QDoubleSpinBox*>(c)) {
            d->setValue(d->value() + 3 <= d->maximum() ? d->value() + 3 : d->value() - 3);
        } else if (auto* s = qobject_cast<QSpinBox*>(c)) {
            s->setValue(s->value() + 50 <= s->maximum() ? s->value() + 50 : s->minimum());
        } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
            cb->setCurrentIndex((cb->currentIndex() + 1) % cb->count());
        } else if (auto* e = qobject_cast<QLineEdit*>(c)) {
            commit(e, "edited");
        } else if (auto* box = qobject_cast<QCheckBox*>(c)) {
            box->toggle();
        } else if (auto* b = qobject_cast<QPushButton*>(c)) {
            if (b->text().isEmpty()) {
                auto pick = answer_color(QColor("#123456"));
                b->click();
            } else {
                b->click();
            }
        }
        settle();
    }

    // Every row of the class's table driven with two widgets of the class selected: a row set in
    // the edit reaches the other widget, the others stay on the shown one.
    void check_propagation(const std::string& class_name, const std::function<HMIWidget*()>& make) {
        const auto& table = section_rows(class_name);
        ASSERT_FALSE(table.empty()) << class_name;
        for (const SectionRow& r : table) {
            if (std::string(r.control ? r.control : "") == "(group)") continue;
            HMIWidget* other = add(make(), QPoint(500, 100));
            HMIWidget* shown = add(make());
            select({other, shown});
            const Json other_before = settings_of(other);
            const Json shown_before = settings_of(shown);
            changes = 0;
            QWidget* c = control_of(r);
            ASSERT_NE(c, nullptr) << class_name << ": " << r.group << " / " << r.label << " / "
                                  << (r.control ? r.control : "");
            drive(c);
            const std::string where = class_name + ": " + r.group + " / " + r.label + " / " + (r.control ? r.control : "");
            if (r.form == EditForm::Direct) {
                EXPECT_EQ(changes, 0) << where;
                EXPECT_TRUE(records_equal(settings_of(other), other_before)) << where;
            } else {
                EXPECT_EQ(changes, 1) << where;
                EXPECT_FALSE(records_equal(settings_of(shown), shown_before)) << where;
                EXPECT_EQ(records_equal(settings_of(other), other_before), r.form == EditForm::SetThenApply) << where;
            }
            select({});
            canvas->remove_widget(other);
            canvas->remove_widget(shown);
            settle();
        }
    }
};

}  // namespace velquor::test
