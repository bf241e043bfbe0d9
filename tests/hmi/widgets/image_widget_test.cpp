// The tag-switched image: embedding picture files, the state choice, the picture dialog and the
// four scale modes (checked through the recording paint device). Pictures are made here.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/image_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

// A 1 x 1 GIF (Qt reads GIF but cannot write it).
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

// Keeps its files in a temporary directory that is deleted with the object, so the paths handed
// out are only good while the ImageFiles lives. Declare it before any widget that loads from them.
class ImageFiles {
public:
    ImageFiles() { EXPECT_TRUE(dir.isValid()); }
    // A w x h picture of one colour saved in `format`; returns its path.
    std::string picture(const char* name, int w, int h, QColor colour, const char* format) {
        // Callers compare sizes and file bytes, not pixels, which is why a lossy format such as
        // JPEG works here as well as PNG or BMP.
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(colour);
        const QString path = dir.filePath(QString::fromUtf8(name));
        EXPECT_TRUE(img.save(path, format)) << name;
        return to_std(path);
    }
    // Writes `content` exactly as given, zero bytes included. The file object closes and flushes
    // on return, so the caller gets the path of a complete file.
    std::string bytes(const char* name, const QByteArray& content) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return to_std(path);
    }
    // Reads the file back from disk, so the expected text comes from the bytes that were really
    // stored and not from encoding the picture a second time.
    static std::string base64_of(const std::string& path) {
        QFile f(to_qstring(path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().toBase64().toStdString();
    }
    QTemporaryDir dir;
};

// Builds a picture in the form `image_data` holds, base64 of a whole picture file, without
// touching the disk. PNG is lossless, so tests may compare pixels of the given colour exactly.
std::string embedded(int w, int h, QColor colour = Qt::red) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

TEST(ImageWidget, NewWidgetAndRecordRoundTrip) {
    ImageWidget w;
    EXPECT_EQ(w.size(), QSize(160, 120));
    EXPECT_EQ(w.widget_label, "Image");
    EXPECT_EQ(w.scale_mode, "Fit");
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(w._active_pixmap().isNull());

    // Only the field is set here and nothing is decoded on this widget. The record carries the
    // text, and from_dict on the second widget below has to turn it into a pixmap.
    w.image_data = embedded(4, 4);
    w.image_name = "logo.png";
    w.scale_mode = "Stretch";
    w.add_state().image_name = "run.png";
    const Json d = w.to_dict();
    // The order of these keys is part of the check: they are the last four of the record, in this
    // sequence.
    EXPECT_EQ(last_keys(d, 4),
              (std::vector<std::string>{"image_data", "image_name", "scale_mode", "states"}));
    EXPECT_EQ(json_dumps(d["states"]), "[{\"trigger\": \"0\", \"image_data\": \"\", \"image_name\": \"run.png\"}]");

    ImageWidget r;
    r.from_dict(d);
    EXPECT_EQ(r.to_dict(), d);
    EXPECT_FALSE(r._pixmap.isNull());
    // A state without a picture still owns a slot holding a null pixmap. That keeps
    // `_state_pixmaps` and `states` the same length, so one index serves both.
    ASSERT_EQ(r._state_pixmaps.size(), 1u);
    EXPECT_TRUE(r._state_pixmaps[0].isNull());

    // The older form: no states and no scale mode.
    ImageWidget old;
    old.from_dict(Json{{"type", "ImageWidget"}, {"image_data", embedded(2, 2)}, {"image_name", "a.png"}});
    EXPECT_TRUE(old.states.empty());
    EXPECT_EQ(old.scale_mode, "Fit");
    EXPECT_FALSE(old._active_pixmap().isNull());

    // A scale mode of its own is kept and drawn as Fit.
    ImageWidget odd;
    odd.from_dict(Json{{"scale_mode", "Zoom"}});
    EXPECT_EQ(odd.to_dict()["scale_mode"], "Zoom");
}

// Covers the path from file to record and back. Comparing with the file's own base64 proves that a
// JPEG, GIF or BMP is stored as it is and not converted to another format on the way.
TEST(ImageWidget, FilesAreEmbeddedByteForByte) {
    ImageFiles files;
    ImageWidget w;
    const std::string png = files.picture("tiny.png", 3, 2, Qt::green, "PNG");
    w.load_from_file(png);
    EXPECT_EQ(w.to_dict()["image_data"], ImageFiles::base64_of(png));
    EXPECT_EQ(w.to_dict()["image_name"], "tiny.png");
    EXPECT_EQ(w._pixmap.size(), QSize(3, 2));

    struct Case {
        std::string path;
        QSize size;
    };
    // Each picture has a size of its own, so a pixmap left over from another case would show up.
    // The GIF is passed with an explicit length because it contains zero bytes, at which a plain C
    // string would end; the -1 drops the terminator the compiler adds.
    const std::vector<Case> cases = {
        {files.picture("photo.jpg", 5, 4, Qt::blue, "JPEG"), QSize(5, 4)},
        {files.bytes("dot.gif", QByteArray(kGif, sizeof kGif - 1)), QSize(1, 1)},
        {files.picture("pic.bmp", 2, 7, Qt::gray, "BMP"), QSize(2, 7)},
    };
    for (const Case& c : cases) {
        ImageWidget x;
        x.load_from_file(c.path);
        EXPECT_EQ(x.image_data, ImageFiles::base64_of(c.path)) << c.path;
        EXPECT_EQ(x._pixmap.size(), c.size) << c.path;
        // Saved and loaded again, the bytes and name survive exactly.
        ImageWidget y;
        y.from_dict(x.to_dict());
        EXPECT_EQ(y.image_data, x.image_data);
        EXPECT_EQ(y.image_name, x.image_name);
        EXPECT_EQ(y._pixmap.size(), c.size);
    }

    // A missing file changes nothing; a file that is no picture is embedded and shows nothing.
    const std::string before = w.image_data;
    w.load_from_file(to_std(files.dir.filePath(QStringLiteral("missing.png"))));
    // tiny.png is an ordinary file, so nothing can be opened below it: a second way for reading to
    // fail, besides a name that does not exist.
    w.load_from_file(to_std(files.dir.path()) + "/tiny.png/below");
    EXPECT_EQ(w.image_data, before);
    EXPECT_EQ(w.image_name, "tiny.png");
    // Readable but undecodable content replaces data and name, and the old pixmap has to go with
    // them; otherwise the widget would show tiny.png under the name notes.txt.
    w.load_from_file(files.bytes("notes.txt", "hello"));
    EXPECT_EQ(w.image_data, "aGVsbG8=");
    EXPECT_EQ(w.image_name, "notes.txt");
    EXPECT_TRUE(w._pixmap.isNull());

    w.clear_image();
    EXPECT_EQ(w.image_data, "");
    EXPECT_EQ(w.image_name, "");
    EXPECT_TRUE(w._pixmap.isNull());
}

// CRC-32 of PNG chunks (type and data).
quint32 crc32(const QByteArray& data) {
    // Works bit by bit, lowest bit first, without a table. The register starts with all bits set
    // and is inverted at the end, as PNG requires.
    quint32 c = 0xffffffffu;
    for (const char ch : data) {
        c ^= static_cast<unsigned char>(ch);
        // `0u - (c & 1u)` is a mask: all ones when the low bit is set, zero when it is clear. The
        // polynomial is therefore applied only when a one is shifted out, with no branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

// Lays out one chunk as length, type, data and checksum. The length counts the data alone, while
// the checksum covers type and data, so 13 bytes of data give a chunk of 4 + 4 + 13 + 4 = 25
// bytes.
QByteArray png_chunk(const char* type, const QByteArray& data) {
    QByteArray out;
    const auto be32 = [&out](quint32 v) {
        // Most significant byte first, as PNG stores its numbers: 40000 is 0x9c40 and goes out as
        // 00 00 9c 40.
        for (int s = 24; s >= 0; s -= 8) out.append(static_cast<char>((v >> s) & 0xff));
    };
    be32(static_cast<quint32>(data.size()));
    const QByteArray body = QByteArray(type) + data;
    out += body;
    be32(crc32(body));
    return out;
}

TEST(ImageWidget, BadPictureDataLeavesThePictureOut) {
    // Text that is no base64: a widget without that picture, the record itself still loads.
    for (const char* bad : {"abc", "QUJD=A==", "=", "QQ=Q"}) {
        ImageWidget w;
        w.from_dict(Json{{"image_data", bad}, {"states", Json::array({Json{{"trigger", "1"}, {"image_data", bad}}})}});
        EXPECT_TRUE(w._pixmap.isNull()) << bad;
        EXPECT_TRUE(w._state_pixmaps.at(0).isNull()) << bad;
        // The text that could not be decoded stays in the record, so loading and saving a project
        // does not destroy it.
        EXPECT_EQ(w.to_dict()["image_data"], bad);
    }
    // Line breaks and other stray characters are skipped.
    std::string wrapped = embedded(3, 3);
    // The second position counts from the already lengthened string. Both insertions fall inside
    // the data, so the decoder has to step over them rather than trim the ends.
    wrapped.insert(10, "\r\n");
    wrapped.insert(20, " ");
    EXPECT_EQ(decode_embedded_picture(wrapped).size(), QSize(3, 3));

    // A picture header claiming 40000 x 40000 pixels (6.4 GB): refused by the readers' limit.
    QByteArray ihdr;
    for (const quint32 v : {40000u, 40000u})
        for (int s = 24; s >= 0; s -= 8) ihdr.append(static_cast<char>((v >> s) & 0xff));
    // The explicit length is needed because these bytes include zeros. At four bytes a pixel,
    // 40000 x 40000 x 4 gives the 6.4 GB.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    // The chunks carry correct checksums so that the header itself is readable; with a wrong one
    // the picture could be refused as damaged and the size limit would never come into play.
    const QByteArray huge = QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
                            png_chunk("IDAT", QByteArray::fromHex("789c030000000001")) + png_chunk("IEND", {});
    // The limit is one setting for the whole process. It is read before decoding and compared
    // afterwards, because a changed value would affect every later picture read.
    const int limit = QImageReader::allocationLimit();
    EXPECT_TRUE(decode_embedded_picture(huge.toBase64().toStdString()).isNull());
    EXPECT_EQ(QImageReader::allocationLimit(), limit);
}

TEST(ImageWidget, ValueMatching) {
    struct Case {
        Json value;
        const char* target;
        bool match;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A match is either numeric or exact text. " 1.0 " equals 1 as a number, but "Run " is not
    // "Run", since text is neither trimmed nor case-folded. true matches both 1 and the spelling
    // True, but not true; null matches None. NaN matches nothing, not even its own spelling, and
    // an empty value matches neither an empty target nor 0.
    const std::vector<Case> cases = {
        {1, "1", true},         {1.0, "1", true},        {true, "1", true},      {" 1.0 ", "1", true},
        {1, "1.0", true},       {"five", "5", false},    {"Run", "Run", true},   {"run", "Run", false},
        {true, "True", true},   {true, "true", false},   {nan, "nan", false},    {"nan", "nan", false},
        {Json(), "None", true}, {"", "", false},         {"", "0", false},       {"1e3", "1000", true},
        {"inf", "Infinity", true}, {Json::array(), "[]", true}, {"Run ", "Run", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image_value_matches(c.value, c.target), c.match) << json_dumps(c.value) << " vs " << c.target;
}

TEST(ImageWidget, StateChoice) {
    ImageWidget w;
    w.image_data = embedded(1, 1);
    // Setting `image_data` directly leaves the pixmap as it was; this call decodes the new text.
    w._reload_pixmap();
    // States: 1 (red), Run (green), 1 (blue), "" (yellow), 2 (no picture), 3 (bad bytes), 3 (grey).
    const std::vector<std::pair<const char*, std::string>> config = {
        {"1", embedded(2, 2, Qt::red)},    {"Run", embedded(2, 2, Qt::green)}, {"1", embedded(2, 2, Qt::blue)},
        {"", embedded(2, 2, Qt::yellow)},  {"2", ""},                           {"3", "aGVsbG8="},
        {"3", embedded(2, 2, Qt::gray)}};
    for (const auto& [trigger, data] : config) {
        ImageState& s = w.add_state();
        s.trigger = trigger;
        s.image_data = data;
    }
    // The states were filled in through their fields, so their pixmaps are not decoded yet.
    // Sending the record through from_dict rebuilds all of them at once.
    w.from_dict(w.to_dict());
    // Copies of a QPixmap share its cache key, so equal keys mean the very same picture was
    // chosen, even though the state pictures are all 2 x 2. The key is looked up at each call and
    // follows later changes to the widget.
    const auto key = [&w](int i) { return i < 0 ? w._pixmap.cacheKey() : w._state_pixmaps.at(i).cacheKey(); };
    struct Case {
        Json value;
        int picture;  // state index, -1 for the default picture
    };
    // The value 1 fits states 0 and 2, and the first wins. 2 fits only state 4, which has no
    // picture, so the default shows. 3 passes over state 5, whose bytes do not decode, and takes
    // state 6. An empty value does not select state 3 with its empty trigger, and false finds no
    // state for 0.
    const std::vector<Case> cases = {
        {"", -1},  {Json(), -1}, {1, 0},  {1.0, 0}, {true, 0}, {" 1 ", 0}, {"Run", 1},
        {"run", -1}, {2, -1},    {3, 6},  {"3.0", 6}, {false, -1},
    };
    EXPECT_EQ(w._active_pixmap().cacheKey(), key(-1));  // before the first value
    for (const Case& c : cases) {
        w.set_value(c.value);
        EXPECT_EQ(w._active_pixmap().cacheKey(), key(c.picture)) << json_dumps(c.value);
    }
    // The first state loses its picture: the later state with the same trigger wins.
    w.clear_state_image(0);
    w.set_value(1);
    // Clearing empties state 0 but leaves it in the list, so the blue picture is still at index 2.
    EXPECT_EQ(w._active_pixmap().cacheKey(), key(2));
    // With no default picture and no match, nothing is shown (the export hides the widget).
    w.clear_image();
    w.set_value("nothing");
    EXPECT_TRUE(w._active_pixmap().isNull());
    // The choice is the same in Run mode.
    w.set_edit_mode(false);
    w.set_value("Run");
    EXPECT_EQ(w._active_pixmap().cacheKey(), key(1));
}

TEST(ImageWidget, AddingAndRemovingStates) {
    ImageFiles files;
    ImageWidget w;
    EXPECT_EQ(w.add_state().trigger, "0");
    EXPECT_EQ(w.add_state().trigger, "1");
    EXPECT_EQ(w._state_pixmaps.size(), 2u);
    w.remove_state(0);
    EXPECT_EQ(w.add_state().trigger, "1");  // the count decides: a repeated trigger
    // Two states exist, so 0 and 1 are the valid indexes: this tries one below, one just past the
    // end and one far beyond. All three calls must leave both lists alone.
    for (const long long bad : {-1LL, 2LL, 99LL}) {
        w.remove_state(bad);
        w.load_state_from_file(bad, files.picture("s.png", 2, 2, Qt::red, "PNG"));
        w.clear_state_image(bad);
    }
    ASSERT_EQ(w.states.size(), 2u);
    EXPECT_EQ(w._state_pixmaps.size(), 2u);
    const std::string path = files.picture("state.png", 6, 5, Qt::red, "PNG");
    w.load_state_from_file(1, path);
    EXPECT_EQ(w.states[1].image_name, "state.png");
    EXPECT_EQ(w.states[1].image_data, ImageFiles::base64_of(path));
    EXPECT_EQ(w._state_pixmaps[1].size(), QSize(6, 5));
    EXPECT_TRUE(w.image_data.empty());  // the default picture is not touched
    // Removal has to shift both lists together. The 6 x 5 picture of state 1 must now be found at
    // index 0, next to its own record.
    w.remove_state(0);
    ASSERT_EQ(w.states.size(), 1u);
    EXPECT_EQ(w._state_pixmaps[0].size(), QSize(6, 5));
    w.clear_state_image(0);
    EXPECT_EQ(w.states[0].image_data, "");
    EXPECT_TRUE(w._state_pixmaps[0].isNull());
}

// Replaces the file dialog with a function that notes what it was asked and returns `answer`, so
// no window opens and waits for a user. An empty `answer` stands for a cancelled dialog.
class ImageWidgetDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ImageWidget::open_file_dialog() = [this](QWidget* parent, const QString& title, const QString& dir,
                                                 const QString& filter) {
            asked.push_back({parent, title, dir, filter});
            return answer;
        };
        w = canvas.add(new ImageWidget);
        canvas.resize(400, 300);
        canvas.show();
    }
    // The replacement is shared by all image widgets and captures this fixture, so it must be
    // removed before the fixture is destroyed; a later call would otherwise use a dangling
    // pointer.
    void TearDown() override { ImageWidget::open_file_dialog() = nullptr; }
    // Snapshots the double-click asked for beyond those of its presses and releases.
    int double_click(QPoint at = QPoint(80, 60)) {
        // Only the difference is returned, so snapshots from earlier steps do not count. The
        // default point is the middle of the 160 x 120 widget, well away from its edges.
        const int before = canvas.snapshots;
        QTest::mouseDClick(w, Qt::LeftButton, {}, at);
        return canvas.snapshots - before;
    }
    struct Ask {
        QWidget* parent;
        QString title, dir, filter;
    };
    ImageFiles files;
    TestCanvas canvas;
    ImageWidget* w = nullptr;
    QString answer;
    std::vector<Ask> asked;
};

TEST_F(ImageWidgetDialog, DoubleClickBrowsesForThePictureInsteadOfTheTagBrowser) {
    QSignalSpy browse(w, &HMIWidget::tag_browse_requested);
    // The cancelled gesture serves as the baseline: whatever number of snapshots the mouse events
    // alone cause. Later checks for `gesture + 1` then isolate the one that belongs to the dialog.
    const int gesture = double_click();  // cancelled: no path, nothing loaded
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].parent, w);
    EXPECT_EQ(asked[0].title, QStringLiteral("Select Image"));
    EXPECT_EQ(asked[0].dir, QString());
    EXPECT_EQ(asked[0].filter, QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.ico)"));
    EXPECT_TRUE(w->image_data.empty());

    answer = to_qstring(files.picture("pump.png", 8, 8, Qt::red, "PNG"));
    EXPECT_EQ(double_click(), gesture + 1);  // the change is one undo step
    EXPECT_EQ(w->image_name, "pump.png");
    EXPECT_FALSE(w->_pixmap.isNull());

    // An accepted dialog asks for the snapshot even when the file could not be read.
    answer = files.dir.filePath(QStringLiteral("gone.png"));
    EXPECT_EQ(double_click(), gesture + 1);
    EXPECT_EQ(w->image_name, "pump.png");
    EXPECT_EQ(browse.count(), 0);

    // Not over a resize handle, not in Run mode.
    w->set_selected(true);
    // Earlier requests are dropped so that an empty list proves the next double-clicks opened no
    // dialog. The widget was selected first because the point (2, 2) is meant to hit a resize
    // handle.
    asked.clear();
    double_click(QPoint(2, 2));
    EXPECT_TRUE(asked.empty());
    w->set_edit_mode(false);
    double_click();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(browse.count(), 0);
}

TEST_F(ImageWidgetDialog, StatePicturesThroughTheDialog) {
    w->add_state();
    answer = to_qstring(files.picture("alarm.png", 3, 3, Qt::red, "PNG"));
    const int before = canvas.snapshots;
    w->browse_state_image(0);
    EXPECT_EQ(canvas.snapshots, before + 1);
    EXPECT_EQ(w->states[0].image_name, "alarm.png");
    EXPECT_EQ(w->_state_pixmaps[0].size(), QSize(3, 3));
    // An empty path means cancelled: unlike an accepted dialog, it must not add an undo step.
    answer.clear();
    w->browse_state_image(0);
    EXPECT_EQ(canvas.snapshots, before + 1);
}

// The one pixmap a paint draws.
PaintOp drawn_picture(ImageWidget& w) {
    // Painting goes to a device that records the operations, so position, clip and pixmap size can
    // be read directly instead of being inferred from pixels.
    RecordingPaintDevice dev;
    dev.render(w);
    const std::vector<PaintOp> pm = dev.of(Kind::Pixmap);
    EXPECT_EQ(pm.size(), 1u);
    // With nothing drawn, a default operation is returned: the failure is already reported, and
    // indexing an empty vector would crash the whole run.
    return pm.empty() ? PaintOp{} : pm[0];
}

TEST(ImageWidgetPaint, ScaleModes) {
    // `target` is where the picture lands in the widget and `drawn` is the size of the pixmap
    // handed to the painter. They differ only for Stretch, where the painter does the scaling.
    struct Case {
        const char* mode;
        QSize picture;
        QRectF target;
        QSizeF drawn;
        bool clipped;
    };
    // The widget is 160 x 120. For an 80 x 40 picture, Fit takes the smaller of 160/80 = 2 and
    // 120/40 = 3, giving 160 x 80 at y = (120 - 80) / 2 = 20. Fill takes the larger, giving 240 x
    // 120 at x = (160 - 240) / 2 = -40. Center keeps the size and is clipped even when the picture
    // fits.
    const std::vector<Case> cases = {
        {"Fit", {80, 40}, {0, 20, 160, 80}, {160, 80}, false},
        {"Zoom", {80, 40}, {0, 20, 160, 80}, {160, 80}, false},
        {"Fill", {80, 40}, {-40, 0, 240, 120}, {240, 120}, true},
        {"Center", {80, 40}, {40, 40, 80, 40}, {80, 40}, true},
        {"Center", {165, 125}, {-3, -3, 165, 125}, {165, 125}, true},  // overflow of 5: floor(-2.5) = -3
        {"Stretch", {80, 40}, {0, 0, 160, 120}, {80, 40}, false},
    };
    for (const Case& c : cases) {
        ImageWidget w;
        w.image_data = embedded(c.picture.width(), c.picture.height());
        w._reload_pixmap();
        w.scale_mode = c.mode;
        const PaintOp op = drawn_picture(w);
        EXPECT_TRUE(near(op.rect, c.target)) << c.mode << ": " << describe(op).toStdString();
        EXPECT_EQ(op.pixmap_size, c.drawn) << c.mode;
        EXPECT_EQ(op.clip_enabled, c.clipped) << c.mode;
        if (c.clipped) {
            EXPECT_TRUE(near(op.clip_bounds, QRectF(0, 0, 160, 120))) << c.mode;
        }
        EXPECT_TRUE(op.smooth_pixmaps);
    }
}

TEST(ImageWidgetPaint, FitLeavesTransparentBandsAndFillCovers) {
    ImageWidget w;
    w.image_data = embedded(80, 40, Qt::red);
    w._reload_pixmap();
    // Fit covers the rows from 20 to 100, so y = 60 lies in the picture while 10 and 110 lie in
    // the bands above and below it.
    QImage img = w.grab().toImage();
    EXPECT_EQ(img.pixelColor(80, 60), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(80, 10).alpha(), 0);  // above the 160 x 80 picture
    EXPECT_EQ(img.pixelColor(80, 110).alpha(), 0);
    // No reload is needed: the mode is taken into account when the widget paints.
    w.scale_mode = "Fill";
    img = w.grab().toImage();
    EXPECT_EQ(img.pixelColor(80, 10), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::red));
}

