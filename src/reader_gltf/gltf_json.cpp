#include "reader_gltf/gltf_json.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// jsmn is compiled here alone, its functions static: strict (primitives are
// numbers, true, false and null only; no container as a name) and with
// parent links, so that closing a container walks up its open ancestors
// rather than back over every token before it.
#define JSMN_STATIC
#define JSMN_STRICT
#define JSMN_PARENT_LINKS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <jsmn.h>
#pragma GCC diagnostic pop

namespace vistrel {

namespace {

static_assert(sizeof(jsmntok_t) == 5 * sizeof(int32_t) && alignof(jsmntok_t) == alignof(int32_t),
              "the tokens are turned into the tree in place");

// How deep the text nests, stopping past `most`: the containers open outside
// strings, as jsmn reads them (a string ends at an unescaped quote; jsmn
// stops at a NUL).
int nesting(const char* s, size_t n, int most)
{
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < n && s[i]; i++) {
        const char c = s[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest && (deepest = depth) > most) return deepest;
        } else if ((c == '}' || c == ']') && depth > 0) {
            depth--;
        }
    }
    return deepest;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether [s, e) is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(const char* s, const char* e)
{
    if (s < e && *s == '-') s++;
    if (s == e || !is_digit(*s)) return false;
    if (*s++ == '0') {
        if (s < e && is_digit(*s)) return false;
    } else {
        while (s < e && is_digit(*s))
            s++;
    }
    if (s < e && *s == '.') {
        if (++s == e || !is_digit(*s)) return false;
        while (s < e && is_digit(*s))
            s++;
    }
    if (s < e && (*s == 'e' || *s == 'E')) {
        if (++s < e && (*s == '+' || *s == '-')) s++;
        if (s == e || !is_digit(*s)) return false;
        while (s < e && is_digit(*s))
            s++;
    }
    return s == e;
}

int hex_value(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Four hex digits at s (within e), or -1.
int32_t hex4(const char* s, const char* e)
{
    if (e - s < 4) return -1;
    int32_t v = 0;
    for (int k = 0; k < 4; k++) {
        const int h = hex_value(s[k]);
        if (h < 0) return -1;
        v = v << 4 | h;
    }
    return v;
}

int utf8_encode(uint32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | c >> 12);
        out[1] = char(0x80 | (c >> 6 & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | c >> 18);
    out[1] = char(0x80 | (c >> 12 & 0x3F));
    out[2] = char(0x80 | (c >> 6 & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// The next character of a string's text at *s (before e), as UTF-8 bytes in
// `out`: how many (1 to 4). An escape is decoded, a surrogate pair joined,
// a lone surrogate becomes U+FFFD; any other byte is taken as it is.
int next_character(const char*& s, const char* e, char* out)
{
    if (*s != '\\' || e - s < 2) {
        out[0] = *s++;
        return 1;
    }
    const char c = s[1];
    s += 2;
    switch (c) {
    case 'b': out[0] = '\b'; return 1;
    case 'f': out[0] = '\f'; return 1;
    case 'n': out[0] = '\n'; return 1;
    case 'r': out[0] = '\r'; return 1;
    case 't': out[0] = '\t'; return 1;
    case 'u': break;
    default: out[0] = c; return 1; // '"', '\\', '/'
    }
    int32_t u = hex4(s, e);
    if (u < 0) {
        out[0] = 'u';
        return 1;
    }
    s += 4;
    if (u >= 0xD800 && u <= 0xDBFF && e - s >= 6 && s[0] == '\\' && s[1] == 'u') {
        const int32_t low = hex4(s + 2, e);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            s += 6;
            return utf8_encode(0x10000 + (uint32_t(u - 0xD800) << 10) + uint32_t(low - 0xDC00), out);
        }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    return utf8_encode(uint32_t(u), out);
}

} // namespace

Json::~Json()
{
    free(tokens);
}

JsonParse Json::parse(const char* s, size_t n, LogFn log)
{
    free(tokens);
    tokens = nullptr;
    ntokens = 0;
    text = s;
    if (n > max_length) {
        log("The glTF JSON is too long: %llu bytes\n", static_cast<unsigned long long>(n));
        return json_invalid;
    }
    if (nesting(s, n, max_depth) > max_depth) {
        log("The glTF JSON nests objects and arrays more than %d deep\n", max_depth);
        return json_invalid;
    }
    // Counted first, then parsed into an array of that many: at most one
    // token per byte.
    jsmn_parser parser;
    jsmn_init(&parser);
    const int counted = jsmn_parse(&parser, s, n, nullptr, 0);
    if (counted < 0 || counted == 0) {
        if (counted == JSMN_ERROR_PART || counted == 0)
            log("The glTF JSON ends before its value does\n");
        else
            log("The glTF JSON is not valid JSON near byte %u\n", parser.pos);
        return json_invalid;
    }
    auto* raw = static_cast<unsigned char*>(malloc(size_t(counted) * sizeof(jsmntok_t)));
    if (!raw) return json_no_memory;
    jsmn_init(&parser);
    const int got = jsmn_parse(&parser, s, n, reinterpret_cast<jsmntok_t*>(raw), unsigned(counted));
    if (got < 0) {
        free(raw);
        if (got == JSMN_ERROR_PART)
            log("The glTF JSON ends before its value does\n");
        else
            log("The glTF JSON is not valid JSON near byte %u\n", parser.pos);
        return json_invalid;
    }
    // Each jsmn token becomes a tree token where it lies; the tokens whose
    // subtrees end at this one learn where it starts. The stack holds the
    // open ancestors of the token at hand: containers nest at most max_depth
    // deep, with a member name between each and its value.
    constexpr int most_open = 2 * max_depth + 4;
    int32_t open[most_open];
    int nopen = 0;
    static_assert(sizeof(Token) == sizeof(jsmntok_t));
    auto* tree = reinterpret_cast<Token*>(raw);
    const auto at = [&](int32_t i) {
        Token t;
        memcpy(&t, raw + size_t(i) * sizeof(Token), sizeof t);
        return t;
    };
    const auto put = [&](int32_t i, const Token& t) { memcpy(raw + size_t(i) * sizeof(Token), &t, sizeof t); };
    bool valid = true;
    for (int32_t j = 0; j < got && valid; j++) {
        jsmntok_t k;
        memcpy(&k, raw + size_t(j) * sizeof(jsmntok_t), sizeof k);
        const int32_t p = k.parent;
        const JsonKind kind = k.type == JSMN_OBJECT   ? json_object
                              : k.type == JSMN_ARRAY  ? json_array
                              : k.type == JSMN_STRING ? json_string
                                                      : json_primitive;
        // One value, each object's members a name holding its value.
        if (j == 0) {
            valid = p == -1;
        } else if (p < 0 || p >= j) {
            valid = false;
        } else {
            const JsonKind above = at(p).kind;
            if (above == json_object)
                valid = kind == json_string && k.size == 1;
            else if (above == json_array || above == json_string)
                valid = kind != json_string || k.size == 0;
            else
                valid = false;
        }
        if (!valid) break;
        put(j, Token{kind, k.start, k.end, got, p});
        while (nopen > 0 && open[nopen - 1] != p) {
            Token t = at(open[nopen - 1]);
            t.next = j;
            put(open[--nopen], t);
        }
        if ((j > 0 && nopen == 0) || nopen == most_open) valid = false;
        open[nopen++] = j;
    }
    if (!valid) {
        free(raw);
        log("The glTF JSON is not one value of objects, arrays, names and values\n");
        return json_invalid;
    }
    while (nopen > 0) {
        Token t = at(open[nopen - 1]);
        t.next = got;
        put(open[--nopen], t);
    }
    tokens = tree;
    ntokens = got;
    return json_parsed;
}

JsonKind Json::kind(int32_t t) const
{
    return t >= 0 && t < ntokens ? tokens[t].kind : json_none;
}

int32_t Json::first(int32_t t) const
{
    if (!is(t, json_object) && !is(t, json_array)) return -1;
    return tokens[t].next > t + 1 ? t + 1 : -1;
}

int32_t Json::next(int32_t t) const
{
    if (t < 0 || t >= ntokens) return -1;
    const int32_t p = tokens[t].parent;
    if (p < 0) return -1;
    const int32_t s = tokens[t].next;
    return s < tokens[p].next ? s : -1;
}

int32_t Json::member(int32_t object, const char* name) const
{
    if (!is(object, json_object)) return -1;
    for (int32_t k = first(object); k >= 0; k = next(k))
        if (string_is(k, name)) return value_of(k);
    return -1;
}

int32_t Json::count(int32_t t) const
{
    int32_t n = 0;
    for (int32_t c = first(t); c >= 0; c = next(c))
        n++;
    return n;
}

bool Json::number(int32_t t, double& v) const
{
    if (!is(t, json_primitive)) return false;
    const char* s = text + tokens[t].start;
    const char* e = text + tokens[t].end;
    if (!json_number(s, e)) return false;
    double d;
    const auto r = fast_float::from_chars(s, e, d);
    if (r.ptr != e || !std::isfinite(d)) return false;
    v = d;
    return true;
}

bool Json::whole(int32_t t, uint64_t& v) const
{
    double d;
    if (!number(t, d) || !(d >= 0 && d <= 9007199254740992.0) || std::floor(d) != d) return false;
    v = uint64_t(d);
    return true;
}

bool Json::boolean(int32_t t, bool& v) const
{
    if (!is(t, json_primitive)) return false;
    size_t n;
    const char* s = text_of(t, n);
    if (n == 4 && memcmp(s, "true", 4) == 0) {
        v = true;
        return true;
    }
    if (n == 5 && memcmp(s, "false", 5) == 0) {
        v = false;
        return true;
    }
    return false;
}

bool Json::string_is(int32_t t, const char* want) const
{
    if (!is(t, json_string)) return false;
    const char* s = text + tokens[t].start;
    const char* e = text + tokens[t].end;
    const size_t n = strlen(want), raw = size_t(e - s);
    // Decoding never lengthens a string, and shortens six bytes to one at most.
    if (raw < n || raw > 6 * n) return false;
    if (!memchr(s, '\\', raw)) return raw == n && memcmp(s, want, n) == 0;
    size_t at = 0;
    while (s < e) {
        char c[4];
        const int k = next_character(s, e, c);
        if (size_t(k) > n - at || memcmp(want + at, c, size_t(k)) != 0) return false;
        at += size_t(k);
    }
    return at == n;
}

int64_t Json::string(int32_t t, char* out, size_t cap, bool* whole) const
{
    if (!is(t, json_string)) return -1;
    const char* s = text + tokens[t].start;
    const char* e = text + tokens[t].end;
    size_t n = 0;
    bool all = true;
    while (s < e) {
        char c[4];
        const int k = next_character(s, e, c);
        if (size_t(k) > cap - n) {
            all = false;
            break;
        }
        memcpy(out + n, c, size_t(k));
        n += size_t(k);
    }
    // Raw bytes of several-byte characters are taken one by one: a cut
    // moves back to the start of the character it would split.
    if (!all) {
        size_t cut = n;
        while (cut > 0 && (static_cast<unsigned char>(out[cut - 1]) & 0xC0) == 0x80)
            cut--;
        if (cut > 0 && static_cast<unsigned char>(out[cut - 1]) >= 0xC0) {
            const unsigned lead = static_cast<unsigned char>(out[cut - 1]);
            const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (cut - 1) < len) n = cut - 1;
        }
    }
    if (whole) *whole = all;
    return int64_t(n);
}

size_t Json::raw_length(int32_t t) const
{
    return is(t, json_string) ? size_t(tokens[t].end - tokens[t].start) : 0;
}

const char* Json::text_of(int32_t t, size_t& n) const
{
    if (t < 0 || t >= ntokens) {
        n = 0;
        return "";
    }
    n = size_t(tokens[t].end - tokens[t].start);
    return text + tokens[t].start;
}

} // namespace vistrel
