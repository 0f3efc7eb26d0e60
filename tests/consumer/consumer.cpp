// Reads a model file through the installed library and prints what it holds.
#include <cstdio>

// Every installed header, so that one that needs another left out fails here.
#include <vistrel/c3ds.h>
#include <vistrel/dxf.h>
#include <vistrel/formats.h>
#include <vistrel/writers.h>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    Vistrel* model = load_model(argv[1], printf);
    if (!model) return 1;
    int32_t vertices = 0;
    for (int32_t i = 0; i < model->nlayers; i++)
        vertices += model->layers[i]->nvertices;
    printf("%s: %d layers, %d vertices\n", model->model_type(), model->nlayers, vertices);
    delete model;
    return 0;
}
