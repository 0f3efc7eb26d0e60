// The DXF importer (placeholder until the reader lands).
#ifndef VISTREL_DXF_H
#define VISTREL_DXF_H

#include "vistrel.h"

class DXF : public Vistrel {
public:
    explicit DXF(const char* filename);
    ~DXF() override;
    const char* model_type() override;
    int read_file(const char* filename);
};

#endif
