// manual_pdf <manual.md> <pictures folder> <output.pdf>: sets the user manual from its Markdown
// source on A4 pages with Qt's own text layout. A picture the source names but the folder lacks is
// left out with a note, so a build without a display still gets its manual.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: manual_pdf <manual.md> <pictures folder> <output.pdf>\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manual_pdf: cannot read %s\n", argv[1]);
        return 1;
    }
    QString text = QString::fromUtf8(source.readAll());
    const QString pictures = QString::fromLocal8Bit(argv[2]);

    // A picture may be indented into the list item it belongs to, which keeps the list's numbering.
    static const QRegularExpression image(R"(^([ \t]*)!\[([^\]]*)\]\(([^)\s]+)\)\s*$)", QRegularExpression::MultilineOption);
    QString kept;
    qsizetype at = 0;
    for (auto it = image.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        kept += text.mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        if (QFileInfo(pictures + "/" + m.captured(3)).isFile()) {
            kept += m.captured(0);
        } else {
            std::fprintf(stderr, "manual_pdf: picture %s is missing; left out\n", qPrintable(m.captured(3)));
            kept += m.captured(1) + "*(Picture: " + m.captured(2) + ".)*";
        }
    }
    kept += text.mid(at);

    const QString out = QString::fromLocal8Bit(argv[3]);
    {  // the file is complete once the writer is gone
        QPdfWriter pdf(out + ".part");
        pdf.setTitle("Velquor Studio User Manual");
        pdf.setCreator("Velquor Studio");
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 16, 18, 16),
                                      QPageLayout::Millimeter));
        pdf.setResolution(96);  // the text layout's own resolution, so point sizes print as set

        QTextDocument doc;
        doc.setDefaultFont(QFont("DejaVu Sans", 10));
        doc.setDefaultStyleSheet("h1 { color: #17232e; } h2 { color: #148f7d; } code { font-family: 'DejaVu Sans Mono'; }");
        doc.setBaseUrl(QUrl::fromLocalFile(pictures + "/"));
        doc.setMarkdown(kept);
        // Pictures are as wide as the text at most.
        const qreal width = pdf.pageLayout().paintRectPixels(pdf.resolution()).width();
        doc.setPageSize(pdf.pageLayout().paintRectPixels(pdf.resolution()).size());
        // The pictures' places are taken first: changing a format splits the fragments walked.
        std::vector<std::pair<int, int>> pictures_at;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f)
                if (f.fragment().charFormat().isImageFormat())
                    pictures_at.emplace_back(f.fragment().position(), f.fragment().length());
        for (const auto& [pos, len] : pictures_at) {
            QTextCursor c(&doc);
            c.setPosition(pos);
            c.setPosition(pos + len, QTextCursor::KeepAnchor);
            QTextImageFormat img = c.charFormat().toImageFormat();
            // A small dialog keeps its own size: blown up to the text's width it would look coarse.
            const int natural = QImageReader(pictures + "/" + img.name()).size().width();
            img.setWidth(natural > 0 ? std::min<qreal>(natural, width * 0.96) : width * 0.96);
            c.setCharFormat(img);
        }
        // Each chapter starts on a page of its own.
        bool first = true;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            if (b.blockFormat().headingLevel() != 1) continue;
            if (!first) {
                QTextCursor c(b);
                QTextBlockFormat f = b.blockFormat();
                f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                c.setBlockFormat(f);
            }
            first = false;
        }
        doc.print(&pdf);
    }
    QFile::remove(out);
    if (!QFile::rename(out + ".part", out)) {
        std::fprintf(stderr, "manual_pdf: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
