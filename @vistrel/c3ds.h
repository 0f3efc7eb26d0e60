// The 3DS importer (placeholder until the reader lands).
#ifndef VISTREL_C3DS_H
#define VISTREL_C3DS_H

#include "vistrel.h"

class C3DS : public Vistrel {
public:
    explicit C3DS(const char* filename);
    ~C3DS() override;
    const char* model_type() override;
    int read_file(const char* filename);
};

#endif
