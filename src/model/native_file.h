// The loader's read of a native (.vsl) file: straight into the model's arrays
// where that pays, else whole into memory first.
#ifndef VISTREL_NATIVE_FILE_H
#define VISTREL_NATIVE_FILE_H

#include <cstddef>

#include "vistrel/model.h"

namespace vistrel {

// A file of at least direct_min_size bytes and, on average,
// direct_bytes_per_layer or more a layer is read straight into the model's
// arrays; any other is read whole first. An image of at least parallel_from
// bytes has its arrays filled on `threads` threads (0: as default_threads()
// says; 1: the calling thread alone), in pieces of copy_piece bytes (a
// smaller image is copied faster than threads start). Tests and fuzzers set
// them so that every path takes any file, and pieces end anywhere.
struct NativeReadOptions {
    size_t direct_min_size = size_t(8) << 20;
    size_t direct_bytes_per_layer = size_t(256) << 10;
    unsigned threads = 0;
    size_t parallel_from = size_t(8) << 20;
    size_t copy_piece = size_t(1) << 20;
};

// Reads the file, reports "data size = %d\n" through `log`, and takes the
// first layer form (224, then 204) that accounts for the file's exact length.
// Null on any failure, after "Not enough memory to read file: %s\n" when
// memory ran out.
Vistrel* read_native_file(const char* filename, LogFn log, const NativeReadOptions& options = {});

// Vistrel::unserialize, the arrays filled as the options say.
Vistrel* unserialize_image(const void* data, size_t len, int form, bool* out_of_memory,
                           const NativeReadOptions& options);

} // namespace vistrel

#endif
