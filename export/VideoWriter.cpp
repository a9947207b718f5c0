/*
 * Encodes a sequence of RGB or RGBA frames into an MP4, WebM or GIF file through FFmpeg's
 * libraries, sending the muxer's bytes through a custom I/O context into an OutputFile. The
 * constructor calls open(), which sets up the muxer, encoder, one reusable conversion frame and,
 * for GIF, a filter graph, then writes the header; `ready` records the outcome and gates addFrame
 * and finish. Each addFrame flips and converts the pixels with swscale and either encodes the
 * frame or first passes it through the palette filters; writePackets drains the encoder into the
 * muxer. finish flushes filters, encoder and muxer in that order, then puts the file into place or
 * discards it.
 */
#include "export/VideoWriter.h"

#include "diagnostics/Diagnostics.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdio>

namespace {

// The size of the buffer between the muxer and the file.
const int ioBufferSize = 1 << 16;

struct Encoding {
    const char *muxer;
    AVCodecID codec;
    const char *name; // for reports
};

// Any format other than WebM and GIF, MP4 included, takes the default: H.264 in MP4.
Encoding encodingOf(VideoFormat format) {
    switch (format) {
    case VideoFormat::Webm:
        return {"webm", AV_CODEC_ID_VP9, "VP9"};
    case VideoFormat::Gif:
        return {"gif", AV_CODEC_ID_GIF, "GIF"};
    default:
        return {"mp4", AV_CODEC_ID_H264, "H.264"};
    }
}

} // namespace

// open runs only when the file opened; when it fails, `ready` stays false and the partial file is
// discarded, so isOpen() reports the failure.
VideoWriter::VideoWriter(const char *path, VideoFormat videoFormat, int width, int height,
                         int framesPerSecond)
    : path(path), file(path, "video file"), width(width), height(height) {
    if (file.isOpen())
        ready = open(videoFormat, framesPerSecond);
    if (!ready && file.isOpen())
        file.discard();
}

// Freed in any state, since open may have stopped midway; the I/O buffer is freed through
// io->buffer, and pb is cleared so the format context keeps no pointer to the freed I/O context.
VideoWriter::~VideoWriter() {
    avfilter_graph_free(&palette);
    av_frame_free(&paletted);
    sws_freeContext(convert);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (format != nullptr) {
        format->pb = nullptr;
        avformat_free_context(format);
    }
}

// av_strerror turns the FFmpeg error code into text for the report; fail always returns false so
// callers can return its result directly.
bool VideoWriter::fail(const char *doing, int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(error, text, sizeof text);
    Diagnostics::error("cannot %s the video file '%s': %s", doing, path, text);
    return false;
}

bool VideoWriter::open(VideoFormat videoFormat, int framesPerSecond) {
    // The libraries' own log lines would bypass the program's reports: their
    // failures are reported here, from the codes they return
    av_log_set_level(AV_LOG_QUIET);
    Encoding encoding = encodingOf(videoFormat);
    // The muxer is chosen by its short name alone, with no file name, because output goes through
    // the custom I/O set up at the end of open.
    int error = avformat_alloc_output_context2(&format, nullptr, encoding.muxer, nullptr);
    if (error < 0)
        return fail("start", error);
    const AVCodec *encoder = avcodec_find_encoder(encoding.codec);
    if (encoder == nullptr) {
        Diagnostics::error("cannot write the video file '%s': this FFmpeg has no %s encoder", path,
                           encoding.name);
        return false;
    }
    AVStream *stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(encoder);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (stream == nullptr || codec == nullptr || frame == nullptr || packet == nullptr)
        return fail("start", AVERROR(ENOMEM));
    codec->width = width;
    codec->height = height;
    // A time base of 1/fps makes each frame's pts its frame number: at 25 fps frame 50 starts at 2
    // seconds. A group of framesPerSecond frames gives a key frame each second.
    codec->time_base = AVRational{1, framesPerSecond};
    codec->framerate = AVRational{framesPerSecond, 1};
    codec->gop_size = framesPerSecond;
    // The GIF encoder takes paletted frames, the others the usual 4:2:0 video
    codec->pix_fmt = videoFormat == VideoFormat::Gif ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
    // One thread: the same frames give the same file
    codec->thread_count = 1;
    if (videoFormat == VideoFormat::Mp4) {
        // Frames in order: with reordered frames the file starts with an
        // edit list that readers end one frame early
        codec->max_b_frames = 0;
        av_opt_set(codec->priv_data, "preset", "medium", 0);
        av_opt_set(codec->priv_data, "crf", "20", 0);
    } else if (videoFormat == VideoFormat::Webm) {
        // No target bit rate, so the crf value alone sets the quality.
        codec->bit_rate = 0;
        av_opt_set(codec->priv_data, "crf", "32", 0);
        av_opt_set(codec->priv_data, "deadline", "good", 0);
        av_opt_set(codec->priv_data, "cpu-used", "4", 0);
    }
    if (videoFormat == VideoFormat::Gif) {
        // Whole frames: the encoder's changed-rectangle and transparent-pixel
        // savings assume one palette for all the frames
        av_opt_set(codec->priv_data, "gifflags", "0", 0);
    }
    // Muxers that want codec headers stored once in the stream parameters set this flag; it has to
    // be set before avcodec_open2.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((error = avcodec_open2(codec, encoder, nullptr)) < 0)
        return fail("start the encoder of", error);
    // Copied only after the encoder is open, so the stream parameters include what opening
    // produced.
    if ((error = avcodec_parameters_from_context(stream->codecpar, codec)) < 0)
        return fail("start", error);
    stream->time_base = codec->time_base;

    // The frames handed in are converted to the encoder's format; a GIF's
    // to RGB first, for the palette filters
    frame->format = videoFormat == VideoFormat::Gif ? AV_PIX_FMT_RGB24 : codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    if ((error = av_frame_get_buffer(frame, 0)) < 0)
        return fail("start", error);
    if (videoFormat == VideoFormat::Gif && !openPalette(framesPerSecond))
        return false;

    // Once avio_alloc_context succeeds the buffer belongs to `io` and is freed in the destructor;
    // only when `io` could not be made is it freed here.
    unsigned char *buffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
    // Write-only (flag 1) with `this` as the opaque pointer for writeBytes and seekTo; seekTo lets
    // the muxer go back in the file and fill in what it learns only later.
    io = avio_alloc_context(buffer, ioBufferSize, 1, this, nullptr, writeBytes, seekTo);
    if (buffer == nullptr || io == nullptr) {
        if (io == nullptr)
            av_free(buffer);
        return fail("start", AVERROR(ENOMEM));
    }
    format->pb = io;
    // Tells libavformat that it did not open pb, so it does not close it.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if ((error = avformat_write_header(format, nullptr)) < 0)
        return fail("write", error);
    return true;
}

