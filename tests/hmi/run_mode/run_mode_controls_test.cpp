// Run mode as an operator meets it: F5 both ways although Run mode hides the toolbar, the
// diagnosis buttons disabled (and looking it) until their windows exist, and the power button's
// glyph drawn by an installed font.
#include <QAction>
#include <QGlyphRun>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QToolBar>
#include <gtest/gtest.h>

#include "hmi/run_mode/run_mode_test_support.h"

namespace velquor::test {
namespace {

struct RunControls : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
        w->show();
    }
    void activate() {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
};

int white_pixels(QWidget* widget) {
    const QImage img = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (QColor(img.pixel(x, y)).lightness() > 235) ++n;
    return n;
}

TEST_F(RunControls, F5EntersRunModeAndLeavesItAgain) {
    activate();
    QTest::keyClick(w.get(), Qt::Key_F5);
    ASSERT_TRUE(w->_shell.act_edit->isChecked());
    EXPECT_EQ(w->_shell.lbl_mode->text(), "RUN MODE");
    EXPECT_TRUE(w->_shell.toolbar->isHidden()) << "the toolbar that shows the action is gone";
    activate();
    QTest::keyClick(w.get(), Qt::Key_F5);
    EXPECT_FALSE(w->_shell.act_edit->isChecked());
    EXPECT_EQ(w->_shell.lbl_mode->text(), "EDIT MODE");
    EXPECT_FALSE(w->_shell.toolbar->isHidden());
}

TEST_F(RunControls, DiagnosisButtonsFollowTheirCommandsAndLookDisabledWhenDisabled) {
    w->_shell.act_edit->setChecked(true);
    for (auto [b, action] : {std::pair{w->_shell.btn_io_diag, w->_shell.act_view_io_diag},
                             std::pair{w->_shell.btn_logic_diag, w->_shell.act_view_logic_diag}}) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_TRUE(b->isVisible());
        EXPECT_EQ(b->isEnabled(), action->isEnabled());
        // An enabled button's caption is white; a disabled one's is dimmed.
        b->setEnabled(false);
        EXPECT_EQ(white_pixels(b), 0);
        b->setEnabled(true);
        EXPECT_GT(white_pixels(b), 0);
        b->setEnabled(action->isEnabled());
    }
}

// Glyph 0 is the font's "missing" box: an installed font must draw the character itself.
std::vector<quint32> glyphs_of(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::vector<quint32> out;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 g : run.glyphIndexes()) out.push_back(g);
    return out;
}

TEST(PowerButtonGlyph, AnInstalledFontDrawsIt) {
    ShutdownMenuButton button(nullptr);
    QFont font = button.font();
    font.setPointSize(16);
    const std::vector<quint32> power = glyphs_of(QString::fromUtf8("\u23FB"), font);
    ASSERT_EQ(power.size(), 1u);
    EXPECT_NE(power[0], 0u) << "install a font with U+23FB (scripts/setup)";
    // The check itself can tell: a private-use character no font carries gives glyph 0.
    const std::vector<quint32> unknown = glyphs_of(QString(QChar(0xE000)), font);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0], 0u);
}

}  // namespace
}  // namespace velquor::test
