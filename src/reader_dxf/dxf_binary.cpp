// The forms a DXF file comes in: text whose lines end in line feeds (with or
// without carriage returns before them) or in carriage returns alone, and
// binary DXF, whose pairs reach the same handlers as the text's.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "reader_dxf/dxf.h"

namespace vistrel {

namespace {

// The start of every binary DXF file.
constexpr char sentinel[] = "AutoCAD Binary DXF\r\n\x1a";
constexpr size_t sentinel_size = sizeof sentinel; // its NUL included

// How a binary value is stored, by its group code's range.
enum Kind { text, real, int16, int32, int64, byte, chunk, unknown };

Kind kind_of(int c)
{
    if ((c >= 0 && c <= 9) || (c >= 100 && c <= 109) || (c >= 300 && c <= 309) || (c >= 320 && c <= 369) ||
        (c >= 390 && c <= 399) || (c >= 410 && c <= 419) || (c >= 430 && c <= 439) || (c >= 470 && c <= 481) ||
        c == 999 || (c >= 1000 && c <= 1003) || (c >= 1005 && c <= 1009))
        return text;
    if ((c >= 10 && c <= 59) || (c >= 110 && c <= 149) || (c >= 210 && c <= 239) || (c >= 460 && c <= 469) ||
        (c >= 1010 && c <= 1059))
        return real;
    if ((c >= 60 && c <= 79) || (c >= 170 && c <= 179) || (c >= 270 && c <= 289) || (c >= 370 && c <= 389) ||
        (c >= 400 && c <= 409) || (c >= 1060 && c <= 1070))
        return int16;
    if ((c >= 90 && c <= 99) || (c >= 420 && c <= 429) || (c >= 440 && c <= 459) || c == 1071) return int32;
    if (c >= 160 && c <= 169) return int64;
    if (c >= 290 && c <= 299) return byte;
    if ((c >= 310 && c <= 319) || c == 1004) return chunk;
    return unknown;
}

template <typename T> T load(const char* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

bool DXF::decide_form(const char* data, size_t size, bool last)
{
    const size_t seen = size < sentinel_size ? size : sentinel_size;
    if (memcmp(data, sentinel, seen) == 0) {
        if (seen < sentinel_size) {
            if (!last) return false;
        } else {
            // Files begin with code 0 (SECTION) or a comment (999). As two
            // bytes, 0 is followed by another zero (a name is never empty)
            // and 999 is E7 03; as one byte, 999 is escaped by 255.
            if (size < sentinel_size + 2 && !last) return false;
            const bool two =
                size >= sentinel_size + 2 &&
                (data[sentinel_size + 1] == 0 ||
                 (static_cast<unsigned char>(data[sentinel_size]) == 0xE7 && data[sentinel_size + 1] == 0x03));
            scan_form = two ? form_binary2 : form_binary1;
            form_skip = sentinel_size;
            return true;
        }
    }
    // The first line end tells which ends the lines.
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n' || data[i] == 0) break;
        if (data[i] == '\r') {
            if (i + 1 == size && !last) return false;
            scan_form = i + 1 < size && data[i + 1] != '\n' && data[i + 1] != 0 ? form_cr : form_lf;
            return true;
        }
        if (i + 1 == size && !last) return false;
    }
    scan_form = form_lf;
    return true;
}

size_t DXF::scan_binary(char* data, size_t size, bool last, bool& ended)
{
    // The sentinel comes once, before the first pair.
    size_t p = form_skip;
    form_skip = 0;
    // A number reaches the handlers as text, as it would stand in a text
    // file: written to as many digits as give it back exactly, and padded
    // with zeros as the text is.
    char number[64 + PaddedText::padding];
    // A pair the data cuts off is read once more of it is there; at the end
    // of the file it is dropped.
    ended = last;
    while (!out_of_memory) {
        size_t at = p;
        int code;
        if (scan_form == form_binary2) {
            if (size - at < 2) return p;
            code = load<int16_t>(data + at);
            at += 2;
        } else {
            if (size - at < 1) return p;
            code = static_cast<unsigned char>(data[at++]);
            if (code == 255) {
                if (size - at < 2) return p;
                code = load<int16_t>(data + at);
                at += 2;
            }
        }
        const Kind kind = kind_of(code);
        size_t width = 0;
        switch (kind) {
        case text: {
            const void* nul = memchr(data + at, 0, size - at);
            if (!nul) return p;
            width = static_cast<size_t>(static_cast<const char*>(nul) - (data + at)) + 1;
            break;
        }
        case real: width = 8; break;
        case int16: width = 2; break;
        case int32: width = 4; break;
        case int64: width = 8; break;
        case byte: width = 1; break;
        case chunk:
            if (size - at < 1) return p;
            width = 1 + static_cast<unsigned char>(data[at]);
            break;
        case unknown:
            // Its value's size is not known: nothing after it can be read,
            // and the read says where it stopped.
            unknown_code = code;
            unknown_code_at = scanned + p;
            ended = true;
            return size;
        }
        if (size - at < width) return p;
        char* value = number;
        memset(number, 0, sizeof number);
        switch (kind) {
        case text: value = data + at; break;
        case real: snprintf(number, 64, "%.17g", load<double>(data + at)); break;
        case int16: snprintf(number, 64, "%d", int(load<int16_t>(data + at))); break;
        case int32: snprintf(number, 64, "%" PRId32, load<int32_t>(data + at)); break;
        case int64: snprintf(number, 64, "%" PRId64, load<int64_t>(data + at)); break;
        case byte: snprintf(number, 64, "%u", unsigned(static_cast<unsigned char>(data[at]))); break;
        default: break; // a chunk of bytes reaches its handler as an empty value
        }
        p = at + width;
        dispatch(code, value);
    }
    return p;
}

} // namespace vistrel
