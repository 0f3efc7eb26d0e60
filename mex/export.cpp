// The method plug-in export(obj, filename[, 'ascii']): writes the object's
// model in the format its file name's extension names (.vsl, .obj with its
// .mtl, .stl, .ply, .gltf with its .bin, .glb), through the writers of the
// model core; 'ascii' writes an .stl as text. The object is read exactly as
// serialize reads it, by the same code.
#define VISTREL_MODEL_READING_ONLY
#include "serialize.cpp"
#include "writers.h"

void mexFunction(int, mxArray*[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 2) {
        mexPrintf("Must pass in a model & a filename\n");
        return;
    }
    if (!mxIsStruct(prhs[0])) {
        mexPrintf("First argument must be of type Vistrel\n");
        return;
    }
    if (!mxIsChar(prhs[1])) {
        mexPrintf("Second argument must be a string\n");
        return;
    }
    bool ascii = false;
    if (nrhs >= 3) {
        char option[8] = "";
        if (!mxIsChar(prhs[2]) || mxGetString(prhs[2], option, sizeof option) != 0 || strcmp(option, "ascii") != 0) {
            mexPrintf("Third argument must be 'ascii'\n");
            return;
        }
        ascii = true;
    }

    char* filename = whole_string(prhs[1]);
    if (!filename) {
        // The name holds a NUL or cannot be converted: no file has that name.
        char shown[256];
        mxGetString(prhs[1], shown, sizeof shown);
        mexPrintf("Cannot open output file: \"%s\"\n", shown);
        return;
    }
    // Checked before the object is read, so that nothing is written.
    const OutputFormatRow* row = output_format_for(filename);
    if (!row) {
        mexPrintf("Cannot write \"%s\": the file name must end in %s\n", filename, output_extensions());
        free(filename);
        return;
    }

    Vistrel* model = new Vistrel();
    size_t lights = 0;
    if (take_model(prhs[0], *model, lights) == 0) {
        model->setlog(mexPrintf);
        const WriteOptions options{ascii, native_form};
        if (write_model_file(*model, filename, options, mexPrintf) == 0 && row->format == output_vsl &&
            lights > max_lights)
            mexPrintf("Only the first %d lights were saved\n", max_lights);
    }
    free(filename);
    delete model;
}
