// The tables' driver: runs one table with the plug-in named on the command
// line, in the working directory, and records what each call gave to see
// (outcome.h: printed, warned, raised) and, for the loader, gave. Usage (run in an empty folder):
//   table_driver save PLUGIN             the saver table
//   table_driver load PLUGIN EXAMPLES    the loader table, its 3DS and DXF
//                                        files from the folder EXAMPLES
//   table_driver export PLUGIN           the export plug-in's table
//   table_driver refuse PLUGIN           succeeds when the runtime refuses to
//                                        load PLUGIN, printing why
// Exits nonzero only when the table could not be run; whether the plug-ins
// did right is for test_saver_builds to say.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "cases.h"
#include "outcome.h"

namespace {

bool write_file(const std::string& path, const std::string& content)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    return fclose(f) == 0 && ok;
}

// Calls the plug-in with the inputs given; what it gave to see, and its
// output (null unless asked for and given).
std::string call(mexhost_plugin* plugin, int nlhs, std::initializer_list<const mxArray*> inputs,
                 mxArray** result = nullptr)
{
    const mxArray* in[4] = {};
    int nrhs = 0;
    for (const mxArray* a : inputs)
        in[nrhs++] = a;
    mxArray* out[1] = {nullptr};
    mexhost_call(plugin, nlhs, out, nrhs, in);
    std::string printed = call_outcome();
    if (result) {
        *result = out[0];
    } else if (out[0]) {
        printed += "(the plug-in returned a value)\n";
        mxDestroyArray(out[0]);
    }
    return printed;
}

namespace save {

using namespace saver_table;

bool run(mexhost_plugin* plugin, const Case& c)
{
    const std::string target = target_of(c);
    std::error_code ec;
    if (c.target == Target::existing && !write_file(target, existing_content)) return false;
    if (c.target == Target::existing_2gib) {
        if (!write_file(target, existing_content)) return false;
        std::filesystem::resize_file(target, (uintmax_t(2) << 30) + 1, ec);
        if (ec) return false;
    }
    if (c.target == Target::directory && !std::filesystem::create_directory(target, ec)) return false;

    std::unique_ptr<Vistrel> model(c.model ? c.model() : nullptr);
    mxArray* obj = object_of_model(model.get());
    if (c.edit) c.edit(obj);
    mxArray* name = mxCreateString(target.c_str());
    mxArray* number = mxCreateDoubleScalar(5);

    // As MATLAB calls serialize(...), with no output asked.
    std::string printed;
    if (c.twice) {
        std::unique_ptr<Vistrel> first(second_model());
        mxArray* first_obj = object_of_model(first.get());
        printed += call(plugin, 0, {first_obj, name});
        mxDestroyArray(first_obj);
    }
    switch (c.inputs) {
    case Inputs::object_and_name: printed += call(plugin, 0, {obj, name}); break;
    case Inputs::object_alone: printed += call(plugin, 0, {obj}); break;
    case Inputs::object_and_number: printed += call(plugin, 0, {obj, number}); break;
    case Inputs::number_and_name: printed += call(plugin, 0, {number, name}); break;
    case Inputs::object_name_and_number: printed += call(plugin, 0, {obj, name, number}); break;
    }
    mxDestroyArray(obj);
    mxDestroyArray(name);
    mxDestroyArray(number);
    return write_file(printed_file_of(c), printed);
}

} // namespace save

namespace load {

using namespace loader_table;

bool run(mexhost_plugin* plugin, const Case& c, const std::string& examples)
{
    std::error_code ec;
    if (c.content && !write_file(c.file, c.content(examples))) return false;
    if (c.directory && !std::filesystem::create_directory(c.file, ec)) return false;

    // As MATLAB calls obj = vistrel(...).
    mxArray* in = nullptr;
    switch (c.inputs) {
    case Inputs::none: break;
    case Inputs::name: in = mxCreateString(c.file); break;
    case Inputs::name_with_nul: {
        // The file's name, a NUL, and more: a name that is not the file's.
        const size_t at = strlen(c.file);
        in = mxCreateString((std::string(c.file) + "Xb.vsl").c_str());
        static_cast<uint16_t*>(mxGetData(in))[at] = 0;
        break;
    }
    case Inputs::struct_value: in = struct_input(); break;
    case Inputs::other_struct: in = other_struct_input(); break;
    case Inputs::number:
    case Inputs::name_and_number: in = mxCreateDoubleScalar(5); break;
    }
    mxArray* out = nullptr;
    mxArray* name = mxCreateString(c.file ? c.file : "");
    const std::string printed = c.inputs == Inputs::name_and_number ? call(plugin, 1, {name, in}, &out)
                                : in                                ? call(plugin, 1, {in}, &out)
                                                                    : call(plugin, 1, {}, &out);
    mxDestroyArray(name);
    const std::string dump = saver_table::dump_of(out);
    mxDestroyArray(out);
    mxDestroyArray(in);
    return write_file(printed_file_of(c), printed) && write_file(dump_file_of(c), dump);
}

} // namespace load

