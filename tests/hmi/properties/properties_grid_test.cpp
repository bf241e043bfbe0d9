// The grid view section and its cell editor on real grid views on a real canvas: the picker, the
// grid's cell signals, row and column counts typed in, tag binding with its value range, type
// changes and Delete Cell.
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "core/records_equal.h"
#include "hmi/properties/properties_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/grid_view.h"
#include "hmi/widgets/tank_widget.h"

namespace velquor::test {

namespace {

void commit_grid_text(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Counts the forms put into the cell editor's container.
class FormCounter : public QObject {
public:
    int forms = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded) ++forms;
        return false;
    }
};

class GridTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        tags = Json::array({Json{{"name", "B1"}, {"data_type", "BOOL"}}, Json{{"name", "S1"}, {"data_type", "SINT"}},
                            Json{{"name", "I1"}, {"data_type", "INT"}}, Json{{"name", "D1"}, {"data_type", "DINT"}},
                            Json{{"name", "R1"}, {"data_type", "REAL"}}, Json{{"name", "L1"}, {"data_type", "LREAL"}},
                            Json{{"name", "T1"}, {"data_type", "STRING"}}});
    }
    QSpinBox* picker(int i) const {
        QGroupBox* g = group("Cell Editor");
        if (!g) return nullptr;
        std::vector<QSpinBox*> found;
        for (QSpinBox* s : g->findChildren<QSpinBox*>())
            if (s->maximumWidth() == 55) found.push_back(s);
        return i < static_cast<int>(found.size()) ? found[static_cast<std::size_t>(i)] : nullptr;
    }
    // The cell form currently shown (the one item of the container's layout).
    QWidget* page() const {
        QSpinBox* row = picker(0);
        if (!row) return nullptr;
        QWidget* container = nullptr;
        for (QWidget* c : group("Cell Editor")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->layout() && c->layout()->spacing() == 0) container = c;
        if (!container || container->layout()->count() == 0) return nullptr;
        return container->layout()->itemAt(0)->widget();
    }
    QWidget* cell_field(const QString& label) const {
        QWidget* p = page();
        if (!p) return nullptr;
        auto* form = qobject_cast<QFormLayout*>(p->layout());
        for (int i = 0; i < form->rowCount(); ++i) {
            auto* l = form->itemAt(i, QFormLayout::LabelRole);
            if (l && l->widget() && qobject_cast<QLabel*>(l->widget())->text() == label)
                return form->itemAt(i, QFormLayout::FieldRole)->widget();
        }
        return nullptr;
    }
    template <class T> T* cell_as(const QString& label) const {
        QWidget* f = cell_field(label);
        if (!f) return nullptr;
        if (auto* t = qobject_cast<T*>(f)) return t;
        return f->findChild<T*>();
    }
    QPushButton* cell_button(const QString& text) const {
        if (QWidget* p = page())
            for (QPushButton* b : p->findChildren<QPushButton*>())
                if (b->text() == text) return b;
        return nullptr;
    }
};

class GridSection : public GridTest {};
class GridCellEditor : public GridTest {};

}  // namespace

TEST_F(GridSection, NewGridPickerStartsAtTheFirstCellWithTheGridsRanges) {
    auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
    select({g});
    ASSERT_NE(picker(0), nullptr);
    EXPECT_EQ(picker(0)->maximum(), 1);
    EXPECT_EQ(picker(1)->maximum(), 2);
    EXPECT_EQ(picker(0)->value(), 0);
    EXPECT_EQ(picker(1)->value(), 0);
    ASSERT_NE(cell_as<QComboBox>("Type:"), nullptr);
    EXPECT_EQ(cell_as<QComboBox>("Type:")->currentText(), "Value");
    EXPECT_EQ(group("General"), nullptr);
    EXPECT_EQ(changes, 0);
}

