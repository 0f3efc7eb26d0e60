// What a plug-in's call has to say, for every plug-in: the messages of the
// readers, the writers and the plug-in's own, each with its identifier
// (messages.h), gathered while the call works and said once it is done:
// after a call that did its work, the lines that tell how it went printed
// and the notices issued as warnings; after one that failed, all of them,
// in order, as the text of one error.
//
// An error leaves the call the way the host chooses: MATLAB runs no
// destructor of the plug-in's frames, and a warning that the session turned
// into an error leaves it alike. So the messages are kept in static storage,
// a call frees everything it holds before it finishes, and finish() is its
// last act.
#ifndef VISTREL_REPORT_H
#define VISTREL_REPORT_H

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "messages.h"
#include "mex.h"

// Hidden, as the plug-in's own names are: the Octave builds have no version
// script to keep them in.
#pragma GCC visibility push(hidden)

namespace report {

struct Entry {
    const char* id;
    MessageRole role;
    size_t at; // its text in State::text, ending in its own NUL
};

struct State {
    // Room for far more than any call says: the readers cap what a file can
    // make them repeat. The end is kept for the note of what found no room.
    char text[16384];
    size_t used;
    Entry entries[64];
    size_t count;
    size_t left_out;
    // An error's text: the messages one after the other.
    char joined[sizeof text];
    // The identifier of a notice the table does not know.
    const char* notice_id;
    // The identifier of the last message logged as a text of its own: the
    // one a count of repeats ("... and 5 more like it") is of.
    const char* repeated_id;
};

inline State state;

// Kept free at the end of the text and of the entries for the note.
constexpr size_t note_room = 64;

// A new call: nothing said yet. Unknown notices get `notice_id`.
inline void begin(const char* notice_id)
{
    state.used = 0;
    state.count = 0;
    state.left_out = 0;
    state.notice_id = notice_id;
    state.repeated_id = notice_id;
}

// Appends a message; `err` is the system's reason for it (0: none), said
// before its newline.
inline void vadd(const char* id, MessageRole role, int err, const char* format, va_list args)
{
    State& s = state;
    const size_t room = sizeof s.text - note_room - s.used;
    if (s.count + 1 >= sizeof s.entries / sizeof s.entries[0] || room < 2) {
        s.left_out++;
        return;
    }
    char* at = s.text + s.used;
    const int n = vsnprintf(at, room, format, args);
    size_t length = n < 0 ? 0 : static_cast<size_t>(n);
    if (length >= room) {
        // Cut, but still ending its line.
        length = room - 1;
        at[length - 1] = '\n';
    }
    at[length] = 0;
    if (err != 0) {
        const bool newline = length > 0 && at[length - 1] == '\n';
        if (newline) length--;
        for (const char* p : {": ", static_cast<const char*>(strerror(err)), newline ? "\n" : ""})
            for (; *p && length + 1 < room; p++)
                at[length++] = *p;
        at[length] = 0;
    }
    s.entries[s.count++] = {id, role, s.used};
    s.used += length + 1;
}

// The log function the readers and writers are given: each message takes
// its identifier and role from the table.
inline int log(const char* format, ...)
{
    const int err = errno;
    va_list args;
    va_start(args, format);
    // The text first, for a message logged through "%s".
    const char* text = "";
    if (strcmp(format, "%s") == 0) {
        va_list copy;
        va_copy(copy, args);
        text = va_arg(copy, const char*);
        va_end(copy);
    }
    const MessageKind* k = message_kind(format, text);
    const char* id = !k ? state.notice_id : k->id ? k->id : state.repeated_id;
    if (*text) state.repeated_id = id;
    vadd(id, k ? k->role : MessageRole::notice, k && k->os_reason ? err : 0, format, args);
    va_end(args);
    return 0;
}

// A reason of the plug-in's own for the call to fail, with its identifier.
inline void fail(const char* id, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vadd(id, MessageRole::failure, 0, format, args);
    va_end(args);
}

// A notice of the plug-in's own about a call that did its work.
inline void notice(const char* id, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vadd(id, MessageRole::notice, 0, format, args);
    va_end(args);
}

// The host's error and warning. GNU Octave's own MEX functions put the
// plug-in's name before the text ("loader: ..."), a private name that means
// nothing to the caller; its error() and warning() say the text as it is.
inline void raise_error(const char* id, const char* text)
{
#ifdef HAVE_OCTAVE
    mxArray* args[3] = {mxCreateString(id), mxCreateString("%s"), mxCreateString(text)};
    mexCallMATLAB(0, nullptr, 3, args, "error");
#endif
    mexErrMsgIdAndTxt(id, "%s", text);
}

inline void raise_warning(const char* id, const char* text)
{
#ifdef HAVE_OCTAVE
    mxArray* args[3] = {mxCreateString(id), mxCreateString("%s"), mxCreateString(text)};
    mexCallMATLAB(0, nullptr, 3, args, "warning");
#else
    mexWarnMsgIdAndTxt(id, "%s", text);
#endif
}

// Says what the call had to say: when it did its work (`done`), the lines
// that tell how it went on the console and the notices as warnings; else
// one error of everything said, in order, the last newline left out,
// identified by the first reason given or by `failed_id`. The call's last
// act: an error, or a warning the session makes one, does not return.
inline void finish(bool done, const char* failed_id)
{
    State& s = state;
    if (s.left_out) {
        char* at = s.text + s.used;
        snprintf(at, note_room, "(%lu more messages left out)\n", static_cast<unsigned long>(s.left_out));
        s.entries[s.count++] = {s.notice_id, MessageRole::notice, s.used};
        s.used += strlen(at) + 1;
    }
    if (!done) {
        const char* id = failed_id;
        for (size_t i = 0; i < s.count; i++)
            if (s.entries[i].role == MessageRole::failure) {
                id = s.entries[i].id;
                break;
            }
        size_t n = 0;
        for (size_t i = 0; i < s.count; i++) {
            const char* text = s.text + s.entries[i].at;
            const size_t len = strlen(text);
            memcpy(s.joined + n, text, len);
            n += len;
        }
        if (n > 0 && s.joined[n - 1] == '\n') n--;
        s.joined[n] = 0;
        raise_error(id, s.joined);
        return;
    }
    for (size_t i = 0; i < s.count; i++) {
        const Entry& e = s.entries[i];
        char* text = s.text + e.at;
        if (e.role == MessageRole::info) {
            mexPrintf("%s", text);
            continue;
        }
        // One warning a message, without its newline.
        const size_t n = strlen(text);
        if (n > 0 && text[n - 1] == '\n') text[n - 1] = 0;
        raise_warning(e.id, text);
    }
}

} // namespace report

#pragma GCC visibility pop

#endif
