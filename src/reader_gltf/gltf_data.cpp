// The bytes behind the meshes: accessors within their bufferViews, views
// within their buffers, buffers within what holds them (the .glb's BIN
// chunk, a data: URI, a file beside the model). Every range is checked by
// subtraction from what is there, so no offset, length, stride or count in
// a file can point a read outside its bytes.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "io/file_info.h"
#include "io/open_file.h"
#include "io/read_file.h"
#include "model/growth.h"
#include "reader_gltf/gltf_read.h"

namespace vistrel {

namespace {

constexpr uint64_t float_type = 5126, ubyte_type = 5121, ushort_type = 5123, uint_type = 5125;

// The value of a base64 digit, -1 for anything else.
int base64_digit(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes base64 (its '=' padding optional) into out, which holds n / 4 * 3
// + 2 bytes: the bytes written, or -1 for text that is no base64.
int64_t base64_decode(const char* text, size_t n, unsigned char* out)
{
    size_t pad = 0;
    while (pad < 2 && n > 0 && text[n - 1] == '=') {
        n--;
        pad++;
    }
    if (n % 4 == 1 || (pad && (n + pad) % 4 != 0)) return -1;
    size_t o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; i++) {
        const int d = base64_digit(static_cast<unsigned char>(text[i]));
        if (d < 0) return -1;
        acc = (acc << 6 | uint32_t(d)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<unsigned char>(acc >> bits);
        }
    }
    return int64_t(o);
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Percent-decodes n bytes into out (n bytes at most): its length, or -1 for
// a '%' not followed by two hex digits.
int64_t percent_decode(const char* s, size_t n, char* out)
{
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] != '%') {
            out[o++] = s[i];
            continue;
        }
        const int hi = i + 2 < n ? hex_digit(s[i + 1]) : -1, lo = i + 2 < n ? hex_digit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return -1;
        out[o++] = char(hi << 4 | lo);
        i += 2;
    }
    return int64_t(o);
}

// Whether a path has a ".." component.
bool leaves_folder(const char* p, size_t n)
{
    size_t start = 0;
    for (size_t i = 0; i <= n; i++)
        if (i == n || p[i] == '/') {
            if (i - start == 2 && p[start] == '.' && p[start + 1] == '.') return true;
            start = i + 1;
        }
    return false;
}

// What a message shows of a name from the file: at most this many bytes.
constexpr int shown = 200;

int shown_length(size_t n)
{
    return n < size_t(shown) ? int(n) : shown;
}

} // namespace

int GltfRead::buffer(uint64_t index, const BufferBytes*& out)
{
    int32_t token;
    if (entry(buffers, index, "buffer", nullptr, 0, token) != 0) return -1;
    const int32_t b = int32_t(index);
    BufferBytes& bb = buffer_bytes[b];
    out = &bb;
    if (bb.found) return 0;
    uint64_t length;
    bool present;
    if (whole_member(token, "byteLength", length, present, "Buffer", b) != 0) return -1;
    if (!present) return fail("Buffer %d has no byteLength\n", b);
    const int32_t uri = json.member(token, "uri");
    if (uri < 0) {
        if (b != 0 || !has_bin) {
            if (glb && b == 0) return fail("Buffer 0 has no URI, and the file has no BIN chunk\n");
            return fail("Buffer %d has no URI, and only buffer 0 of a .glb file is its BIN chunk\n", b);
        }
        if (length > bin_length)
            return fail("Buffer 0 is %llu bytes long, more than the %llu of the file's BIN chunk\n",
                        static_cast<unsigned long long>(length), static_cast<unsigned long long>(bin_length));
        bb = {bin, length, true};
        return 0;
    }
    if (json.kind(uri) != json_string) return fail("Buffer %d: its \"uri\" is not a string\n", b);
    // The URI decoded from its JSON string: never longer than it lies.
    const size_t raw = json.raw_length(uri);
    char* text = static_cast<char*>(malloc(raw + 1));
    if (!text) return no_memory();
    const size_t n = size_t(json.string(uri, text, raw));
    text[n] = 0;
    const int got =
        n >= 5 && strncasecmp(text, "data:", 5) == 0 ? data_uri(b, text, n, length) : file_uri(b, text, n, length);
    free(text);
    return got;
}