// The filters that make each frame's palette (from the frame's own colours)
// and map the frame to it with error diffusion.
bool VideoWriter::openPalette(int framesPerSecond) {
    palette = avfilter_graph_alloc();
    paletted = av_frame_alloc();
    if (palette == nullptr || paletted == nullptr)
        return fail("start", AVERROR(ENOMEM));
    // The buffer source's arguments: RGB24 frames of width x height, a time base of 1/fps and
    // square pixels; the pixel format is passed as its enum value.
    char source[160];
    snprintf(source, sizeof source, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=1/1",
             width, height, (int)AV_PIX_FMT_RGB24, framesPerSecond);
    int error = avfilter_graph_create_filter(&paletteIn, avfilter_get_by_name("buffer"), "in",
                                             source, nullptr, palette);
    if (error >= 0)
        error = avfilter_graph_create_filter(&paletteOut, avfilter_get_by_name("buffersink"), "out",
                                             nullptr, nullptr, palette);
    if (error < 0)
        return fail("start the palette filters of", error);
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    if (outputs == nullptr || inputs == nullptr) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return fail("start", AVERROR(ENOMEM));
    }
    // `outputs` names the graph's open end "in" (the buffer source) and `inputs` names "out" (the
    // sink), so the parsed chain reads from [in] and ends in [out].
    outputs->name = av_strdup("in");
    outputs->filter_ctx = paletteIn;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = paletteOut;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // split copies each frame: one copy makes a palette from that frame alone (stats_mode=single),
    // the other is mapped to that palette, and new=1 makes paletteuse take a new palette for each
    // frame.
    error = avfilter_graph_parse_ptr(
        palette, "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1", &inputs,
        &outputs, nullptr);
    // Both lists are freed whether or not parsing succeeded.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (error >= 0)
        error = avfilter_graph_config(palette, nullptr);
    if (error < 0)
        return fail("start the palette filters of", error);
    return true;
}

// Returns the byte count on success; a short write sets writeFailed, which finish checks, and
// returns an AVERROR from errno, or EIO when errno is 0.
int VideoWriter::writeBytes(void *data, unsigned char *bytes, int size) {
    VideoWriter *self = static_cast<VideoWriter *>(data);
    if (fwrite(bytes, 1, size, self->file.get()) != (size_t)size) {
        self->writeFailed = true;
        return AVERROR(errno != 0 ? errno : EIO);
    }
    return size;
}

int64_t VideoWriter::seekTo(void *data, int64_t offset, int whence) {
    VideoWriter *self = static_cast<VideoWriter *>(data);
    FILE *out = self->file.get();
    // AVSEEK_SIZE asks for the file size without moving: the position is remembered, the end is
    // measured and the position restored. Otherwise AVSEEK_FORCE is masked off before fseeko.
    if (whence == AVSEEK_SIZE) {
        long here = ftell(out);
        if (fseek(out, 0, SEEK_END) != 0)
            return AVERROR(errno);
        long size = ftell(out);
        fseek(out, here, SEEK_SET);
        return size;
    }
    if (fseeko(out, offset, whence & ~AVSEEK_FORCE) != 0)
        return AVERROR(errno);
    return ftello(out);
}

