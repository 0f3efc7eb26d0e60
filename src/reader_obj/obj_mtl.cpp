// The material files: which files mtllib names, and their materials' values
// into the layers of the same names. The values are read as our OBJ writer
// writes them: Ka, Kd and Ks the colours (one number: a grey), Ns 0 to 1000
// the shininess, d the opacity (so transparency 1 - d) or, without a d, Tr
// the transparency, map_Kd the texture's file name after its options. Each
// is inverted exactly: the value read is the one whose writing gives the
// number in the file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/open_file.h"
#include "io/read_file.h"
#include "model/growth.h"
#include "model/names.h"
#include "model/repeated_message.h"
#include "reader_obj/obj.h"
#include "reader_obj/obj_scan.h"

namespace vistrel {

using namespace obj_scan;

namespace {

constexpr size_t pad = OBJ::buffer_padding;

// How many words of a mtllib line are joined at most into one file name.
constexpr int max_joined_words = 8;

// The float nearest `guess` (within two units in the last place) that
// `gives` takes, else the guess itself.
template <class Gives> float nearest_inverse(float guess, Gives gives)
{
    if (gives(guess)) return guess;
    float up = guess, down = guess;
    for (int k = 0; k < 2; k++) {
        up = std::nextafter(up, INFINITY);
        if (gives(up)) return up;
        down = std::nextafter(down, -INFINITY);
        if (gives(down)) return down;
    }
    return guess;
}

// Of the floats that `gives` takes, the one of fewest significant digits
// near `guess`: several floats may give the number in the file (1 - t
// keeps fewer bits of a small t), and the shortest is the value a person or
// a percentage put there (a 3DS transparency of 17 % is 0.17 again). printf
// and strtod agree on the decimal point whatever the locale.
template <class Gives> float inverse_of(double guess, Gives gives)
{
    char text[32];
    for (int digits = 1; digits <= 9; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, guess);
        const float c = strtof(text, nullptr);
        if (gives(c)) return c;
    }
    return nearest_inverse(static_cast<float>(guess), gives);
}

// The writer's Ns is shininess x 1000 as a float.
float shininess_of(float ns)
{
    if (!(ns > 0)) return 0;
    if (ns >= 1000) return 1;
    return inverse_of(double(ns) / 1000, [ns](float s) { return static_cast<float>(s * 1000) == ns; });
}

// The writer's d is 1 - transparency as a float.
float transparency_of(float d)
{
    if (!(d < 1)) return 0;
    if (d <= 0) return 1;
    return inverse_of(1.0 - double(d), [d](float t) { return static_cast<float>(1 - t) == d; });
}

float clamped(float v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

// The number a word begins with, as in the OBJ file: what follows it in
// the word is ignored. False when the word begins with none.
bool read_number(const char* p, float& v)
{
    return read_float(skip_blanks(p), v) != nullptr;
}

const char* past_word(const char* p)
{
    while (!is_word_end(*p))
        p++;
    return p;
}

// Up to three numbers; one stands for all three. Left as it was unless the
// first is a number ("Kd spectral ..." and "Kd xyz ..." are not taken).
void read_colour(const char* p, float (&out)[3])
{
    float c[3];
    int k = 0;
    for (; k < 3; k++) {
        p = skip_blanks(p);
        const char* after = read_float(p, c[k]);
        if (!after) break;
        p = past_word(after);
    }
    if (k == 0) return;
    for (int i = k; i < 3; i++)
        c[i] = c[0];
    memcpy(out, c, sizeof out);
}

bool is_option(const char* s, size_t n, const char* name)
{
    return n == strlen(name) && memcmp(s, name, n) == 0;
}

// The texture map's file name, after the options before it.
Span texture_name(const char* p)
{
    p = skip_blanks(p);
    while (*p == '-') {
        const char* e = past_word(p);
        const size_t n = size_t(e - p);
        int values = 0;
        bool numbers = false; // one to three numbers
        for (const char* one : {"-blendu", "-blendv", "-bm", "-boost", "-cc", "-clamp", "-imfchan", "-texres", "-type"})
            if (is_option(p, n, one)) values = 1;
        if (is_option(p, n, "-mm")) values = 2;
        if (is_option(p, n, "-o") || is_option(p, n, "-s") || is_option(p, n, "-t")) numbers = true;
        p = skip_blanks(e);
        if (numbers) {
            for (int k = 0; k < 3; k++) {
                float v;
                const char* after = read_float(p, v);
                if (!after || !is_word_end(*after)) break;
                p = skip_blanks(after);
            }
        }
        for (int k = 0; k < values && !is_line_end(*p); k++)
            p = skip_blanks(past_word(p));
    }
    return rest_of_line(p);
}

// The names of material files looked for, with what came of it.
struct Looked {
    char* names = nullptr; // one after another, NUL-ended
    size_t nnames = 0;
    size_t* at = nullptr;
    bool* found = nullptr;
    int32_t n = 0;
    ~Looked()
    {
        free(names);
        free(at);
        free(found);
    }
    // The entry of the name, or -1.
    int32_t find(const char* s, size_t len) const
    {
        for (int32_t i = 0; i < n; i++)
            if (strlen(names + at[i]) == len && memcmp(names + at[i], s, len) == 0) return i;
        return -1;
    }
};

} // namespace

void OBJ::read_libraries(const char* folder, char* materials_text, size_t nmaterials_text)
{
    if (nlibraries == 0) return;
    bool any_read = false;
    if (materials_text) {
        read_materials(materials_text, nmaterials_text);
        any_read = true;
    } else if (!folder) {
        log("Material files are not read from memory: the layers keep default materials\n");
        return;
    } else {
        Looked looked;
        bool told_limit = false;
        // Each name list: from each word on, the longest run of words (up to
        // max_joined_words) that names a file is taken, so that names may
        // hold blanks; a word that begins no such run is reported.
        for (int32_t i = 0; i < nlibraries && !out_of_memory && !told_limit; i++) {
            const char* w = names + libraries[i];
            while (*w && !out_of_memory && !told_limit) {
                const char* ends[max_joined_words];
                int nwords = 0;
                for (const char* e = w; nwords < max_joined_words && *e; nwords++) {
                    while (*e && !is_blank(*e))
                        e++;
                    ends[nwords] = e;
                    e = skip_blanks(e);
                }
                int taken = -1;
                for (int k = nwords - 1; k >= 0 && taken < 0; k--) {
                    const size_t len = size_t(ends[k] - w);
                    int32_t entry = looked.find(w, len);
                    if (entry < 0) {
                        if (looked.n >= options.max_material_names) {
                            log("More than %d material file names: no more are looked for\n",
                                int(options.max_material_names));
                            told_limit = true;
                            break;
                        }
                        if (!growth::make_room_for(looked.names, looked.nnames, len + 1) ||
                            !growth::make_room(looked.at, size_t(looked.n)) ||
                            !growth::make_room(looked.found, size_t(looked.n))) {
                            out_of_memory = true;
                            break;
                        }
                        memcpy(looked.names + looked.nnames, w, len);
                        looked.names[looked.nnames + len] = 0;
                        entry = looked.n++;
                        looked.at[entry] = looked.nnames;
                        looked.nnames += len + 1;
                        looked.found[entry] = read_library(folder, looked.names + looked.at[entry]);
                        any_read = any_read || looked.found[entry];
                    }
                    if (looked.found[entry]) taken = k;
                }
                if (told_limit || out_of_memory) break;
                if (taken < 0) log("Cannot open material file: %.*s\n", int(ends[0] - w), w);
                w = skip_blanks(ends[taken < 0 ? 0 : taken]);
            }
        }
    }
    // Materials no file read gave, when some file was read: a name that
    // differs from the files', or a file missing.
    if (!any_read || out_of_memory) return;
    uint64_t missing = 0;
    for (int32_t m = 0; m < nmaterials; m++)
        if (materials[m].layer >= 0 && !materials[m].defined && missing++ < RepeatedMessage::shown)
            log("Material not in the material files: %s\n", names + materials[m].name);
    if (missing > RepeatedMessage::shown) {
        char number[32];
        RepeatedMessage::group_digits(missing - RepeatedMessage::shown, number);
        log("... and %s more materials not in them\n", number);
    }
}

bool OBJ::read_library(const char* folder, const char* name)
{
    const size_t nfolder = name[0] == '/' ? 0 : strlen(folder), n = strlen(name);
    char* path = static_cast<char*>(malloc(nfolder + n + 1));
    if (!path) {
        out_of_memory = true;
        return false;
    }
    memcpy(path, folder, nfolder);
    memcpy(path + nfolder, name, n + 1);
    unsigned char* data;
    size_t size;
    const int got = read_whole_file(path, pad, &data, &size);
    free(path);
    if (got == open_no_memory) out_of_memory = true;
    if (got != open_ok) {
        free(data);
        return false;
    }
    read_materials(reinterpret_cast<char*>(data), size);
    free(data);
    return true;
}

void OBJ::read_materials(char* text, size_t size)
{
    char* converted;
    if (!as_utf8(text, size, converted)) {
        out_of_memory = true;
        return;
    }
    join_continued_lines(text, size);
    const char* const end = text + size;
    // The layer whose material is being read; null when its material is
    // used by no face, or was given by an earlier definition or file.
    Layer* target = nullptr;
    // The last Ns, d and Tr of the target's material, inverted once it
    // ends, so that no count of them costs more than one inversion each.
    float ns = NAN, d = NAN, tr = NAN;
    auto finish = [&] {
        if (!target) return;
        if (!std::isnan(ns)) target->shininess = shininess_of(ns);
        if (!std::isnan(d))
            target->transparency = transparency_of(d);
        else if (!std::isnan(tr))
            target->transparency = clamped(tr);
    };
    for (const char* p = text; p < end && !out_of_memory; p = next_line(p)) {
        p = skip_blanks(p);
        if (starts_statement(p, "newmtl")) {
            finish();
            target = nullptr;
            ns = d = tr = NAN;
            const Span s = rest_of_line(p + 6);
            if (s.n == 0) continue;
            // The name is ended in place for the lookup, the text being ours:
            // the names' list is not grown, as the mtllib names in it are
            // being read.
            char* const name_end = text + (s.s + s.n - text);
            const char kept = *name_end;
            *name_end = 0;
            const int32_t m = material_index.find(s.s, [this](int32_t pos) { return names + materials[pos].name; });
            *name_end = kept;
            if (m < 0 || materials[m].defined) continue;
            materials[m].defined = true;
            if (materials[m].layer >= 0) target = layers[materials[m].layer];
            continue;
        }
        if (!target) continue;
        Layer& l = *target;
        float v;
        if (p[0] == 'K' && (p[1] == 'a' || p[1] == 'd' || p[1] == 's') && is_word_end(p[2])) {
            read_colour(p + 2, p[1] == 'a' ? l.ambient : p[1] == 'd' ? l.diffuse : l.specular);
        } else if (starts_statement(p, "Ns")) {
            if (read_number(p + 2, v)) ns = v;
        } else if (starts_statement(p, "d")) {
            if (read_number(p + 1, v)) d = v;
        } else if (starts_statement(p, "Tr")) {
            if (read_number(p + 2, v)) tr = v;
        } else if (starts_statement(p, "map_Kd")) {
            const Span s = texture_name(p + 6);
            if (s.n > 0) {
                copy_name(l.texturefile, s.s, s.n);
                l.hastexture = 1;
            }
        }
    }
    finish();
    free(converted);
}

} // namespace vistrel