int GltfRead::data_uri(int32_t b, const char* uri, size_t n, uint64_t length)
{
    const char* comma = static_cast<const char*>(memchr(uri, ',', n));
    const size_t head = comma ? size_t(comma - uri) : n;
    const auto is = [&](const char* type) { return head == strlen(type) && strncasecmp(uri, type, head) == 0; };
    if (!comma || !(is("data:application/octet-stream;base64") || is("data:application/gltf-buffer;base64")))
        return fail("Buffer %d: its data: URI is not base64 of application/octet-stream or "
                    "application/gltf-buffer\n",
                    b);
    const size_t digits = n - head - 1;
    unsigned char* bytes = static_cast<unsigned char*>(malloc(digits / 4 * 3 + 3));
    if (!bytes) return no_memory();
    const int64_t got = base64_decode(comma + 1, digits, bytes);
    if (got < 0) {
        free(bytes);
        return fail("Buffer %d: its data: URI is not valid base64\n", b);
    }
    if (uint64_t(got) < length) {
        free(bytes);
        return fail("Buffer %d: its data: URI holds %lld bytes, fewer than its byteLength of %llu\n", b,
                    static_cast<long long>(got), static_cast<unsigned long long>(length));
    }
    decoded[b] = bytes;
    buffer_bytes[b] = {bytes, length, true};
    return 0;
}

int GltfRead::file_uri(int32_t b, const char* uri, size_t n, uint64_t length)
{
    // A scheme is a ':' before the first '/': nothing but files beside the
    // model is read (a drive letter, "C:", is a scheme too).
    const char* colon = static_cast<const char*>(memchr(uri, ':', n));
    const char* slash = static_cast<const char*>(memchr(uri, '/', n));
    if (colon && (!slash || colon < slash))
        return fail("Buffer %d: the URI \"%.*s\" is not a file beside the model; only data: URIs and relative "
                    "file names are read\n",
                    b, shown_length(n), uri);
    char* name = static_cast<char*>(malloc(n + 1));
    if (!name) return no_memory();
    const int64_t decoded_length = percent_decode(uri, n, name);
    int result = 0;
    const size_t dn = decoded_length < 0 ? 0 : size_t(decoded_length);
    if (decoded_length < 0)
        result = fail("Buffer %d: the URI \"%.*s\" has a '%%' without two hex digits\n", b, shown_length(n), uri);
    else if (dn == 0)
        result = fail("Buffer %d: the URI is empty\n", b);
    else if (memchr(name, 0, dn))
        result = fail("Buffer %d: the URI \"%.*s\" names a file with a NUL byte\n", b, shown_length(n), uri);
    else if (name[0] == '/')
        result = fail("Buffer %d: the URI \"%.*s\" is an absolute path; only files in the model's folder and "
                      "below are read\n",
                      b, shown_length(n), uri);
    else if (leaves_folder(name, dn))
        result = fail("Buffer %d: the URI \"%.*s\" leaves the model's folder (..); only files in the model's "
                      "folder and below are read\n",
                      b, shown_length(n), uri);
    else if (!folder)
        result = fail("Buffer %d: the file \"%.*s\" cannot be read for a model given as bytes in memory, which "
                      "has no folder\n",
                      b, shown_length(dn), name);
    if (result != 0) {
        free(name);
        return result;
    }
    name[dn] = 0;
    const size_t nf = strlen(folder);
    char* path = static_cast<char*>(malloc(nf + dn + 1));
    if (!path) {
        free(name);
        return no_memory();
    }
    memcpy(path, folder, nf);
    memcpy(path + nf, name, dn + 1);
    free(name);

    int fd;
    uint64_t size;
    const OpenResult opened = open_input_file(path, UINT64_MAX, &fd, &size);
    struct stat st;
    if (opened == open_ok && file_status(fd, nullptr, &st) != 0) {
        close(fd);
        result = fail("Buffer %d: the file \"%.*s\" cannot be read\n", b, shown_length(strlen(path)), path);
    } else if (opened == open_not_regular) {
        result = fail("Buffer %d: \"%.*s\" is not a regular file\n", b, shown_length(strlen(path)), path);
    } else if (opened != open_ok) {
        result = fail("Buffer %d: the file \"%.*s\" cannot be opened\n", b, shown_length(strlen(path)), path);
    }
    if (result != 0) {
        free(path);
        return result;
    }
    // A file that several buffers name is read once.
    int32_t f = 0;
    while (f < nfiles && !(files[f].dev == st.st_dev && files[f].ino == st.st_ino))
        f++;
    if (f < nfiles) {
        close(fd);
    } else {
        unsigned char* data = nullptr;
        const int got = size > SIZE_MAX ? open_no_memory : read_open_file(fd, size_t(size), 0, &data);
        close(fd);
        if (got == open_no_memory || !growth::make_room(files, size_t(nfiles))) {
            free(data);
            free(path);
            return no_memory();
        }
        if (got != 0) {
            result = fail("Buffer %d: the file \"%.*s\" cannot be read\n", b, shown_length(strlen(path)), path);
            free(path);
            return result;
        }
        files[nfiles++] = {st.st_dev, st.st_ino, data, size};
        bytes_read += size;
    }
    if (files[f].size < length)
        result = fail("Buffer %d: the file \"%.*s\" holds %llu bytes, fewer than its byteLength of %llu\n", b,
                      shown_length(strlen(path)), path, static_cast<unsigned long long>(files[f].size),
                      static_cast<unsigned long long>(length));
    else
        buffer_bytes[b] = {files[f].data, length, true};
    free(path);
    return result;
}

