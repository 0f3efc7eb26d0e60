#include "writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "file_info.h"
#include "write_common.h"

#include <sys/stat.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

// Streaming sends the block on in pieces of about this size.
constexpr size_t stream_block = size_t(1) << 20;

bool pending_write(PendingFile& f, const void* data, size_t len);
void pending_abort(PendingFile*& f);

// Sends what the block holds on to its file.
bool out_flush(OutBuffer& b)
{
    if (b.failed) return false;
    if (!b.pending || b.len == 0) return true;
    if (!pending_write(*b.pending, b.data, b.len)) {
        b.failed = true;
        return false;
    }
    b.sent += b.len;
    b.len = 0;
    return true;
}

} // namespace

void out_init(OutBuffer& b)
{
    b = OutBuffer{nullptr, 0, 0, false, nullptr, 0};
}

void out_free(OutBuffer& b)
{
    free(b.data);
    pending_abort(b.pending);
    out_init(b);
}

uint64_t out_total(const OutBuffer& b)
{
    return b.sent + b.len;
}

bool out_grow(OutBuffer& b, size_t n)
{
    if (b.failed) return false;
    if (n <= b.cap - b.len) return true;
    if (b.pending && b.len) {
        if (!out_flush(b)) return false;
        if (n <= b.cap) return true;
    }
    if (n > SIZE_MAX / 2 - b.len) {
        b.failed = true;
        return false;
    }
    // Doubling keeps text output linear; a first block of 64 kB keeps small
    // files from many reallocations.
    size_t cap = b.cap ? b.cap : b.pending ? stream_block : 64 * 1024;
    while (cap - b.len < n)
        cap *= 2;
    unsigned char* grown = static_cast<unsigned char*>(realloc(b.data, cap));
    if (!grown) {
        b.failed = true;
        return false;
    }
    b.data = grown;
    b.cap = cap;
    return true;
}

void out_add(OutBuffer& b, const void* p, size_t n)
{
    if (!n || b.failed) return;
    // A large piece goes to the file as it lies.
    if (b.pending && n >= stream_block) {
        if (!out_flush(b)) return;
        if (!pending_write(*b.pending, p, n)) {
            b.failed = true;
            return;
        }
        b.sent += n;
        return;
    }
    if (!out_reserve(b, n)) return;
    memcpy(b.data + b.len, p, n);
    b.len += n;
}

void out_text(OutBuffer& b, const char* s)
{
    out_bytes(b, s, strlen(s));
}

void out_printf(OutBuffer& b, const char* format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        b.failed = true;
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out_bytes(b, small, static_cast<size_t>(n));
        return;
    }
    if (!out_reserve(b, static_cast<size_t>(n) + 1)) return;
    va_start(args, format);
    vsnprintf(reinterpret_cast<char*>(b.data + b.len), static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    b.len += static_cast<size_t>(n);
}

void output_init(Output& out)
{
    out.nfiles = 0;
    out.streaming = false;
    for (OutputFile& f : out.files) {
        f.path = nullptr;
        out_init(f.bytes);
    }
}

void output_free(Output& out)
{
    for (OutputFile& f : out.files) {
        free(f.path);
        out_free(f.bytes);
    }
    output_init(out);
}

PendingFile* pending_new(const char* target);

bool add_output_file(Output& out, const char* path)
{
    if (out.nfiles >= 2) return false;
    OutputFile& f = out.files[out.nfiles];
    const size_t n = strlen(path) + 1;
    f.path = static_cast<char*>(malloc(n));
    if (!f.path) return false;
    memcpy(f.path, path, n);
    out_init(f.bytes);
    out.nfiles++;
    if (out.streaming && !(f.bytes.pending = pending_new(path))) return false;
    return true;
}

SaveResult pending_result(const PendingFile* f);

int out_of_memory(Output& out, LogFn log)
{
    // A streaming file that could not be made or written is said as such.
    for (int i = 0; i < out.nfiles; i++) {
        const OutputFile& f = out.files[i];
        const SaveResult r = pending_result(f.bytes.pending);
        if (r != save_written) {
            log(r == save_cannot_open ? "Cannot open output file: \"%s\"\n" : "Cannot write output file: \"%s\"\n",
                f.path);
            output_free(out);
            return -1;
        }
    }
    output_free(out);
    log("Not enough memory to write the model\n");
    return -1;
}

