// Names and paths of the files written, and layer names as tokens.
#ifndef VISTREL_OUTPUT_NAMES_H
#define VISTREL_OUTPUT_NAMES_H

#include <cstddef>
#include <cstdint>

#include "model/name_index.h"
#include "model/text.h"

namespace vistrel {

// A layer's name field as one token, by the one rule of every text format
// that names layers (OBJ's o, g and usemtl, MTL's newmtl, text STL's
// solid): its text (model/text.h), with every ASCII space or control
// character made '_', every '#' too (a comment to many readers), and a
// backslash at its end (a line continuation in OBJ); an empty name is
// "layer<number>" (from 1).
constexpr size_t token_size = name_text_size;
void token_name(const char* name, int32_t layer, char (&out)[token_size]);

// A name field's text as it may stand in a comment line: the text, with
// every ASCII control character made '_', so that nothing in it ends the
// line.
void comment_text(const char* field, char (&out)[token_size]);

// Whether a file name can stand on one line of a text file as it is: it
// holds no ASCII control character.
bool fits_on_a_line(const char* name);

// A token and the layer number that may follow it, "_<number>".
constexpr size_t unique_token_size = token_size + 24;

// The tokens of one file's layers made distinct, for a format whose readers
// merge objects of one name and take one of two materials of one name: a
// layer's token as it is when no layer before took it, else with
// "_<number>" added, from its layer number up, the first not taken. Each
// token that needed a number remembers where its search ended, and every
// name taken stays taken, so the search goes on from there: no number is
// tried twice for one token, and the work stays linear in the layers in
// expected time however their tokens collide.
struct UniqueTokens {
    // Room for the layers numbered 0 to nlayers - 1; `ok` false when memory ran out.
    explicit UniqueTokens(int32_t nlayers);
    ~UniqueTokens();
    UniqueTokens(const UniqueTokens&) = delete;
    UniqueTokens& operator=(const UniqueTokens&) = delete;

    // The distinct name of layer `layer` (each taken once, in increasing
    // order), from its token; null when memory ran out.
    const char* take(const char* token, int32_t layer);

    bool ok;
    uint64_t tried; // names looked up, to show the work linear
  private:
    struct Searched {
        char token[token_size];
        long long next; // the first number not yet tried for it
    };
    char (*names)[unique_token_size]; // by layer
    Searched* searched;
    int32_t nsearched;
    NameIndex taken, searched_index;
};

// `path` with its extension (after the last '.' of the last component)
// replaced by `ext`, malloc'd; and the last path component of a path.
char* with_extension(const char* path, const char* ext);
const char* base_name(const char* path);

// A file name as the relative reference of a URI, malloc'd: every byte a
// path segment cannot hold as it is percent-encoded ("a b.bin" is
// "a%20b.bin"), and ':' too (a relative reference's first segment would
// take it for a scheme's end). The others stay as they are, for readers that
// decode no URI: letters, digits, "-._~", "!$&'()*+,;=" and '@'.
char* uri_reference(const char* name);

} // namespace vistrel

#endif
