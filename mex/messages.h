// The messages of the plug-ins and of the library's readers and writers, each
// with the identifier it reaches MATLAB with and what it is to a call: a line
// that tells how a read went (printed), a notice about a read or a write that
// did its work (a warning), or a reason the call failed (part of its error).
// Plain C++: the command-line tool takes the same table, so that it prints
// the same reasons.
#ifndef VISTREL_MESSAGES_H
#define VISTREL_MESSAGES_H

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>

// The identifiers of the errors, one per kind of failure (docs/object.md).
namespace message_ids {
inline constexpr char read[] = "vistrel:read";           // a file that cannot be opened or read whole
inline constexpr char write[] = "vistrel:write";         // an output that cannot be opened or written
inline constexpr char format[] = "vistrel:format";       // content no reader takes
inline constexpr char arguments[] = "vistrel:arguments"; // a call of the wrong form
inline constexpr char layout[] = "vistrel:layout";       // an object, or a struct, not of the layout
inline constexpr char memory[] = "vistrel:memory";       // an allocation of the plug-in's failed
// The warnings of a read or a write that did its work.
inline constexpr char reader[] = "vistrel:reader";
inline constexpr char material[] = "vistrel:reader:material";
inline constexpr char blocks[] = "vistrel:reader:blocks";
inline constexpr char no_faces[] = "vistrel:reader:nofaces";
inline constexpr char truncated[] = "vistrel:reader:truncated";
inline constexpr char lights[] = "vistrel:write:lights";
} // namespace message_ids

// An allocation of the plug-in's own failed; the host's raise their own error.
inline constexpr char out_of_memory_message[] = "Not enough memory to convert the model\n";
// No file has such a name: opening it would open the name cut at the NUL.
inline constexpr char nul_in_file_name_message[] = "File name contains a NUL character\n";

enum class MessageRole { info, notice, failure };

struct MessageKind {
    const char* format; // as the library logs it; a text logged through "%s" is looked up as itself
    const char* id;     // null: the identifier of the message before it that the count is of
    MessageRole role;
    bool os_reason; // the system's reason for the failure (errno as it is logged) follows the text
};