// Measuring and checking the layers.

LayerShape* measure_layers(const Vistrel& model, LogFn log)
{
    if (model.validate() != 0) {
        log("The model is not whole and cannot be written\n");
        return nullptr;
    }
    LayerShape* shapes = static_cast<LayerShape*>(malloc(sizeof(LayerShape) * (size_t(model.nlayers) + 1)));
    if (!shapes) {
        log("Not enough memory to write the model\n");
        return nullptr;
    }
    for (int32_t i = 0; i < model.nlayers; i++) {
        const Layer& l = *model.layers[i];
        LayerShape& s = shapes[i];
        s = LayerShape{l.nvertices, 0, 0};
        for (int32_t f = 0; f < l.nfacetidx; f++) {
            int n = 0;
            for (int32_t v : l.facetidx[f].idx) {
                if (v == -1) continue;
                if (v < 1 || v > l.nvertices) {
                    log("Layer %d \"%s\": face %d has vertex number %d, outside 1 to %d\n", i + 1, l.name, f + 1, v,
                        l.nvertices);
                    free(shapes);
                    return nullptr;
                }
                n++;
            }
            s.nfaces += n >= 3;
            s.nquads += n == 4;
        }
        for (int32_t f = 0; f < l.nfacets; f++) {
            int n = 0;
            for (const Vertex& c : l.facets[f].corner)
                n += corner_used(c);
            if (n < 3) continue;
            s.nfaces++;
            s.nquads += n == 4;
            s.nvertices += n;
        }
    }
    return shapes;
}

// Material values.

void colour_of(const float in[3], float out[3])
{
    const bool given = in[0] >= 0 && in[0] <= 1 && in[1] >= 0 && in[1] <= 1 && in[2] >= 0 && in[2] <= 1;
    for (int k = 0; k < 3; k++)
        out[k] = given ? in[k] : 0;
}

void diffuse_of(const Layer& l, float out[3])
{
    colour_of(l.diffuse, out);
    const float* d = l.diffuse;
    if (!(d[0] >= 0 && d[0] <= 1 && d[1] >= 0 && d[1] <= 1 && d[2] >= 0 && d[2] <= 1)) out[0] = out[1] = out[2] = 0.7f;
}

float fraction_of(float v)
{
    if (!(v > 0)) return 0; // NaN too
    if (v > 1) v /= 100;
    return v > 1 ? 1 : v;
}

// Numbers and names as text.

namespace {

// Powers of ten that doubles hold exactly.
constexpr double exact_tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// d x 10^k, one correctly rounded operation for |k| <= 22.
double scaled(double d, int k)
{
    return k >= 0 ? d * exact_tens[k] : d / exact_tens[-k];
}

// Whether the decimal `digits` x 10^k reads as `v`. Read through double, whose
// one rounding could only mislead within a hair of the midpoint between two
// floats: such a candidate is refused, and a longer one is taken.
bool reads_as(long long digits, int k, float v)
{
    const double c = scaled(double(digits), k);
    if (static_cast<float>(c) != std::fabs(v)) return false;
    const double a = std::fabs(double(v));
    const double up = (a + double(std::nextafter(std::fabs(v), INFINITY))) / 2;
    const double down = (a + double(std::nextafter(std::fabs(v), 0.0f))) / 2;
    const double hair = a * 0x1p-50;
    return std::fabs(c - up) > hair && std::fabs(c - down) > hair;
}

// The shortest digits (at most 9) that read back as v, for 1e-13 <= |v| < 1e21:
// `digits` without trailing zeros, and the decimal exponent of the first.
// Nine digits always read back: they lie within 5e-9 of v relative, and
// floats lie at least 6e-8 apart relative.
bool shortest_digits(float v, long long& digits, int& ndigits, int& exp10)
{
    const double a = std::fabs(double(v));
    int e = static_cast<int>(std::floor(std::log10(a)));
    if (e < -13 || e > 20) return false;
    long long d = std::llround(scaled(a, 8 - e));
    if (d >= 1000000000LL) {
        e++;
        d = std::llround(scaled(a, 8 - e));
    } else if (d < 100000000LL) {
        e--;
        d = std::llround(scaled(a, 8 - e));
    }
    if (d < 100000000LL || d >= 1000000000LL) return false;
    int n = 9;
    for (int p = 1; p < 9; p++) {
        long long c = std::llround(double(d) / exact_tens[9 - p]);
        int ce = e;
        if (c == static_cast<long long>(exact_tens[p])) {
            c /= 10;
            ce++;
        }
        if (reads_as(c, ce - p + 1, v)) {
            d = c;
            n = p;
            e = ce;
            break;
        }
    }
    while (n > 1 && d % 10 == 0) {
        d /= 10;
        n--;
    }
    digits = d;
    ndigits = n;
    exp10 = e;
    return true;
}

} // namespace

