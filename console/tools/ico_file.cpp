/*
 * Encodes the images to PNG first, then writes the header, one 16-byte entry per image and the PNG
 * data in the same order. The encoding has to come first because each entry holds the length and
 * offset of its data.
 */
#include "tools/ico_file.h"

#include <QBuffer>

namespace ombrel {

namespace {

// Low byte first, whatever the machine's own byte order: 0x0120 goes out as 20 01.
void put16(QByteArray& out, unsigned v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

void put32(QByteArray& out, unsigned v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

QByteArray ico_file(const std::vector<QImage>& images) {
    std::vector<QByteArray> pngs;
    for (const auto& image : images) {
        if (image.width() > 256 || image.height() > 256 || image.isNull())
            return {};
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return {};
        pngs.push_back(png);
    }
    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon
    put16(out, static_cast<unsigned>(images.size()));
    // The data follows the 6-byte header and the entries: with four images the first offset is 6 +
    // 16 * 4 = 70.
    unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.append(static_cast<char>(images[i].width() & 0xFF));  // 256 is written as 0
        out.append(static_cast<char>(images[i].height() & 0xFF));
        out.append('\0');  // no palette
        out.append('\0');
        put16(out, 1);   // colour planes
        put16(out, 32);  // bits per pixel
        put32(out, static_cast<unsigned>(pngs[i].size()));
        put32(out, offset);
        offset += static_cast<unsigned>(pngs[i].size());
    }
    for (const auto& png : pngs)
        out.append(png);
    return out;
}

}  // namespace ombrel