TEST(ImageWidgetPaint, ScaledCopyIsReusedUntilPictureOrSizeChanges) {
    ImageWidget w;
    w.image_data = embedded(80, 40);
    w._reload_pixmap();
    // The pixmap key tells whether two paints used the same scaled copy. An equal key means it was
    // reused, a different one that it was made anew.
    const qint64 first = drawn_picture(w).pixmap_key;
    EXPECT_EQ(drawn_picture(w).pixmap_key, first);
    w.resize(200, 100);
    const qint64 resized = drawn_picture(w).pixmap_key;
    EXPECT_NE(resized, first);
    EXPECT_EQ(drawn_picture(w).pixmap_key, resized);
    // The new picture has the same dimensions as the old one, so a copy remembered by size alone
    // would keep showing red.
    w.image_data = embedded(80, 40, Qt::blue);
    w._reload_pixmap();
    EXPECT_NE(drawn_picture(w).pixmap_key, resized);
    // Fill at the same size and picture is a copy of its own.
    const qint64 fit = drawn_picture(w).pixmap_key;
    // At 200 x 100 both modes scale 80 x 40 by 2.5 to exactly the widget's size. The copies do not
    // differ in size, so the mode itself has to count when deciding on reuse.
    w.scale_mode = "Fill";
    EXPECT_NE(drawn_picture(w).pixmap_key, fit);
}

