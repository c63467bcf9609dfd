// gatedesk-scan: scans once with the first device SANE lists and hands the frames to the desk on
// standard output (records in platform/ScanProtocol.h). The desk runs it as a child process: a
// driver that hangs or crashes then costs one scan, never the desk with the guard's visit list.
#include "platform/ScanProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sane/sane.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

static_assert(int(SANE_FRAME_GRAY) == scanproto::Gray && int(SANE_FRAME_RGB) == scanproto::Rgb &&
              int(SANE_FRAME_RED) == scanproto::Red && int(SANE_FRAME_GREEN) == scanproto::Green &&
              int(SANE_FRAME_BLUE) == scanproto::Blue);

#ifdef __SANITIZE_ADDRESS__
// SANE's backends keep buffers until they are unloaded: the sanitizer build looks for memory errors, not leaks.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

// The desk reads every record; when it is gone (or has given up on this scan) there is nobody to
// tell, and closing the device cleanly is not worth waiting for.
void writeAll(const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, p, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            _exit(3);
        p += written;
        size -= std::size_t(written);
    }
}

void record(char tag, const void *payload = nullptr, std::size_t size = 0)
{
    unsigned char header[scanproto::kHeaderSize];
    header[0] = static_cast<unsigned char>(tag);
    scanproto::putUint32(header + 1, std::uint32_t(size));
    writeAll(header, sizeof header);
    if (size > 0)
        writeAll(payload, size);
}

SANE_Status failed(SANE_Status status)
{
    const char *text = sane_strstatus(status);
    record(scanproto::kFailure, text, std::strlen(text));
    std::fprintf(stderr, "gatedesk-scan: %s\n", text);
    return status;
}

// Lists, opens and reads; `handle` is left open for the caller to close after the last record.
SANE_Status scan(SANE_Handle &handle)
{
    const SANE_Device **devices = nullptr;
    SANE_Status status = sane_get_devices(&devices, SANE_FALSE);
    if (status != SANE_STATUS_GOOD)
        return failed(status);
    if (!devices || !devices[0]) {
        record(scanproto::kNoDevice);
        return SANE_STATUS_GOOD;
    }
    const char *name = devices[0]->name;
    record(scanproto::kDevice, name, std::strlen(name));
    status = sane_open(name, &handle);
    if (status != SANE_STATUS_GOOD) {
        handle = nullptr;
        return failed(status);
    }

    std::vector<SANE_Byte> buffer(64 * 1024);
    for (;;) {
        status = sane_start(handle);
        if (status != SANE_STATUS_GOOD)
            return failed(status);
        SANE_Parameters params{};
        status = sane_get_parameters(handle, &params);
        if (status != SANE_STATUS_GOOD)
            return failed(status);
        scanproto::Parameters p;
        p.format = params.format;
        p.lastFrame = params.last_frame ? 1 : 0;
        p.bytesPerLine = params.bytes_per_line;
        p.pixelsPerLine = params.pixels_per_line;
        p.lines = params.lines;
        p.depth = params.depth;
        unsigned char encoded[4 * scanproto::kParameterCount];
        scanproto::encodeParameters(p, encoded);
        record(scanproto::kParameters, encoded, sizeof encoded);
        for (;;) {
            SANE_Int length = 0;
            status = sane_read(handle, buffer.data(), SANE_Int(buffer.size()), &length);
            if (status == SANE_STATUS_EOF)
                break;
            if (status != SANE_STATUS_GOOD)
                return failed(status);
            if (length > 0)
                record(scanproto::kBytes, buffer.data(), std::size_t(length));
        }
        if (params.last_frame)
            break;
    }
    record(scanproto::kEnd);
    return SANE_STATUS_GOOD;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        std::fprintf(stderr, "%s: takes no arguments; gatedesk runs it to scan a document and reads the picture "
                             "from its standard output\n",
                     argv[0]);
        return 2;
    }
#ifdef __linux__
    // A scan nobody waits for any more only holds the scanner.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    std::signal(SIGPIPE, SIG_IGN);

    SANE_Int version = 0;
    SANE_Status status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) {
        failed(status);
        return 1;
    }
    SANE_Handle handle = nullptr;
    status = scan(handle);
    // The last record is out: the desk has what it needs even if a driver hangs from here on.
    if (handle) {
        sane_cancel(handle);
        sane_close(handle);
    }
    sane_exit();
    return status == SANE_STATUS_GOOD ? 0 : 1;
}