TEST_F(GridSection, TypingFifteenOverFiveKeepsTheRowsAndTheirCells) {
    auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
    g->set_grid_rows(5);
    for (int r = 1; r < 4; ++r) g->cell(r, 0).label = "row " + std::to_string(r + 1);
    select({g});
    auto* rows = field_as<QSpinBox>("Grid Config", "Rows:");
    ASSERT_NE(rows, nullptr);
    rows->setFocus();
    rows->selectAll();
    QTest::keyClicks(rows, "15");
    QTest::keyClick(rows, Qt::Key_Return);
    EXPECT_EQ(g->grid_rows(), 15);
    for (int r = 1; r < 4; ++r) EXPECT_EQ(g->cell(r, 0).label, "row " + std::to_string(r + 1));
    EXPECT_EQ(picker(0)->maximum(), 14);
}

TEST_F(GridSection, LoweringRowsClampsThePickerAndOtherSelectedGridFollows) {
    auto* other = add(new ::velquor::GridView, QPoint(600, 100), QSize(300, 200));
    auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
    g->set_grid_rows(5);
    g->cell(2, 0).label = "kept";
    select({other, g});
    picker(0)->setValue(4);
    field_as<QSpinBox>("Grid Config", "Rows:")->setValue(3);
    EXPECT_EQ(picker(0)->maximum(), 2);
    EXPECT_EQ(picker(0)->value(), 2);
    EXPECT_EQ(other->grid_rows(), 3);
    EXPECT_EQ(other->cell(2, 0).label, "kept");
    commit_grid_text(field_as<QLineEdit>("Grid Config", "Title:"), "Pumps");
    EXPECT_EQ(other->widget_label, "Pumps");
}

TEST_F(GridSection, OnlyTheShownGridIsConnectedAndOneClickRebuildsOnce) {
    auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
    auto* tank = add(new ::velquor::TankWidget, QPoint(600, 100));
    select({g});
    select({tank});
    select({g});
    QWidget* container = page()->parentWidget();
    FormCounter counter;
    container->installEventFilter(&counter);
    emit g->cell_clicked(1, 1);
    EXPECT_EQ(counter.forms, 1);
    EXPECT_EQ(picker(0)->value(), 1);
    EXPECT_EQ(picker(1)->value(), 1);
    container->removeEventFilter(&counter);
}

