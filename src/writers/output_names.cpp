#include "writers/output_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vistrel {

namespace {

bool ascii_control(unsigned char c)
{
    return c < ' ' || c == 0x7f;
}

} // namespace

void token_name(const char* name, int32_t layer, char (&out)[token_size])
{
    if (!name[0]) {
        snprintf(out, sizeof out, "layer%d", layer + 1);
        return;
    }
    // UTF-8 holds no byte below 0x80 but its ASCII characters.
    name_text(name, out);
    char* p = out;
    for (; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ' || c == '#' || ascii_control(c)) *p = '_';
    }
    if (p[-1] == '\\') p[-1] = '_';
}

void comment_text(const char* field, char (&out)[token_size])
{
    name_text(field, out);
    for (char* p = out; *p; p++)
        if (ascii_control(static_cast<unsigned char>(*p))) *p = '_';
}

bool fits_on_a_line(const char* name)
{
    for (const char* p = name; *p; p++)
        if (ascii_control(static_cast<unsigned char>(*p))) return false;
    return true;
}

UniqueTokens::UniqueTokens(int32_t nlayers)
    : ok(false), tried(0), names(nullptr), searched(nullptr), nsearched(0), taken(64, this),
      searched_index(64, &searched)
{
    const size_t n = size_t(nlayers > 0 ? nlayers : 0) + 1;
    names = static_cast<char(*)[unique_token_size]>(malloc(sizeof(*names) * n));
    searched = static_cast<Searched*>(malloc(sizeof(Searched) * n));
    ok = names && searched;
}

UniqueTokens::~UniqueTokens()
{
    free(names);
    free(searched);
}

const char* UniqueTokens::take(const char* token, int32_t layer)
{
    char* name = names[layer];
    auto name_of = [&](int32_t pos) -> const char* { return names[pos]; };
    auto token_of = [&](int32_t pos) -> const char* { return searched[pos].token; };
    snprintf(name, unique_token_size, "%s", token);
    tried++;
    if (taken.find(name, name_of) >= 0) {
        int32_t s = searched_index.find(token, token_of);
        if (s < 0) {
            s = nsearched++;
            snprintf(searched[s].token, sizeof searched[s].token, "%s", token);
            searched[s].next = 0;
            if (!searched_index.insert(s, token_of)) return nullptr;
        }
        // The layer number first; a further number where even that is taken.
        long long k = layer + 1LL > searched[s].next ? layer + 1LL : searched[s].next;
        for (;; k++) {
            snprintf(name, unique_token_size, "%s_%lld", token, k);
            tried++;
            if (taken.find(name, name_of) < 0) break;
        }
        searched[s].next = k + 1;
    }
    return taken.insert(layer, name_of) ? name : nullptr;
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

char* uri_reference(const char* name)
{
    const size_t n = strlen(name);
    char* out = static_cast<char*>(malloc(3 * n + 1));
    if (!out) return nullptr;
    char* p = out;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-._~!$&'()*+,;=@", c)) {
            *p++ = static_cast<char>(c);
        } else {
            snprintf(p, 4, "%%%02X", c);
            p += 3;
        }
    }
    *p = 0;
    return out;
}

} // namespace vistrel
