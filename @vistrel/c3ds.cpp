/*
 * Answers each read with a logged message and -1, without opening the file.
 */
#include "c3ds.h"

C3DS::C3DS(const char* filename)
{
    if (filename) read_file(filename);
}

C3DS::~C3DS() = default;

const char* C3DS::model_type()
{
    return "3DS";
}

int C3DS::read_file(const char* filename)
{
    log("File not open: %s\n", filename);
    return -1;
}
