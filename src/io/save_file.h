// Saving a file the way a user expects "overwrite this file" to behave, for
// the save plug-in and the command-line tool alike; and saving a model's two
// files (an OBJ and its MTL, a .gltf and its .bin) as one.
//
// The content goes to a new file beside the target, is synced, and only then
// renamed over it, so that a failure (a full disk above all) leaves the old
// file as it was. The new file is made so that no one but its owner can open
// it until it has the target's mode, which it has before its first byte.
// Symbolic links are followed to the file they name, dangling ones too,
// except a link the kernel's protection of shared folders would not follow
// (in a sticky folder anyone may write, owned neither by the one saving nor
// by the folder's owner), which is refused whether that protection is on or
// not. An existing file keeps its permission bits and, where allowed, its
// owner and group. Where a rename would break what the target is (it has
// other hard links, the directory takes no new file, the rename is refused,
// or the target is a device such as /dev/null), the content is written in
// place instead, once it is complete in memory.
//
// Saves of one target are serialized (POSIX): each holds an advisory lock,
// from before it looks at the file until the new one has the name, on a
// file beside it named for it (.vistrel-<16 hex digits>.lock), made for the
// save and removed as it ends; a lock on the target itself would not
// survive the rename that replaces it. Where the folder takes no new file,
// the existing file's own lock serves. A new file beside is locked by its
// save while it lives, which is how a later save tells a killed save's
// left-over, which it removes, from a live one's.
#ifndef VISTREL_SAVE_FILE_H
#define VISTREL_SAVE_FILE_H

#include <cstddef>

#include "vistrel/model.h"

namespace vistrel {

// Sends a file's whole content, in order, through `sink`; 0, or -1 when it
// cannot be made or the sink fails.
using FileContent = int (*)(void* context, ImageSink sink, void* sink_context);

enum SaveResult {
    save_written,
    save_cannot_open,    // the path cannot take a file: nothing was changed
    save_cannot_write,   // the content was not made or not written whole: the file is as it was
    save_no_memory,      // no room to hold the content for writing in place: the file is as it was
    save_partly_written, // writing in place failed part way: the file holds part of the content
};

// An empty name is refused (save_cannot_open) before any content is made.
SaveResult save_file(const char* path, FileContent content, void* context);

// save_file for content that is one block of bytes.
SaveResult save_block(const char* path, const void* data, size_t len);

// One file of a save_files.
struct SavePart {
    const char* path;
    FileContent content;
    void* context;
};

// Saves the files of one model, the main file (parts[main]) and the one
// beside it that it names, so that afterwards both are the old files or both
// the new ones (POSIX): the contents are made in the order of `parts`, each
// into a new file, and only once all are whole does the file beside take its
// name, its old file kept under a second name until the main file has taken
// its own, and put back if that fails. The lock is the main file's. *failed
// is the index of the file the result concerns. On Windows the files are
// saved one after the other, the main file last.
SaveResult save_files(const SavePart* parts, int nparts, int main, int* failed);

} // namespace vistrel

#endif