int format_float(char* buf, float v)
{
    long long d;
    int n, e;
    if (v == 0 || !std::isfinite(v) || !shortest_digits(v, d, n, e)) {
        // Zero, infinities, NaN and the far ends of the range: printf's own
        // digits, the shortest of 6 and 9 that read back.
        int len = snprintf(buf, 32, "%.6g", static_cast<double>(v));
        if (std::isfinite(v) && strtof(buf, nullptr) != v) len = snprintf(buf, 32, "%.9g", static_cast<double>(v));
        // A locale with a decimal comma must not reach the file.
        for (int i = 0; i < len; i++)
            if (buf[i] == ',') buf[i] = '.';
        return len;
    }
    char digits[12];
    for (int i = n - 1; i >= 0; i--, d /= 10)
        digits[i] = static_cast<char>('0' + d % 10);
    char* p = buf;
    if (std::signbit(v)) *p++ = '-';
    if (e >= -5 && e < 9) {
        // Plain notation: 123.45, 0.00012, 1200.
        if (e < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > e; i--)
                *p++ = '0';
            memcpy(p, digits, size_t(n));
            p += n;
        } else {
            for (int i = 0; i <= e || i < n; i++) {
                if (i == e + 1) *p++ = '.';
                *p++ = i < n ? digits[i] : '0';
            }
        }
    } else {
        // Exponent notation as printf's %g writes it: 1.5e-07, 2e+20.
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            memcpy(p, digits + 1, size_t(n - 1));
            p += n - 1;
        }
        p += snprintf(p, 8, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    }
    *p = 0;
    return static_cast<int>(p - buf);
}

void out_floats(OutBuffer& b, const float* v, int n)
{
    char buf[40 * 4];
    size_t len = 0;
    for (int k = 0; k < n && k < 4; k++) {
        buf[len++] = ' ';
        len += static_cast<size_t>(format_float(buf + len, v[k]));
    }
    out_bytes(b, buf, len);
}

void token_name(const char* name, int32_t layer, char out[80])
{
    if (!name[0]) {
        snprintf(out, 80, "layer%d", layer + 1);
        return;
    }
    size_t i = 0;
    for (; name[i] && i < 79; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out[i] = c <= ' ' || c == 0x7f ? '_' : static_cast<char>(c);
    }
    out[i] = 0;
}

const char* base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char* with_extension(const char* path, const char* ext)
{
    const char* base = base_name(path);
    const char* dot = strrchr(base, '.');
    const size_t keep = dot && dot != base ? static_cast<size_t>(dot - path) : strlen(path);
    const size_t n = keep + strlen(ext) + 1;
    char* out = static_cast<char*>(malloc(n));
    if (!out) return nullptr;
    memcpy(out, path, keep);
    memcpy(out + keep, ext, strlen(ext) + 1);
    return out;
}

// The table of output formats.

int write_vsl(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log);
int write_obj(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log);
int write_stl(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log);
int write_ply(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log);
int write_gltf(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log);
int write_glb(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log);

const OutputFormatRow output_formats[] = {
    {output_vsl, ".vsl", write_vsl}, {output_obj, ".obj", write_obj},    {output_stl, ".stl", write_stl},
    {output_ply, ".ply", write_ply}, {output_gltf, ".gltf", write_gltf}, {output_glb, ".glb", write_glb},
};
const size_t noutput_formats = sizeof output_formats / sizeof output_formats[0];

