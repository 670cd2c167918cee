// Progressive JPEG through libjpeg: 8-bit gray for monochrome images (16-bit samples keep their
// high byte), colour for the rest (16-bit samples keep their high byte, a fourth byte or sample
// is dropped).
//
// libjpeg's own error handler ends the process. Here a fatal error jumps back to the writer,
// which destroys the encoder and drops the staged file, so a save fails instead. The jump only
// crosses libjpeg's frames and the C-style callbacks below; every object with a destructor lives
// in writeJpeg, outside the jump.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "output/StagedFile.h"
#include "output/Writers.h"
#include "platform/Log.h"

namespace korvel::output::detail {
namespace {

// Rows handed to libjpeg per call; the scratch buffer of converted rows holds as many.
constexpr int kBatchRows = 16;
constexpr std::size_t kDestinationBuffer = 256 * 1024;

struct ErrorTrap {
    jpeg_error_mgr manager; // first: libjpeg passes back a pointer to it
    std::jmp_buf jump;
};

struct Destination {
    jpeg_destination_mgr manager; // first, as above
    StagedFile* file;
    JOCTET* buffer;
    std::size_t size;
};

struct JpegJob {
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    Destination destination;
    const ImageView* image;
    int quality;
    std::uint8_t* scratch; // kBatchRows converted rows, for 16-, 48- and 64-bit images
    std::size_t scratchStride;
};

void errorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    platform::log(platform::Category::Output, "JPEG encoder: %s", message);
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

void outputMessage(j_common_ptr cinfo) {
    // Warnings go to the library's log, not to the application's stderr.
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    platform::log(platform::Category::Output, "JPEG encoder: %s", message);
}

void initDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = destination->size;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    // libjpeg calls this with the buffer full, whatever free_in_buffer says.
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    if (!destination->file->write(destination->buffer, destination->size))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = destination->size;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = destination->size - destination->manager.free_in_buffer;
    if (!destination->file->write(destination->buffer, used))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Rows [first, first + count) ready for libjpeg: the image's own rows where libjpeg reads the
// layout directly, else converted into the scratch rows.
void prepareRows(const JpegJob& job, int first, int count, JSAMPROW* rows) {
    const ImageView& image = *job.image;
    const auto pixels = static_cast<std::size_t>(image.width);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* source = image.row(first + i);
        std::uint8_t* converted = job.scratch + static_cast<std::size_t>(i) * job.scratchStride;
        switch (image.bitsPerPixel) {
        case 16:
            grayHighBytes(source, converted, pixels);
            rows[i] = converted;
            break;
        case 48:
        case 64:
            bgrHighBytes(source, converted, pixels, image.bitsPerPixel / 16);
            rows[i] = converted;
            break;
        default:
            rows[i] = const_cast<JSAMPROW>(source); // libjpeg only reads input rows
            break;
        }
    }
}

[[gnu::noinline]] bool compress(JpegJob& job) {
    jpeg_compress_struct& cinfo = job.cinfo;
    cinfo.err = jpeg_std_error(&job.trap.manager);
    job.trap.manager.error_exit = errorExit;
    job.trap.manager.output_message = outputMessage;
    if (setjmp(job.trap.jump) != 0)
        return false;
    jpeg_create_compress(&cinfo);

    job.destination.manager.init_destination = initDestination;
    job.destination.manager.empty_output_buffer = emptyOutputBuffer;
    job.destination.manager.term_destination = termDestination;
    cinfo.dest = &job.destination.manager;

    const ImageView& image = *job.image;
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    switch (image.bitsPerPixel) {
    case 8:
    case 16:
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        break;
    case 32:
        // libjpeg-turbo reads blue, green, red and skips the fourth byte itself, which gives the
        // same file as converting to red, green, blue first.
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        break;
    default:
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        break;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);

    // The file's first row is memory row 0.
    JSAMPROW rows[kBatchRows];
    for (int first = 0; first < image.height;) {
        const int count = std::min(kBatchRows, image.height - first);
        prepareRows(job, first, count, rows);
        int done = 0;
        while (done < count) {
            const JDIMENSION written =
                jpeg_write_scanlines(&cinfo, rows + done, static_cast<JDIMENSION>(count - done));
            if (written == 0)
                ERREXIT(&cinfo, JERR_FILE_WRITE); // cannot happen with this destination
            done += static_cast<int>(written);
        }
        first += count;
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

SaveResult writeJpeg(const std::filesystem::path& path, const ImageView& image, int quality) {
    StagedFile file;
    if (!file.open(path))
        return SaveResult::OpenFailed;

    std::vector<JOCTET> output(kDestinationBuffer);
    const bool converts = image.bitsPerPixel == 16 || image.bitsPerPixel >= 48;
    const std::size_t scratchStride = static_cast<std::size_t>(image.width) * 3;
    std::vector<std::uint8_t> scratch(converts ? scratchStride * kBatchRows : 0);

    JpegJob job{};
    job.destination.file = &file;
    job.destination.buffer = output.data();
    job.destination.size = output.size();
    job.image = &image;
    job.quality = quality;
    job.scratch = scratch.data();
    job.scratchStride = scratchStride;

    const bool ok = compress(job);
    jpeg_destroy_compress(&job.cinfo); // also after a failure part-way
    return ok && file.commit() ? SaveResult::Ok : SaveResult::WriteFailed;
}

} // namespace korvel::output::detail
