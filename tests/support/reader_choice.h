// The one table of reader choices: by the last four characters of a name
// longer than four, case ignored, else by the file's first bytes; and the
// content that the loader then refuses rather than read it with that reader.
#ifndef VISTREL_TESTS_READER_CHOICE_H
#define VISTREL_TESTS_READER_CHOICE_H

#include <string>
#include <vector>

#include "formats/formats.h"

using namespace vistrel;

struct ReaderChoiceCase {
    const char* label;
    const char* name; // relative to the temporary directory
    std::string content;
    Format reader; // what choose_format takes the file for; format_unknown for none
    // The loader's refusal of the content, %s the file's name, or null where
    // the reader is given the file.
    const char* refused;
};

const std::vector<ReaderChoiceCase>& reader_choice_cases();

#endif