const char* output_extensions()
{
    return ".vsl, .obj, .stl, .ply, .gltf or .glb";
}

const OutputFormatRow* output_format_for(const char* filename)
{
    const size_t n = strlen(filename);
    for (const OutputFormatRow& row : output_formats) {
        const size_t e = strlen(row.extension);
        if (n <= e || filename[n - e - 1] == '/') continue;
        bool same = true;
        for (size_t i = 0; i < e && same; i++)
            same = tolower(static_cast<unsigned char>(filename[n - e + i])) == row.extension[i];
        if (same) return &row;
    }
    return nullptr;
}

// The image carries the lights of the filled slots, as the loader's object
// does: an importer need not count them in nlights (the 3DS reader does not),
// and a converted file would lose them. The count is put back afterwards.
struct CountedLights {
    Vistrel& model;
    const int32_t kept;
    explicit CountedLights(const Vistrel& m) : model(const_cast<Vistrel&>(m)), kept(m.nlights)
    {
        int32_t n = 0;
        while (n < max_lights && model.lights[n])
            n++;
        if (kept >= 0 && kept <= max_lights) model.nlights = n;
    }
    ~CountedLights() { model.nlights = kept; }
};

int write_vsl(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log)
{
    CountedLights lights(model);
    const int size = model.serialized_size(options.form);
    if (size < 0) {
        log("The model is too large for a .vsl file\n");
        return -1;
    }
    if (!add_output_file(out, path) || (!out.streaming && !out_reserve(out.files[0].bytes, size_t(size))))
        return out_of_memory(out, log);
    auto append = [](void* context, const void* data, size_t len) {
        OutBuffer& b = *static_cast<OutBuffer*>(context);
        out_bytes(b, data, len);
        return b.failed ? -1 : 0;
    };
    if (model.write_image(append, &out.files[0].bytes, options.form) != 0) return out_of_memory(out, log);
    return 0;
}

// Saving.

