// What a plug-in's call gave to see, as one text, for the tables' records
// and the suites alike: what it printed, then each warning it issued and
// the error it ended in, each on a line of its own after its identifier:
//   data size = 1234
//   warning vistrel:reader:nofaces: The drawing holds no faces, ...
//   error vistrel:read: Error reading file: "x.3ds": No such file or directory
// (an error's text may hold several lines).
#ifndef VISTREL_TESTS_OUTCOME_H
#define VISTREL_TESTS_OUTCOME_H

#include <string>

#include "mexhost.h"

// The outcome of the last call.
inline std::string call_outcome()
{
    std::string out = mexhost_output();
    for (size_t i = 0; i < mexhost_warning_count(); i++)
        out += std::string("warning ") + mexhost_warning_id(i) + ": " + mexhost_warning_message(i) + "\n";
    if (*mexhost_error() || *mexhost_error_id())
        out += std::string("error ") + mexhost_error_id() + ": " + mexhost_error() + "\n";
    return out;
}

// How an error of identifier `id` shows: `message` as the plug-ins give it,
// its lines each ending in a newline.
inline std::string error_outcome(const std::string& id, const std::string& message)
{
    return "error " + id + ": " + message;
}

#endif
