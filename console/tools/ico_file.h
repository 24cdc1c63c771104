// The Windows icon file (.ico): a directory of images, each stored as PNG
// (the form Windows reads from Vista on), largest last.
#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

namespace ombrel {

// Images of at most 256 by 256 pixels; an empty result when one cannot be encoded.
QByteArray ico_file(const std::vector<QImage>& images);

}  // namespace ombrel