namespace {

bool write_all(int fd, const unsigned char* p, size_t len)
{
    while (len > 0) {
        const size_t chunk = len < (size_t(1) << 30) ? len : (size_t(1) << 30);
        const ssize_t n = write(fd, p, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A new file beside `dest`, mode 0644 less the umask; its name (malloc'd) in
// *tmp. -1 when none can be created.
int create_beside(const char* dest, char** tmp)
{
    const char* slash = strrchr(dest, '/');
    const size_t dir = slash ? static_cast<size_t>(slash - dest) + 1 : 0;
    const size_t room = dir + 64;
    char* name = static_cast<char*>(malloc(room));
    if (!name) return -1;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    for (int attempt = 0; attempt < 100; attempt++) {
        memcpy(name, dest, dir);
        snprintf(name + dir, room - dir, ".vistrel-%ld-%ld-%d.tmp", static_cast<long>(getpid()),
                 static_cast<long>(ts.tv_nsec), attempt);
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *tmp = name;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) break;
    }
    free(name);
    return -1;
}

} // namespace

// A file under way: created beside its target on the first write, renamed
// over the target by pending_commit.
struct PendingFile {
    char* target;
    char* dest; // the target's real path when it exists
    char* tmp;
    int fd;
    bool exists;
    mode_t mode;
    SaveResult result; // save_written while all is well
};

PendingFile* pending_new(const char* target)
{
    PendingFile* f = static_cast<PendingFile*>(calloc(1, sizeof(PendingFile)));
    if (!f) return nullptr;
    const size_t n = strlen(target) + 1;
    f->target = static_cast<char*>(malloc(n));
    if (!f->target) {
        free(f);
        return nullptr;
    }
    memcpy(f->target, target, n);
    f->fd = -1;
    f->result = save_written;
    return f;
}

SaveResult pending_result(const PendingFile* f)
{
    return f ? f->result : save_written;
}

namespace {

// Probes the target and creates the new file beside it. The target must be
// openable for writing, as if it were written in place; probed without
// creating or truncating, O_NONBLOCK keeping a FIFO from hanging the call.
bool pending_begin(PendingFile& f)
{
    if (f.fd >= 0) return true;
    if (f.result != save_written) return false;
    const int probe = open(f.target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0) {
        FileInfo info;
        f.exists = file_info(probe, &info) == 0 && info.regular;
        f.mode = f.exists ? info.permissions : 0;
        close(probe);
        if (!f.exists) {
            f.result = save_cannot_open;
            return false;
        }
        f.dest = realpath(f.target, nullptr);
        if (!f.dest) {
            f.result = save_cannot_write;
            return false;
        }
    } else if (errno != ENOENT) {
        f.result = save_cannot_open;
        return false;
    }
    f.fd = create_beside(f.dest ? f.dest : f.target, &f.tmp);
    if (f.fd < 0) {
        f.result = save_cannot_open;
        return false;
    }
    if (f.exists && fchmod(f.fd, f.mode) != 0) {
        f.result = save_cannot_write;
        return false;
    }
    return true;
}

bool pending_write(PendingFile& f, const void* data, size_t len)
{
    if (!pending_begin(f)) return false;
    if (!write_all(f.fd, static_cast<const unsigned char*>(data), len)) {
        f.result = save_cannot_write;
        return false;
    }
    return true;
}

// Releases the file; one not committed is removed, leaving the target as it was.
void pending_abort(PendingFile*& f)
{
    if (!f) return;
    if (f->fd >= 0) close(f->fd);
    if (f->tmp) unlink(f->tmp);
    free(f->tmp);
    free(f->dest);
    free(f->target);
    free(f);
    f = nullptr;
}

// Sends the rest, syncs, closes and renames the new file over the target.
SaveResult pending_commit(OutBuffer& b)
{
    if (!b.pending) return save_cannot_write;
    PendingFile& f = *b.pending;
    if (!out_flush(b) || !pending_begin(f)) return f.result != save_written ? f.result : save_cannot_write;
    bool ok = fsync(f.fd) == 0;
    ok = close(f.fd) == 0 && ok;
    f.fd = -1;
    ok = ok && rename(f.tmp, f.dest ? f.dest : f.target) == 0;
    if (!ok) return f.result = save_cannot_write;
    // In place now: nothing to remove.
    free(f.tmp);
    f.tmp = nullptr;
    return save_written;
}

} // namespace

namespace {

struct VslContent {
    const Vistrel& model;
    int form;
};

int vsl_content(void* context, ImageSink sink, void* sink_context)
{
    const VslContent& c = *static_cast<const VslContent*>(context);
    CountedLights lights(c.model);
    return c.model.write_image(sink, sink_context, c.form);
}

// A message for a file that could not be saved; -1.
int save_failed(SaveResult r, const char* path, LogFn log)
{
    switch (r) {
    case save_written: return 0;
    case save_cannot_open: log("Cannot open output file: \"%s\"\n", path); break;
    case save_cannot_write: log("Cannot write output file: \"%s\"\n", path); break;
    case save_no_memory: log("Not enough memory to save the model\n"); break;
    case save_partly_written: log("The output file was only partly written: \"%s\"\n", path); break;
    }
    return -1;
}

} // namespace

int write_model_file(const Vistrel& model, const char* filename, const WriteOptions& options, LogFn log)
{
    const OutputFormatRow* row = output_format_for(filename);
    if (!row) return -2;
    if (row->format == output_vsl) {
        // The native image goes the save plug-in's way, written as it is made.
        {
            CountedLights lights(model);
            if (model.serialized_size(options.form) < 0) {
                log("The model is too large for a .vsl file\n");
                return -1;
            }
        }
        VslContent content{model, options.form};
        return save_failed(save_file(filename, vsl_content, &content), filename, log);
    }
    Output out;
    output_init(out);
    out.streaming = true;
    // The writer reports its own failures and those of its files' writing.
    if (row->write(model, filename, options, out, log) != 0) {
        output_free(out);
        return -1;
    }
    // The file beside first, so that the main file never names a missing one.
    int rc = 0;
    for (int i = out.nfiles - 1; i >= 0 && rc == 0; i--) {
        OutputFile& f = out.files[i];
        rc = save_failed(pending_commit(f.bytes), f.path, log);
    }
    output_free(out);
    return rc;
}
