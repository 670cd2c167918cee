// Still-image files of an output image: BMP, a raw dump of the pixel storage, progressive JPEG
// at three qualities, PNG and TIFF, chosen by the format number the application passes.
//
// Every file shows memory row 0 as its top row. A file is written under a temporary name in the
// target's folder and renamed when complete, so a failure leaves neither a partial file under the
// requested name nor a temporary one. The writers keep no state between calls and may run on
// several threads at once.
//
// For the SDK object (the save exports): before calling, a handle without a camera core, without
// a processed image or without an output image of the current colour mode records error code 1;
// a wide path that does not convert records code 12. Any result other than Ok from these
// functions returns 0 from the export without recording a code.
#pragma once

#include <filesystem>

#include "output/ImageView.h"

namespace korvel::image {
class DibImage;
}

namespace korvel::output {

// Format numbers of the save exports.
enum StillFormat : int {
    kFormatBmp = 0,
    kFormatRaw = 1,
    kFormatJpeg100 = 2,
    kFormatJpeg70 = 3,
    kFormatJpeg20 = 4,
    kFormatPng = 5,
    kFormatTiff = 6,
};

enum class SaveResult {
    Ok,
    BadFormat,  // not one of the format numbers: nothing is created
    BadImage,   // the view is empty or not a layout the writers know: nothing is created
    OpenFailed, // the file could not be created (missing or read-only folder, unwritable file)
    WriteFailed // a write or an encoder failed; nothing is left behind
};

const char* describe(SaveResult result);

// Writes `image` (whose bits per pixel are the colour mode it was made in) as `format`.
SaveResult SaveImageFile(const std::filesystem::path& path, const ImageView& image, int format);

// The buffer's own BMP: header, palette for 8 bits and the storage in memory order, which a
// bottom-up bitmap shows with memory row 0 at the bottom. SaveImageFile's format 0 writes the
// rows reversed instead, so the file shows row 0 at the top.
SaveResult WriteBmp(const std::filesystem::path& path, const ImageView& image);

// The same for an image buffer. An empty buffer gives BadImage.
ImageView viewOf(const image::DibImage& image);
SaveResult SaveImageFile(const std::filesystem::path& path, const image::DibImage& image,
                         int format);
SaveResult WriteBmp(const std::filesystem::path& path, const image::DibImage& image);

} // namespace korvel::output
