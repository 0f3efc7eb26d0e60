// The method plug-in serialize(obj, filename): writes the object's model as a
// native .vsl file, in the layer form of the build.
#include <cerrno>
#include <cstddef>
#include <memory>

#include "io/save_file.h"
#include "messages.h"
#include "mex.h"
#include "mexstring.h"
#include "object_to_model.h"
#include "report.h"
#include "vistrel/model.h"

using namespace vistrel;

namespace {

int model_image(void* context, ImageSink sink, void* sink_context)
{
    return static_cast<const Vistrel*>(context)->write_image(sink, sink_context);
}

// serialize(obj, filename): true once the file is written, false after the
// reason was given. All the call holds is released as this returns, so
// that the error can end the call.
bool serialize(int nrhs, const mxArray* prhs[])
{
    const mxArray* name = model_and_name(nrhs, prhs, 2, "serialize takes a model and a file name");
    if (!name) return false;

    // Held so that the model is deleted however the call ends.
    std::unique_ptr<Vistrel> model(new Vistrel());
    size_t lights = 0;
    if (take_model(prhs[0], *model, lights) != 0) return false;
    model->setlog(report::log);

    // Measured before any file is made, so a refused model leaves none.
    if (model->serialized_size() < 0) {
        report::fail(message_ids::write, "The model is too large for a .vsl file\n");
        return false;
    }
    std::unique_ptr<char, Free> filename(output_file_name(name));
    if (!filename) return false;
    errno = 0;
    const SaveResult saved = save_file(filename.get(), model_image, model.get());
    // The system's reason, said after the message as the report says it
    // after the writers' (0 where there is none, as on Windows).
    const int reason = errno;
    switch (saved) {
    case save_written:
        if (lights > max_lights)
            report::notice(message_ids::lights, "Only the first %d lights were saved\n", max_lights);
        return true;
    case save_cannot_open:
        errno = reason;
        report::log("Cannot open output file: \"%s\"\n", filename.get());
        break;
    case save_cannot_write:
        errno = reason;
        report::log("Cannot write output file: \"%s\"\n", filename.get());
        break;
    case save_no_memory: out_of_memory(); break;
    case save_partly_written:
        errno = reason;
        report::log("The output file was only partly written: \"%s\"\n", filename.get());
        break;
    }
    return false;
}

} // namespace

void mexFunction(int, mxArray*[], int nrhs, const mxArray* prhs[])
{
    report::begin(message_ids::write);
    const bool done = serialize(nrhs, prhs);
    // The call's last act: the error of a failure, or the notice of lights
    // left out.
    report::finish(done, message_ids::write);
}
