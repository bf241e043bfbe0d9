// The sequence pictures: the diagram drawn off-screen on a copy, its crop and the fitted card text.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QFontMetrics>
#include <QImageReader>
#include <QVBoxLayout>

#include "core/json_codec.h"
#include "hmi/exports/screen_pictures.h"
#include "hmi/sequence/sequence_canvas.h"
#include "support/temp_dir.h"

namespace velquor::screen_pictures {
namespace {

// The two steps point at each other, and the bend point of the way back at (800, 520) lies right
// of and below both cards. The right and bottom edges of the crop therefore come from the bend
// point's handle; a crop taken from the cards alone would end at (569, 379).
const char* const kFill = R"({"sequence_id": 1, "name": "Auto_Cycle", "steps": [
    {"step_number": 10, "name": "Start", "canvas_x": 40, "canvas_y": 40, "transitions": [{"target_step": 20}]},
    {"step_number": 20, "name": "Fill", "canvas_x": 400, "canvas_y": 300,
     "transitions": [{"target_step": 10, "waypoint": {"x": 800, "y": 520}}]}]})";

TEST(SequenceCanvas, PicturesAreCroppedToCardsAndBendPoints) {
    const Json sequences = Json::array({Json::parse(kFill), Json::parse(R"({"name": "Empty", "steps": []})"),
                                        Json::parse(R"({"name": "None"})")});
    // The screen bears the name that the sequence's own picture would get, so the sequence picture
    // has to move on to "_2". The sequence with an empty step list and the one without a list add
    // no file.
    const Json screens = Json::array({Json{{"name", "Sequence - Auto_Cycle"}}});
    // The dump is compared after the export: drawing a sequence must leave the caller's records as
    // they were.
    const std::string before = json_dumps(sequences, DumpOptions::project_file());
    test::TempDir dir;
    const auto names =
        export_pictures(screens, Json::array(), Json::object(), Json::array(), sequences, dir.path().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Sequence - Auto_Cycle.png", "Sequence - Auto_Cycle_2.png"}));
    EXPECT_EQ(json_dumps(sequences, DumpOptions::project_file()), before);

    // Cards span (40, 40) to (569, 379), the stored bend point's handle (787, 507) to (812, 532);
    // 16 pixels around that, at the display's pixel ratio.
    QImageReader reader(QString::fromStdString((dir.path() / "Sequence - Auto_Cycle_2.png").string()));
    const QImage img = reader.read();
    const double r = qApp->devicePixelRatio();
    // At ratio 1 this is 805 by 525: 773 and 493 pixels of content plus 16 on each side.
    EXPECT_EQ(img.size(), QSize(qRound((812 - 40 + 1 + 32) * r), qRound((532 - 40 + 1 + 32) * r)));
    // The top-left corner is the canvas background, the card's inside is white.
    EXPECT_EQ(img.pixelColor(2, 2).name(), "#eef1f6");
    // The point lies 165 and 75 pixels into a card of 170 by 80, near its far corner, so white
    // there shows that the card was drawn at its full size.
    EXPECT_EQ(img.pixelColor(qRound((16 + 165) * r), qRound((16 + 75) * r)).name(), "#ffffff");
}

TEST(SequenceCanvas, CropScalesTheAreaByTheImageRatio) {
    QImage img(40, 10, QImage::Format_RGB32);
    // Each column carries its own x as its red value, so the red of a cropped pixel tells which
    // source column it came from.
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 10; ++y) img.setPixelColor(x, y, QColor(x, 0, 0));
    img.setDevicePixelRatio(1.5);
    const QImage part = crop(img, QRect(3, 1, 10, 2));
    EXPECT_EQ(part.size(), QSize(15, 3));  // 4.5 rounds to the even 4
    EXPECT_EQ(part.pixelColor(0, 0).red(), 4);
    img.setDevicePixelRatio(1.0);
    EXPECT_EQ(crop(img, QRect(3, 1, 10, 2)).pixelColor(0, 0).red(), 3);
}

TEST(SequenceCanvas, CardTextShrinksUntilItFits) {
    SequenceCanvas view(Json::parse(R"({"steps": [
        {"step_number": 10, "name": "A step name far too long for one card line"},
        {"step_number": 20, "canvas_x": 300, "name": "Short",
         "description": "A description that wraps over many lines of the card and never fits at its own size at all",
         "time_secs": 2, "timeout_secs": 5}]})"),
                        nullptr, true);
    // The cards need a shown view for their layout to settle, but no window should appear on the
    // display.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QApplication::processEvents();
    StepCardWidget& wide = *view.card(10);
    fit_card_text(wide);
    // Each label is fitted on its own: the long name shrinks while the number and the description
    // keep their sizes.
    EXPECT_LT(wide._lbl_name->font().pointSizeF(), 9.0);
    EXPECT_DOUBLE_EQ(wide._lbl_num->font().pointSizeF(), 9.0);
    EXPECT_DOUBLE_EQ(wide._lbl_desc->font().pointSizeF(), 8.0);
    const int room = wide.contentsRect().width() - 12;
    // The name either fits the line or has come down to the 5 point floor, where it may still be
    // too wide.
    EXPECT_TRUE(QFontMetrics(wide._lbl_name->font()).horizontalAdvance(wide._lbl_name->text()) <= room ||
                wide._lbl_name->font().pointSizeF() <= 5.0);

    StepCardWidget& tall = *view.card(20);
    fit_card_text(tall);
    EXPECT_LT(tall._lbl_desc->font().pointSizeF(), 8.0);
    // For a card that is too tall the spacing and margins are squeezed as well as the font. The
    // card itself must keep its size and place, or the crop and the links would no longer match
    // it.
    EXPECT_EQ(tall._layout->spacing(), 0);
    EXPECT_EQ(tall._layout->contentsMargins(), QMargins(6, 1, 6, 1));
    EXPECT_EQ(tall.size(), QSize(170, 80));
    EXPECT_EQ(tall.pos(), QPoint(300, 0));
}

}  // namespace
}  // namespace velquor::screen_pictures
