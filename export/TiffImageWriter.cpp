/*
 * Writes the image as a TIFF into a stdio stream the caller opened, by giving libtiff client
 * procedures in place of a path. write() silences libtiff's messages, opens a client handle on the
 * stream, sets the tags for 8-bit contiguous RGB or RGBA with deflate, writes each row from the
 * top, then flushes libtiff and the stream so that every failure shows in its return value.
 */
#include "export/TiffImageWriter.h"

#include <sys/stat.h>
#include <tiffio.h>

// libtiff writes through these procedures into the stdio stream, so the file
// stays open (and owned by the caller) after TIFFClose.
namespace {

FILE *streamOf(thandle_t handle) {
    return static_cast<FILE *>(handle);
}

// The handle is opened in mode "w", so any read is answered with failure.
tmsize_t readNothing(thandle_t, void *, tmsize_t) {
    return -1;
}

tmsize_t writeBytes(thandle_t handle, void *data, tmsize_t size) {
    return (tmsize_t)fwrite(data, 1, (size_t)size, streamOf(handle));
}

// libtiff takes the returned position as the current offset; (toff_t)-1 reports a failed seek.
toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    if (fseeko(streamOf(handle), (off_t)offset, whence) != 0)
        return (toff_t)-1;
    return (toff_t)ftello(streamOf(handle));
}

int keepOpen(thandle_t) {
    return 0;
}

// Flushes first so that fstat also counts bytes still held in the stdio buffer; a failed fstat
// reports a size of 0.
toff_t sizeOf(thandle_t handle) {
    struct stat status;
    fflush(streamOf(handle));
    return fstat(fileno(streamOf(handle)), &status) == 0 ? (toff_t)status.st_size : 0;
}

// Returning 0 tells libtiff the file cannot be mapped, so it keeps to the write and seek
// procedures.
int noMap(thandle_t, void **, toff_t *) {
    return 0;
}

void noUnmap(thandle_t, void *, toff_t) {}

void quiet(const char *, const char *, va_list) {}

} // namespace

bool TiffImageWriter::write(FILE *file) const {
    // Failures come back as return values; libtiff's own messages would go
    // to standard error.
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    TIFF *tiff = TIFFClientOpen("image", "w", file, readNothing, writeBytes, seekTo, keepOpen,
                                sizeOf, noMap, noUnmap);
    if (tiff == NULL)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, (uint32_t)height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (channels == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, (uint16_t)1, &extra);
    }
    // A requested size of 0 lets libtiff choose the rows per strip from the image width.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    bool written = true;
    // The loop stops at the first failed scanline, but TIFFFlush still runs and its result is
    // combined with the loop's, so either failure makes write() false.
    for (int row = 0; row < height && written; row++)
        written = TIFFWriteScanline(tiff, const_cast<unsigned char *>(rowFromTop(row)),
                                    (uint32_t)row, 0) == 1;
    written = TIFFFlush(tiff) == 1 && written;
    TIFFClose(tiff);
    // fflush and ferror catch failures that only show once stdio writes its own buffer.
    return written && fflush(file) == 0 && !ferror(file);
}