namespace write {

using namespace export_table;

bool run(mexhost_plugin* plugin, const Case& c)
{
    std::unique_ptr<Vistrel> model(c.model());
    mxArray* obj = saver_table::object_of_model(model.get());
    mxArray* name = mxCreateString(c.file);
    mxArray* ascii = mxCreateString("ascii");
    mxArray* upper_ascii = mxCreateString("ASCII");
    mxArray* file_type = mxCreateString("FileType");
    mxArray* text = mxCreateString("text");
    mxArray* other = mxCreateString("binary");
    // As MATLAB calls export(...), with no output asked.
    std::string printed;
    switch (c.inputs) {
    case Inputs::object_and_name: printed = call(plugin, 0, {obj, name}); break;
    case Inputs::object_alone: printed = call(plugin, 0, {obj}); break;
    case Inputs::object_name_and_ascii: printed = call(plugin, 0, {obj, name, ascii}); break;
    case Inputs::object_name_and_upper_ascii: printed = call(plugin, 0, {obj, name, upper_ascii}); break;
    case Inputs::object_name_and_file_type: printed = call(plugin, 0, {obj, name, file_type, text}); break;
    case Inputs::object_name_and_other: printed = call(plugin, 0, {obj, name, other}); break;
    }
    for (mxArray* a : {obj, name, ascii, upper_ascii, file_type, text, other})
        mxDestroyArray(a);
    return write_file(printed_file_of(c), printed);
}

} // namespace write

int usage(const char* self)
{
    fprintf(stderr, "usage: %s save|load|export|refuse PLUGIN [EXAMPLES]\n", self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage(argv[0]);
    const std::string table = argv[1];
    if (table == "refuse") {
        mexhost_plugin* plugin = mexhost_load(argv[2]);
        if (plugin) {
            fprintf(stderr, "%s loaded\n", argv[2]);
            mexhost_unload(plugin);
            return 1;
        }
        printf("%s\n", mexhost_error());
        return 0;
    }
    if ((table == "load") != (argc == 4) || argc > 4) return usage(argv[0]);
    mexhost_plugin* plugin = mexhost_load(argv[2]);
    if (!plugin) {
        fprintf(stderr, "%s\n", mexhost_error());
        return 1;
    }
    size_t count = 0;
    bool ran = true;
    const char* failed = nullptr;
    if (table == "save") {
        count = saver_table::case_count;
        for (size_t i = 0; ran && i < count; i++)
            if (!(ran = save::run(plugin, saver_table::cases[i]))) failed = saver_table::cases[i].name;
    } else if (table == "load") {
        count = loader_table::case_count;
        for (size_t i = 0; ran && i < count; i++)
            if (!(ran = load::run(plugin, loader_table::cases[i], argv[3]))) failed = loader_table::cases[i].name;
    } else if (table == "export") {
        count = export_table::case_count;
        for (size_t i = 0; ran && i < count; i++)
            if (!(ran = write::run(plugin, export_table::cases[i]))) failed = export_table::cases[i].name;
    } else {
        return usage(argv[0]);
    }
    if (!ran) {
        fprintf(stderr, "case %s: cannot set up or record its files\n", failed);
        return 1;
    }
    mexhost_unload(plugin);
    // What every test of a table reads first: all cases ran, nothing leaked.
    const std::string done =
        "cases " + std::to_string(count) + "\nlive arrays " + std::to_string(mexhost_live_arrays()) + "\n";
    if (!write_file(saver_table::done_file, done)) return 1;
    printf("%zu cases of the %s table with %s\n", count, table.c_str(), argv[2]);
    return 0;
}