TEST_F(GridSection, DoubleClickBindsATagOrEditsATextCellsLabel) {
    auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
    g->cell(1, 2).cell_type = "Text";
    g->cell(1, 2).label = "old";
    select({g});
    {
        auto pick = answer_tag("I1");
        emit g->cell_double_clicked(0, 1);
        EXPECT_TRUE(pick->answered);
    }
    EXPECT_EQ(g->cell(0, 1).tag_name, "I1");
    EXPECT_EQ(g->cell(0, 1).value_min, -32768.0);
    EXPECT_EQ(g->cell(0, 1).value_max, 32767.0);
    EXPECT_EQ(picker(0)->value(), 0);
    EXPECT_EQ(picker(1)->value(), 1);
    EXPECT_EQ(cell_as<QLineEdit>("Tag:")->text(), "I1");

    {
        auto cancel = answer_tag("");
        changes = 0;
        emit g->cell_double_clicked(1, 0);
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(picker(0)->value(), 1);

    {
        ModalAnswer empty([](QWidget* w) {
            auto* dlg = qobject_cast<QInputDialog*>(w);
            ASSERT_NE(dlg, nullptr);
            dlg->setTextValue(QString());
            dlg->accept();
        });
        emit g->cell_double_clicked(1, 2);
        EXPECT_TRUE(empty.answered);
    }
    EXPECT_EQ(g->cell(1, 2).label, "");
}

struct RangeCase {
    const char* tag;
    double lo, hi;
};

TEST_F(GridCellEditor, ValueCellTakesItsFirstTagsRangeOnce) {
    const std::vector<RangeCase> cases = {
        {"B1", 0, 1},           {"S1", -128, 127},
        {"I1", -32768, 32767},  {"D1", -2147483648.0, 2147483647.0},
        {"R1", -3.4028235e+38, 3.4028235e+38}, {"L1", -1.7976931348623157e+308, 1.7976931348623157e+308},
        {"T1", 0, 100},         {"Nope", 0, 100},
        {"", 0, 100},
    };
    for (const RangeCase& c : cases) {
        auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
        select({g});
        commit_grid_text(cell_as<QLineEdit>("Tag:"), QString::fromUtf8(c.tag));
        settle();
        EXPECT_EQ(g->cell(0, 0).value_min, c.lo) << c.tag;
        EXPECT_EQ(g->cell(0, 0).value_max, c.hi) << c.tag;
        EXPECT_EQ(cell_as<QDoubleSpinBox>("Max:")->value(), c.hi) << c.tag;
        // A later binding keeps the range.
        commit_grid_text(cell_as<QLineEdit>("Tag:"), "I1");
        settle();
        if (c.hi != 100) {
            EXPECT_EQ(g->cell(0, 0).value_max, c.hi) << c.tag;
        }
        select({});
        canvas->remove_widget(g);
        settle();
    }
}

TEST_F(GridCellEditor, TypeChangeRebuildsRowsAndKeepsHiddenFields) {
    auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
    g->cell(0, 0).unit = "bar";
    select({g});
    EXPECT_NE(cell_field("Unit:"), nullptr);
    cell_as<QComboBox>("Type:")->setCurrentText("Button");
    settle();
    EXPECT_EQ(g->cell(0, 0).cell_type, "Button");
    for (const char* gone : {"Access:", "Unit:", "Decimals:", "Min:", "Max:", "Color:"})
        EXPECT_EQ(cell_field(gone), nullptr) << gone;
    for (const char* shown : {"Write Mode:", "Color Tag:", "Color (On):", "Text Color:", "Color (Off):"})
        EXPECT_NE(cell_field(shown), nullptr) << shown;
    EXPECT_EQ(g->cell(0, 0).unit, "bar");

    cell_as<QComboBox>("Type:")->setCurrentText("Text");
    settle();
    EXPECT_NE(cell_field("Access:"), nullptr);
    EXPECT_NE(cell_field("Text Align:"), nullptr);
    EXPECT_EQ(cell_field("Write Mode:"), nullptr);
    EXPECT_EQ(cell_field("Unit:"), nullptr);

    // The deferred rebuild finds its form gone and does nothing.
    cell_as<QComboBox>("Type:")->setCurrentText("Bar");
    select({});
    settle();
    EXPECT_EQ(g->cell(0, 0).cell_type, "Bar");
}

TEST_F(GridCellEditor, AddColorNumbersEntriesAndDeleteCellResetsOnlyTheShownGrid) {
    auto* other = add(new ::velquor::GridView, QPoint(600, 100), QSize(300, 200));
    auto* g = add(new ::velquor::GridView, QPoint(100, 100), QSize(300, 200));
    select({other, g});
    cell_button("+ Add Color")->click();
    settle();
    cell_button("+ Add Color")->click();
    settle();
    ASSERT_EQ(g->cell(0, 0).color_map.size(), 2u);
    EXPECT_EQ(g->cell(0, 0).color_map[0]["value"], "0");
    EXPECT_EQ(g->cell(0, 0).color_map[1]["value"], "1");
    EXPECT_EQ(g->cell(0, 0).color_map[1]["color"], "#fff3b0");
    EXPECT_EQ(other->cell(0, 0).color_map.size(), 2u);

    cell_as<QDoubleSpinBox>("Min:")->setValue(5);
    EXPECT_EQ(other->cell(0, 0).value_min, 5.0);
    cell_as<QComboBox>("Type:")->setCurrentText("Button");
    settle();
    changes = 0;
    cell_button("Delete Cell")->click();
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(g->cell(0, 0) == GridCell{});
    EXPECT_EQ(other->cell(0, 0).cell_type, "Button");
    EXPECT_EQ(cell_as<QComboBox>("Type:")->currentText(), "Value");
    EXPECT_EQ(cell_as<QDoubleSpinBox>("Max:")->value(), 100.0);
}

}  // namespace velquor::test
