#include "dxf.h"

DXF::DXF(const char* filename)
{
    if (filename) read_file(filename);
}

DXF::~DXF() = default;

const char* DXF::model_type()
{
    return "DXF";
}

int DXF::read_file(const char* filename)
{
    log("Cannot open file: %s\n", filename);
    return -1;
}
