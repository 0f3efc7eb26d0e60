// The messages a worker of a parallel read would have printed, kept in the
// order it met them, so that the calling thread prints them once the workers
// are done: each item's list after the one before, which is the order a
// one-thread read prints them in. A message that a RepeatedMessage caps is
// kept as a mention of it and said through it when printed, so that the
// cap counts the mentions of every item together, as one read would.
#ifndef VISTREL_MESSAGE_LIST_H
#define VISTREL_MESSAGE_LIST_H

#include <cstddef>
#include <cstdint>

#include "model/repeated_message.h"
#include "vistrel/model.h"

namespace vistrel {

// A plain record: zeroed, it is an empty list; release() frees what it holds.
struct MessageList {
    struct Entry {
        RepeatedMessage* repeated; // null: the text at `at`
        size_t at;
    };
    Entry* entries;
    int32_t nentries;
    char* text; // the texts one after another, each with its NUL
    size_t ntext;
    // A message was lost for want of memory: the read that kept the list
    // should fail as out of memory.
    bool out_of_memory;

    // Keeps the message as log(format, ...) would print it.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Keeps a mention of `message`, said through it when printed.
    void repeat(RepeatedMessage& message);
    // Prints the list through `log` in order.
    void print(LogFn log);
    // Frees what the list holds: it is empty again.
    void release();
};

} // namespace vistrel

#endif