int GltfRead::accessor(uint64_t index, AccessorUse use, Elements& out)
{
    // Resolved once for its use: an accessor serves one use only.
    if (index < uint64_t(accessors.n) && accessor_cache[index].use == use + 1) {
        out = accessor_cache[index].elements;
        return 0;
    }
    if (resolve_accessor(index, use, out) != 0) return -1;
    accessor_cache[index] = {out, uint8_t(use + 1)};
    return 0;
}

int GltfRead::resolve_accessor(uint64_t index, AccessorUse use, Elements& out)
{
    int32_t token;
    if (entry(accessors, index, "accessor", nullptr, 0, token) != 0) return -1;
    const int32_t a = int32_t(index);
    if (json.member(token, "sparse") >= 0) return fail("Accessor %d is sparse, which is not read\n", a);
    uint64_t type_number = 0, count = 0, offset = 0, view = 0;
    bool has_type, has_count, has_offset, has_view;
    if (whole_member(token, "componentType", type_number, has_type, "Accessor", a) != 0 ||
        whole_member(token, "count", count, has_count, "Accessor", a) != 0 ||
        whole_member(token, "byteOffset", offset, has_offset, "Accessor", a) != 0 ||
        whole_member(token, "bufferView", view, has_view, "Accessor", a) != 0)
        return -1;
    if (!has_type || !has_count) return fail("Accessor %d has no componentType or no count\n", a);
    const int32_t type = json.member(token, "type");
    if (use == use_positions) {
        if (type_number != float_type || !json.string_is(type, "VEC3"))
            return fail("Accessor %d: positions must be FLOAT VEC3 (componentType 5126); quantized positions "
                        "(KHR_mesh_quantization) are not read\n",
                        a);
        out.size = 12;
    } else {
        if (!json.string_is(type, "SCALAR") ||
            (type_number != ubyte_type && type_number != ushort_type && type_number != uint_type))
            return fail("Accessor %d: indices must be SCALAR UNSIGNED_BYTE, UNSIGNED_SHORT or UNSIGNED_INT\n", a);
        out.size = type_number == ubyte_type ? 1 : type_number == ushort_type ? 2 : 4;
    }
    out.count = count;
    out.stride = out.size;
    out.zeros = !has_view;
    out.p = nullptr;
    if (!has_view || count == 0) return 0;

    int32_t view_token;
    if (entry(views, view, "bufferView", "Accessor", a, view_token) != 0) return -1;
    const int32_t v = int32_t(view);
    uint64_t buffer_index = 0, view_offset = 0, view_length = 0, stride = 0;
    bool has_buffer, has_view_offset, has_length, has_stride;
    if (whole_member(view_token, "buffer", buffer_index, has_buffer, "BufferView", v) != 0 ||
        whole_member(view_token, "byteOffset", view_offset, has_view_offset, "BufferView", v) != 0 ||
        whole_member(view_token, "byteLength", view_length, has_length, "BufferView", v) != 0 ||
        whole_member(view_token, "byteStride", stride, has_stride, "BufferView", v) != 0)
        return -1;
    if (!has_buffer || !has_length) return fail("BufferView %d has no buffer or no byteLength\n", v);
    if (has_stride && stride < out.size)
        return fail("BufferView %d: its byteStride of %llu is less than accessor %d's elements of %u bytes\n", v,
                    static_cast<unsigned long long>(stride), a, out.size);
    if (has_stride) out.stride = stride;
    const BufferBytes* bytes;
    if (buffer(buffer_index, bytes) != 0) return -1;
    if (view_length > bytes->length || view_offset > bytes->length - view_length)
        return fail("BufferView %d: %llu bytes from byte %llu do not fit in buffer %llu of %llu bytes\n", v,
                    static_cast<unsigned long long>(view_length), static_cast<unsigned long long>(view_offset),
                    static_cast<unsigned long long>(buffer_index), static_cast<unsigned long long>(bytes->length));
    // The last element ends within the view: offset + (count - 1) * stride +
    // size <= length, by subtraction.
    const bool fits = out.size <= view_length && offset <= view_length - out.size &&
                      count - 1 <= (view_length - out.size - offset) / out.stride;
    if (!fits)
        return fail("Accessor %d: %llu elements of %u bytes, %llu apart from byte %llu, do not fit in bufferView %d "
                    "of %llu bytes\n",
                    a, static_cast<unsigned long long>(count), out.size, static_cast<unsigned long long>(out.stride),
                    static_cast<unsigned long long>(offset), v, static_cast<unsigned long long>(view_length));
    out.p = bytes->bytes + view_offset + offset;
    return 0;
}

} // namespace vistrel
