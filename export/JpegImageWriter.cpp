/*
 * Compresses the image rows from top to bottom into a stdio stream through libjpeg, turning any
 * fatal libjpeg error into a false return by jumping back from the error handler.
 */
#include "export/JpegImageWriter.h"

#include <csetjmp>
#include <jpeglib.h>

namespace {

const int quality = 95;

// libjpeg reports a failed write through its error handler, which must not
// return: it jumps back into write().
struct ErrorHandler {
    jpeg_error_mgr manager;
    jmp_buf failed;
};

void leave(j_common_ptr info) {
    // `info->err` points at `manager`, the first member of ErrorHandler, so this cast reaches the
    // jump buffer.
    longjmp(reinterpret_cast<ErrorHandler *>(info->err)->failed, 1);
}

void quiet(j_common_ptr, int) {}

} // namespace

bool JpegImageWriter::write(FILE *file) const {
    jpeg_compress_struct info;
    ErrorHandler errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leave;
    errors.manager.emit_message = quiet;
    // A libjpeg failure resumes here, so the compressor is destroyed and the write fails.
    if (setjmp(errors.failed)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Rows are stored bottom first, so scanline 0 is the last stored row.
        JSAMPROW row = const_cast<JSAMPROW>(rowFromTop(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The flush makes a failed buffered write show up here.
    return fflush(file) == 0 && !ferror(file);
}
