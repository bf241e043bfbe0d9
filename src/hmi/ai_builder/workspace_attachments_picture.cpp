#include "hmi/ai_builder/workspace_attachments_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <algorithm>

#include "builder/ai/workspace.h"

namespace velquor::ai_builder {

namespace {

std::optional<AttachmentPicture> read_picture(const std::string& path, int max_px, int png_quality) {
    // A JPEG over the limit is decoded straight to its scaled size (the decoder skips most of the
    // work of a photo-sized picture, and scales the rest smoothly); every other picture is decoded
    // whole and then scaled. The size reported is the file's own either way.
    QImageReader reader(QString::fromStdString(path));
    const QSize full = reader.size();
    if (reader.format() == "jpeg" && full.isValid() && std::max(full.width(), full.height()) > max_px)
        reader.setScaledSize(full.scaled(max_px, max_px, Qt::KeepAspectRatio));
    QImage picture = reader.read();
    if (picture.isNull()) return std::nullopt;
    const QSize size = full.isValid() ? full : picture.size();
    if (std::max(picture.width(), picture.height()) > max_px)
        picture = picture.scaled(max_px, max_px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG", png_quality);
    buffer.close();
    return AttachmentPicture{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), size.width(),
                             size.height()};
}

}  // namespace

void install_attachment_picture_reader() { set_attachment_picture_reader(read_picture); }

}  // namespace velquor::ai_builder
