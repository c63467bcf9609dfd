/*
 * Decodes JPEG bytes with libjpeg, turning every libjpeg error, and every warning, into a longjmp
 * back into decode(). decode() then destroys the decompressor, frees the half-built image and
 * throws PictureError with libjpeg's formatted message. ErrorManager carries the jump target and
 * the message buffer next to libjpeg's own error fields. looksLikeJpeg() lets callers choose this
 * decoder from the data itself.
 */
#include "platform/Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace jpeg {

namespace {

// base must stay the first member: cinfo->err points at it, and onError casts that pointer back to
// the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit, which libjpeg requires never to return. It formats the message into
// err->message and jumps to the setjmp in decode().
void onError(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A warning (for example premature end of data) means the picture is incomplete: treat it as an error.
void onMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes -1 for warnings and 0 or more for trace and info messages; only warnings are
    // escalated.
    if (level < 0)
        onError(cinfo);
}

} // namespace

// The first three bytes of a JPEG file are FF D8 FF (start-of-image marker followed by the next
// marker's lead byte).
bool looksLikeJpeg(const QByteArray &data)
{
    return data.size() >= 3 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 && uchar(data[2]) == 0xFF;
}

QImage decode(const QByteArray &data)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    // Nothing with a destructor lives between setjmp and the jumps.
    QImage *image = nullptr;
    // Non-zero only when onError or the size check below jumps back here; the first pass returns 0
    // and goes on to decode.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete image;
        throw PictureError(std::string("JPEG error: ") + err.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // Held through a raw pointer so the jump can free it with delete. RGB888 has three bytes per
    // pixel, matching the JCS_RGB output requested above.
    image = new QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    // QImage is null when it cannot allocate the requested size; this takes the same error path
    // with its own message.
    if (image->isNull()) {
        std::snprintf(err.message, sizeof err.message, "picture too large");
        std::longjmp(err.jump, 1);
    }
    // Decodes one row per call straight into the image's scan line.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // The pixels are moved out before the heap QImage is deleted.
    QImage result = std::move(*image);
    delete image;
    return result;
}

} // namespace jpeg
