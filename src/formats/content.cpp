#include "formats/content.h"

#include <cstdint>
#include <cstring>

namespace vistrel {

namespace {

bool starts_with(const unsigned char* head, size_t n, const char* magic, size_t len)
{
    return n >= len && memcmp(head, magic, len) == 0;
}

template <size_t N> bool starts_with(const unsigned char* head, size_t n, const char (&magic)[N])
{
    return starts_with(head, n, magic, N - 1);
}

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

bool is_line_end(unsigned char c)
{
    return c == '\n' || c == '\r';
}

// Past a line end at i (CR LF, LF or CR).
size_t after_line_end(const unsigned char* p, size_t n, size_t i)
{
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') return i + 2;
    return i + 1;
}

// Past a UTF-8 byte order mark and blank space (blanks, tabs, line ends).
size_t text_start(const unsigned char* p, size_t n)
{
    size_t i = starts_with(p, n, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < n && (is_blank(p[i]) || is_line_end(p[i])))
        i++;
    return i;
}

// How many pairs a DXF test looks at before it believes the text.
constexpr int pairs_looked_at = 4;

bool is_dxf_text(const unsigned char* p, size_t n, uint64_t size)
{
    const bool whole = n == size;
    int pairs = 0;
    for (size_t i = text_start(p, n); pairs < pairs_looked_at && i < n;) {
        // The code: an integer alone on its line, blanks around it allowed.
        while (i < n && is_blank(p[i]))
            i++;
        if (i < n && (p[i] == '-' || p[i] == '+')) i++;
        const size_t digits = i;
        while (i < n && p[i] >= '0' && p[i] <= '9' && i - digits < 10)
            i++;
        const bool some = i > digits;
        while (i < n && is_blank(p[i]))
            i++;
        // The first bytes may end anywhere in a file longer than they are.
        if (i == n) return pairs > 0 && !whole;
        if (!some || !is_line_end(p[i])) return false;
        i = after_line_end(p, n, i);
        // A code must have its value's line after it.
        if (i == n) return pairs > 0;
        // The value: anything but a NUL up to its line's end, or the file's.
        while (i < n && !is_line_end(p[i]) && p[i] != 0)
            i++;
        if (i < n && p[i] == 0) return false;
        pairs++;
        if (i == n) break;
        i = after_line_end(p, n, i);
    }
    return pairs > 0;
}

bool is_dxf_binary(const unsigned char* p, size_t n)
{
    static constexpr char sentinel[] = "AutoCAD Binary DXF\r\n\x1a";
    // The sentinel ends in a NUL, which the literal holds as its end.
    return starts_with(p, n, sentinel, sizeof sentinel);
}

} // namespace

bool is_dxf_content(const unsigned char* head, size_t n, uint64_t size)
{
    return is_dxf_binary(head, n) || is_dxf_text(head, n, size);
}

const char* describe_other_file(const unsigned char* p, size_t n)
{
    if (starts_with(p, n, "\x89PNG\r\n\x1a\n")) return "it looks like a PNG image";
    if (starts_with(p, n, "\xFF\xD8\xFF")) return "it looks like a JPEG image";
    if (starts_with(p, n, "GIF87a") || starts_with(p, n, "GIF89a")) return "it looks like a GIF image";
    if (starts_with(p, n, "II*\0") || starts_with(p, n, "MM\0*")) return "it looks like a TIFF image";
    if (starts_with(p, n, "BM") && n >= 14) return "it looks like a BMP image";
    if (starts_with(p, n, "PK\x03\x04") || starts_with(p, n, "PK\x05\x06")) return "it looks like a ZIP archive";
    if (starts_with(p, n, "%PDF-")) return "it looks like a PDF document";
    if (starts_with(p, n, "\x1F\x8B")) return "it looks like gzip-compressed data";
    if (starts_with(p, n, "<?xml")) return "it looks like an XML document";
    return nullptr;
}

bool is_text_content(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r' && p[i] != '\f') return false;
    return true;
}

} // namespace vistrel