// clang-format off
inline constexpr MessageKind message_kinds[] = {
    // How a read went.
    {"data size = %d\n", message_ids::read, MessageRole::info, false},
    // Why a read failed.
    {"Error reading file: \"%s\"\n", message_ids::read, MessageRole::failure, false},
    {"Error reading file: \"%s\": %s\n", message_ids::read, MessageRole::failure, false},
    {"Not a regular file: %s\n", message_ids::read, MessageRole::failure, false},
    {"File not open: %s\n", message_ids::read, MessageRole::failure, false},
    {"File not read: %s\n", message_ids::read, MessageRole::failure, false},
    {"Cannot open file: %s\n", message_ids::read, MessageRole::failure, false},
    {"Cannot open file: %s (%s)\n", message_ids::read, MessageRole::failure, false},
    {"Cannot read file: %s (at byte %llu: %s)\n", message_ids::read, MessageRole::failure, false},
    {"Cannot read file: %s (at byte %llu: the file ended before byte %llu)\n", message_ids::read,
     MessageRole::failure, false},
    {"Cannot read file: %s (%llu bytes, over the limit of %llu)\n", message_ids::read, MessageRole::failure, false},
    {"The file is too large: %s\n", message_ids::read, MessageRole::failure, false},
    {"Error reading chunk: 0x%.4X\n", message_ids::read, MessageRole::failure, false},
    {"Did not get a color\n", message_ids::read, MessageRole::failure, false},
    {"Got 0x%0.4X\n", message_ids::read, MessageRole::failure, false},
    {"Did not get a number\n", message_ids::read, MessageRole::failure, false},
    {"Got 0X%.4X\n", message_ids::read, MessageRole::failure, false},
    {"Adding vertices before defining a layer??\n", message_ids::read, MessageRole::failure, false},
    {"Adding facets before defining a layer??\n", message_ids::read, MessageRole::failure, false},
    {"A layer has not been selected\n", message_ids::read, MessageRole::failure, false},
    {"Not enough memory to read file: %s\n", message_ids::memory, MessageRole::failure, false},
    // Content that is not the format its name says, or that no reader takes.
    {"Not %s %s file: %s (%s)\n", message_ids::format, MessageRole::failure, false},
    {"Not a PLY file: it does not begin with a \"ply\" line\n", message_ids::format, MessageRole::failure, false},
    {"Not an OFF file: it holds nothing\n", message_ids::format, MessageRole::failure, false},
    {"Not an OFF file: it begins with \"%s\", neither a header keyword nor the counts\n", message_ids::format,
     MessageRole::failure, false},
    {"The 3DS file holds no objects\n", message_ids::format, MessageRole::failure, false},
    // Notices of a read that did its work.
    {"The material name is invalid\n", message_ids::material, MessageRole::notice, false},
    {"... and %s more like it\n", nullptr, MessageRole::notice, false},
    {"Block \"%s\" is inserted within itself; that insert is skipped.\n", message_ids::blocks, MessageRole::notice,
     false},
    {"Blocks are nested more than %d deep; the deeper inserts are skipped.\n", message_ids::blocks,
     MessageRole::notice, false},
    {"Blocks place more than %lld entities; the rest are left out.\n", message_ids::blocks, MessageRole::notice,
     false},
    {"An INSERT whose point, scale, rotation, extrusion or block base is not finite is skipped.\n",
     message_ids::blocks, MessageRole::notice, false},
    // A file cut short, or whose content ends early: what came before is read.
    {"The file ends at byte %llu, before its EOF marker.\n", message_ids::truncated, MessageRole::notice, false},
    {"A NUL byte at byte %llu ends the text.\n", message_ids::truncated, MessageRole::notice, false},
    {"Group code %d at byte %llu has no known value size; the rest of the file is not read.\n",
     message_ids::truncated, MessageRole::notice, false},
    {"The file ends at byte %d, inside chunk 0x%.4X at byte %zu of %u bytes.\n", message_ids::truncated,
     MessageRole::notice, false},
    {"The file ends at byte %d, inside the header of a chunk at byte %zu.\n", message_ids::truncated,
     MessageRole::notice, false},
    {"The drawing holds no entities\n", message_ids::no_faces, MessageRole::notice, false},
    {"The drawing holds no faces, only %s: only 3DFACE, polyface and polygon meshes and MESH are read\n",
     message_ids::no_faces, MessageRole::notice, false},
    // Why a write failed.
    {"Cannot open output file: \"%s\"\n", message_ids::write, MessageRole::failure, true},
    {"Cannot write output file: \"%s\"\n", message_ids::write, MessageRole::failure, true},
    {"The output file was only partly written: \"%s\"\n", message_ids::write, MessageRole::failure, true},
    {"Not enough memory to save the model\n", message_ids::memory, MessageRole::failure, false},
    {"Not enough memory to write the model\n", message_ids::memory, MessageRole::failure, false},
    {"The model is too large for a .vsl file\n", message_ids::write, MessageRole::failure, false},
    {"The model is too large for a .glb file\n", message_ids::write, MessageRole::failure, false},
    {"The model has more triangles than an STL file can hold\n", message_ids::write, MessageRole::failure, false},
    {"The model has more vertices or faces than a PLY file can hold\n", message_ids::write, MessageRole::failure,
     false},
    {"The model is not whole and cannot be written\n", message_ids::write, MessageRole::failure, false},
    {"Layer %d \"%s\": vertex %d is not a finite number\n", message_ids::write, MessageRole::failure, false},
    {"Layer %d \"%s\": facet %d has a corner that is not a finite number\n", message_ids::write,
     MessageRole::failure, false},
    {"Cannot write \"%s\": an OBJ names its .mtl file on one line, which a control character in the file name "
     "would break\n",
     message_ids::arguments, MessageRole::failure, false},
    {"Layer %d \"%s\": face %d has vertex number %d, outside 1 to %d\n", message_ids::layout, MessageRole::failure,
     false},
};
// clang-format on

// The row of a message logged with `format` that made `text`, or null for
// one the table does not know.
inline const MessageKind* message_kind(const char* format, const char* text)
{
    const bool as_text = strcmp(format, "%s") == 0;
    for (const MessageKind& k : message_kinds)
        if (strcmp(k.format, as_text ? text : format) == 0) return &k;
    return nullptr;
}

// `text` (a message ending in a newline) with the system's reason for error
// number `err` before its newline, into out (of `size` bytes): the length.
// Nothing is added for 0.
inline size_t with_os_reason(const char* text, int err, char* out, size_t size)
{
    size_t n = strlen(text);
    const bool newline = n > 0 && text[n - 1] == '\n';
    if (newline) n--;
    if (size == 0) return 0;
    size_t at = n < size - 1 ? n : size - 1;
    memcpy(out, text, at);
    if (err != 0)
        for (const char* p : {": ", static_cast<const char*>(strerror(err))})
            for (; *p && at < size - 1; p++)
                out[at++] = *p;
    if (newline && at < size - 1) out[at++] = '\n';
    out[at] = 0;
    return at;
}

#endif
