// The glTF reader's JSON: jsmn's tokens over the text, held as a tree, and a
// small bounded navigation over them (members by name, elements in order,
// numbers, whole numbers and strings with their escapes). jsmn itself is
// included by gltf_json.cpp alone.
//
// A token is a number from 0 (the whole text's value) up, or -1 for none;
// every function takes -1 and a token of any kind, and answers "none" or
// false for what does not fit, so a file of any shape is walked safely.
#ifndef VISTREL_GLTF_JSON_H
#define VISTREL_GLTF_JSON_H

#include <cstddef>
#include <cstdint>

#include "vistrel/model.h"

namespace vistrel {

enum JsonKind : int32_t { json_none, json_object, json_array, json_string, json_primitive };

enum JsonParse { json_parsed, json_invalid, json_no_memory };

class Json {
  public:
    // How deep objects and arrays may nest: deep enough for any glTF, and it
    // keeps jsmn's walk up the open containers short.
    static constexpr int max_depth = 64;
    // The longest text taken: jsmn counts positions in int.
    static constexpr size_t max_length = size_t(INT32_MAX) - 1;

    Json() = default;
    ~Json();
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;

    // Parses `n` bytes of text, which must stay in place while the tokens are
    // used: json_invalid after a message through `log`, json_no_memory
    // without one. One value only, objects' members as name and value.
    JsonParse parse(const char* text, size_t n, LogFn log);

    JsonKind kind(int32_t t) const;
    // The members' names of an object and the elements of an array, in order:
    // the first, then each one's next; -1 after the last.
    int32_t first(int32_t t) const;
    int32_t next(int32_t t) const;
    // The value of the object's first member named `name`, or -1.
    int32_t member(int32_t object, const char* name) const;
    // The value of a member name as `first` and `next` give it.
    int32_t value_of(int32_t name) const { return name >= 0 && name + 1 < ntokens ? name + 1 : -1; }
    // How many elements or members (0 for anything else).
    int32_t count(int32_t t) const;

    // A number, finite; false for anything else.
    bool number(int32_t t, double& v) const;
    // A number that is a whole number from 0 to 2^53.
    bool whole(int32_t t, uint64_t& v) const;
    bool boolean(int32_t t, bool& v) const;
    // Whether the string token's value is exactly `s` (escapes decoded).
    bool string_is(int32_t t, const char* s) const;
    // Decodes a string (its escapes as UTF-8) into `out`, at most `cap`
    // bytes, whole characters only, no NUL added: the bytes written, or -1
    // when t is no string. `*whole` (when given) says whether all of it fit.
    int64_t string(int32_t t, char* out, size_t cap, bool* whole = nullptr) const;
    // The undecoded length of a string: what `string` needs at most.
    size_t raw_length(int32_t t) const;
    // The text of a token as it lies, for messages.
    const char* text_of(int32_t t, size_t& n) const;

  private:
    struct Token {
        JsonKind kind;
        int32_t start, end; // bytes of the text; a string's without its quotes
        int32_t next;       // the token after this one's subtree
        int32_t parent;
    };
    Token* tokens = nullptr;
    int32_t ntokens = 0;
    const char* text = nullptr;

    bool is(int32_t t, JsonKind k) const { return t >= 0 && t < ntokens && tokens[t].kind == k; }
};

} // namespace vistrel

#endif
