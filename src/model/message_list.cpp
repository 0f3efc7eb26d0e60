#include "model/message_list.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/growth.h"

namespace vistrel {

void MessageList::say(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    char small[256];
    const int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return;
    // Room for the text and its NUL, by the growth policy, so that many
    // messages stay linear to keep.
    if (!growth::make_room_for(text, ntext, size_t(n) + 1) ||
        !growth::append(entries, nentries, Entry{nullptr, ntext})) {
        out_of_memory = true;
        return;
    }
    if (size_t(n) < sizeof small) {
        memcpy(text + ntext, small, size_t(n) + 1);
    } else {
        va_start(ap, format);
        vsnprintf(text + ntext, size_t(n) + 1, format, ap);
        va_end(ap);
    }
    ntext += size_t(n) + 1;
}

void MessageList::repeat(RepeatedMessage& message)
{
    if (!growth::append(entries, nentries, Entry{&message, 0})) out_of_memory = true;
}

void MessageList::print(LogFn log)
{
    for (int32_t i = 0; i < nentries; i++) {
        if (entries[i].repeated)
            entries[i].repeated->say(log);
        else
            log("%s", text + entries[i].at);
    }
}

void MessageList::release()
{
    free(entries);
    free(text);
    entries = nullptr;
    text = nullptr;
    nentries = 0;
    ntext = 0;
    out_of_memory = false;
}

} // namespace vistrel