bool VideoWriter::writePackets() {
    for (;;) {
        // EAGAIN means the encoder needs more input and AVERROR_EOF that it is fully flushed; both
        // end the draining as success.
        int error = avcodec_receive_packet(codec, packet);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return true;
        if (error < 0)
            return fail("encode", error);
        // A duration of 0 becomes one tick of the codec time base, 1/fps seconds, before rescaling
        // to the stream's time base, which writing the header may have changed.
        if (packet->duration == 0) // every frame is shown for one frame's time
            packet->duration = 1;
        av_packet_rescale_ts(packet, codec->time_base, format->streams[0]->time_base);
        packet->stream_index = 0;
        error = av_interleaved_write_frame(format, packet);
        av_packet_unref(packet);
        if (error < 0)
            return fail("write", error);
    }
}

bool VideoWriter::addFrame(const unsigned char *pixels, int channels) {
    if (!ready)
        return false;
    // Any channel count other than 4 is read as RGB24.
    int from = channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    // The swscale context is made again only when the input pixel format changes: RGB frames
    // followed by RGBA frames cause one rebuild.
    if (convert == nullptr || convertFrom != from) {
        sws_freeContext(convert);
        convert =
            sws_getContext(width, height, (AVPixelFormat)from, width, height,
                           (AVPixelFormat)frame->format, SWS_BICUBIC, nullptr, nullptr, nullptr);
        convertFrom = from;
        if (convert == nullptr)
            return fail("convert the frames of", AVERROR(EINVAL));
    }
    // The encoder may still hold the frame's buffers; making it writable gives new buffers if so,
    // so the previous frame is not overwritten.
    int error = av_frame_make_writable(frame);
    if (error < 0)
        return fail("encode", error);
    // The pixels come bottom row first: the top row is the last one, and
    // the rows go upwards.
    int stride = width * channels;
    // With a negative stride swscale starts at the last row in memory and walks back: for width 4
    // RGB (stride 12) and height 3, rows are read at offsets 24, 12, 0.
    const uint8_t *source[1] = {pixels + (size_t)stride * (height - 1)};
    int sourceStride[1] = {-stride};
    sws_scale(convert, source, sourceStride, 0, height, frame->data, frame->linesize);
    // The pts counts frames from 0 in the codec's time base.
    frame->pts = frames++;
    if (palette == nullptr)
        return encode(frame);
    // KEEP_REF leaves `frame` its own reference, so it stays usable for the next call.
    if ((error = av_buffersrc_add_frame_flags(paletteIn, frame, AV_BUFFERSRC_FLAG_KEEP_REF)) < 0)
        return fail("encode", error);
    return encodePaletted();
}

// Encodes the frames the palette filters have made so far.
bool VideoWriter::encodePaletted() {
    for (;;) {
        // The filters may hold frames until they get more input; EAGAIN ends the loop, and
        // `paletted` is unreferenced after each frame so it can receive the next.
        int error = av_buffersink_get_frame(paletteOut, paletted);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return true;
        if (error < 0)
            return fail("encode", error);
        bool encoded = encode(paletted);
        av_frame_unref(paletted);
        if (!encoded)
            return false;
    }
}

// Hands the frame (NULL: the end) to the encoder and writes what it gives.
bool VideoWriter::encode(AVFrame *next) {
    int error = avcodec_send_frame(codec, next);
    if (error < 0)
        return fail("encode", error);
    return writePackets();
}

bool VideoWriter::finish() {
    if (!ready)
        return false;
    // Cleared first, so a second finish or a later addFrame returns false.
    ready = false;
    int error = 0;
    if (palette != nullptr) {
        // A null frame ends the filter input, so the filters release the frames they still hold;
        // those are encoded before the encoder itself is flushed.
        if ((error = av_buffersrc_add_frame(paletteIn, nullptr)) < 0) {
            fail("encode", error);
            file.discard();
            return false;
        }
        if (!encodePaletted()) {
            file.discard();
            return false;
        }
    }
    // A null frame starts the encoder's flush; writePackets then drains it to AVERROR_EOF.
    if (!encode(nullptr)) {
        file.discard();
        return false;
    }
    if ((error = av_write_trailer(format)) < 0) {
        fail("write", error);
        file.discard();
        return false;
    }
    // avio_flush pushes the buffered bytes through writeBytes; any write failure, recorded in
    // writeFailed or io->error, makes file.finish get false.
    avio_flush(io);
    return file.finish(!writeFailed && io->error >= 0);
}
