// What a file's first bytes hold, told cheaply from them: the DXF content
// test, and the words for a file refused, naming what it looks like.
#ifndef VISTREL_CONTENT_H
#define VISTREL_CONTENT_H

#include <cstddef>
#include <cstdint>

namespace vistrel {

// Whether the bytes begin as a DXF drawing does: binary DXF's sentinel, or
// text whose first lines are pairs of a group code (an integer alone on its
// line) and a value, after an optional byte order mark and blank space, in
// any of the line ends (CR LF, LF, CR). `n` of the file's `size` bytes.
bool is_dxf_content(const unsigned char* head, size_t n, uint64_t size);

// Words for a kind of file that is no model, told by its magic: "it looks
// like a PNG image", "it looks like a ZIP archive", ...; null when the
// bytes have none known. `n` of the file's first bytes.
const char* describe_other_file(const unsigned char* head, size_t n);

// Whether the bytes are text: no NUL, and no control character but tabs,
// line ends and form feeds.
bool is_text_content(const unsigned char* head, size_t n);

} // namespace vistrel

#endif
