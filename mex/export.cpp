// The method plug-in export(obj, filename[, option]): writes the object's
// model in the format its file name's extension names (.vsl, .obj with its
// .mtl, .stl, .ply, .gltf with its .bin, .glb), through the writers of the
// model core; 'ascii', or 'FileType', 'text' as stlwrite takes it, writes an
// .stl as text ('binary' as the binary form, the default). Options and
// extensions are matched without regard to letter case. The object is read
// exactly as serialize reads it, by the same code.
#include <cerrno>
#include <cstring>
#include <memory>

#include "messages.h"
#include "mex.h"
#include "mexstring.h"
#include "object_to_model.h"
#include "report.h"
#include "vistrel/model.h"
#include "vistrel/write.h"
#include "writers/output_formats.h"

using namespace vistrel;

namespace {

// Whether argument a is the text `word` (lower case), in any letter case.
bool is_word(const mxArray* a, const char* word)
{
    const mxArray* c = char_value(a);
    if (!c || !is_text_row(c) || mxGetNumberOfElements(c) != strlen(word)) return false;
    const Text t = text_of_array(c);
    bool same = t.status == TextStatus::whole;
    for (size_t i = 0; same && word[i]; i++) {
        const char ch = t.s[i] >= 'A' && t.s[i] <= 'Z' ? static_cast<char>(t.s[i] - 'A' + 'a') : t.s[i];
        same = ch == word[i];
    }
    free(t.s);
    return same;
}

// The options after the file name: 'ascii', or 'FileType' and 'text' or
// 'binary'. False after the reason when they are not.
bool take_options(int nrhs, const mxArray* prhs[], bool& ascii)
{
    ascii = false;
    if (nrhs < 3) return true;
    if (is_word(prhs[2], "ascii")) {
        if (nrhs == 3) {
            ascii = true;
            return true;
        }
        report::fail(message_ids::arguments, "Too many arguments: 'ascii' takes no value\n");
        return false;
    }
    if (!is_word(prhs[2], "filetype")) {
        report::fail(message_ids::arguments, "Third argument must be 'ascii' or 'FileType'\n");
        return false;
    }
    if (nrhs == 4 && (is_word(prhs[3], "text") || is_word(prhs[3], "binary"))) {
        ascii = is_word(prhs[3], "text");
        return true;
    }
    report::fail(message_ids::arguments, "'FileType' must be followed by 'text' or 'binary'\n");
    return false;
}

// export(obj, filename, ...): true once the files are written, false after
// the reason was given. All the call holds is released as this returns, so
// that the error can end the call.
bool write(int nrhs, const mxArray* prhs[])
{
    const mxArray* name =
        model_and_name(nrhs, prhs, 4, "export takes a model, a file name and 'ascii' or 'FileType' and its value");
    if (!name) return false;
    bool ascii;
    if (!take_options(nrhs, prhs, ascii)) return false;

    std::unique_ptr<char, Free> filename(output_file_name(name));
    if (!filename) return false;
    // Checked before the object is read, so that nothing is written.
    const OutputFormatRow* row = output_format_for(filename.get());
    if (!row) {
        report::fail(message_ids::arguments, "Cannot write \"%s\": the file name must end in %s\n", filename.get(),
                     output_extensions());
        return false;
    }

    // Held so that the model is deleted however the call ends.
    std::unique_ptr<Vistrel> model(new Vistrel());
    size_t lights = 0;
    if (take_model(prhs[0], *model, lights) != 0) return false;
    model->setlog(report::log);
    const WriteOptions options{ascii, native_form};
    // The writers' messages of a file not written take the system's reason
    // from errno as they are logged.
    errno = 0;
    if (write_file(*model, filename.get(), options, report::log) != 0) return false;
    if (row->native && lights > max_lights)
        report::notice(message_ids::lights, "Only the first %d lights were saved\n", max_lights);
    return true;
}

} // namespace

void mexFunction(int, mxArray*[], int nrhs, const mxArray* prhs[])
{
    report::begin(message_ids::write);
    const bool done = write(nrhs, prhs);
    report::finish(done, message_ids::write);
}
