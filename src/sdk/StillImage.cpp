// Saving the current output image: the checks that turn into error codes, the image lock held
// across the write, and the wide-path conversion. The writers themselves live in output/.
#include <cstring>
#include <string>

#include "image/DibImage.h"
#include "output/StillImage.h"
#include "platform/Log.h"
#include "platform/Strings.h"
#include "sdk/Korvel.h"

namespace korvel {

namespace {
// The narrow form of a wide path goes through a buffer of this size (terminator included).
constexpr size_t kNarrowPathBuffer = 1024;
} // namespace

int CKorvel::SaveImage(const char* path, int format) {
    if (!HaveCamera())
        return 0;
    if (path == nullptr || *path == '\0') {
        RecordError(kErrArgument);
        return 0;
    }
    if (image_valid_.load() == 0) {
        RecordError(kErrNotReady);
        return 0;
    }
    // An acquisition of this handle waits until the file is written.
    platform::CsLock lock(image_lock_);
    image::DibImage* out = OutputBufferFor(color_index_);
    if (out == nullptr || out->bits() == nullptr) {
        RecordError(kErrNotReady);
        return 0;
    }
    const output::SaveResult result = output::SaveImageFile(path, *out, format);
    if (result != output::SaveResult::Ok) {
        // A failing writer records nothing: the result alone tells the caller.
        platform::log(platform::Category::Output, "saving %s as format %d: %s", path, format,
                      output::describe(result));
        return 0;
    }
    return 1;
}

int CKorvel::SaveImageW(const uint16_t* path, int format) {
    if (!HaveCamera())
        return 0;
    if (path == nullptr || path[0] == 0) {
        RecordError(kErrArgument);
        return 0;
    }
    std::u16string wide;
    for (const uint16_t* p = path; *p != 0; ++p)
        wide.push_back(static_cast<char16_t>(*p));
    const auto narrow = platform::from_utf16(wide);
    if (!narrow || narrow->size() + 1 > kNarrowPathBuffer) {
        RecordError(kErrConversion);
        return 0;
    }
    return SaveImage(narrow->c_str(), format);
}

} // namespace korvel