TEST(ImageWidgetPaint, PlaceholderWithoutAPicture) {
    ImageWidget w;
    w.set_edit_mode(false);
    RecordingPaintDevice dev;
    dev.render(w);
    const std::vector<PaintOp> rects = dev.of(Kind::Rect);
    ASSERT_EQ(rects.size(), 1u);
    // The frame starts 1 in from the top left and ends 2 short of the far edges: 160 - 3 = 157 and
    // 120 - 3 = 117.
    EXPECT_TRUE(near(rects[0].rect, QRectF(1, 1, 157, 117)));
    EXPECT_EQ(rects[0].pen.style(), Qt::DashLine);
    EXPECT_EQ(rects[0].pen.color(), QColor("#a0aabb"));
    EXPECT_EQ(rects[0].brush.style(), Qt::NoBrush);
    std::vector<QString> lines;
    for (const PaintOp& t : dev.of(Kind::Text)) {
        lines.push_back(t.text);
        EXPECT_EQ(t.pen.color(), QColor("#8899bb"));
    }
    // The order counts as well: the headline is painted before the hint.
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("No Image"), QStringLiteral("(double-click to browse)")}));
    EXPECT_TRUE(dev.of(Kind::Pixmap).empty());
}

}  // namespace
}  // namespace velquor::test
