// The saver table's driver: saves every case of the table with the plug-in
// named on the command line, in the working directory, and records what each
// call printed. Usage: saver_table_driver PLUGIN (run in an empty folder).
// Exits nonzero only when the table could not be run; whether the saves are
// right is for test_saver_builds to say.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cases.h"

namespace {

using namespace saver_table;

bool write_file(const std::string& path, const std::string& content)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    return fclose(f) == 0 && ok;
}

// Calls the plug-in as MATLAB would for serialize(...), with no output asked.
std::string save(mexhost_plugin* plugin, int nrhs, const mxArray* a, const mxArray* b)
{
    const mxArray* in[2] = {a, b};
    mxArray* out[1] = {nullptr};
    mexhost_call(plugin, 0, out, nrhs, in);
    std::string printed = mexhost_output();
    if (out[0]) {
        printed += "(the plug-in returned a value)\n";
        mxDestroyArray(out[0]);
    }
    return printed;
}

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

    std::string printed;
    if (c.twice) {
        std::unique_ptr<Vistrel> first(second_model());
        mxArray* first_obj = object_of_model(first.get());
        printed += save(plugin, 2, first_obj, name);
        mxDestroyArray(first_obj);
    }
    switch (c.inputs) {
    case Inputs::object_and_name: printed += save(plugin, 2, obj, name); break;
    case Inputs::object_alone: printed += save(plugin, 1, obj, nullptr); break;
    case Inputs::object_and_number: printed += save(plugin, 2, obj, number); break;
    case Inputs::number_and_name: printed += save(plugin, 2, number, name); break;
    }
    mxDestroyArray(obj);
    mxDestroyArray(name);
    mxDestroyArray(number);
    return write_file(printed_file_of(c), printed);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PLUGIN\n", argv[0]);
        return 2;
    }
    mexhost_plugin* plugin = mexhost_load(argv[1]);
    if (!plugin) {
        fprintf(stderr, "%s\n", mexhost_error());
        return 1;
    }
    for (size_t i = 0; i < case_count; i++) {
        if (!run(plugin, cases[i])) {
            fprintf(stderr, "case %s: cannot set up or record its files\n", cases[i].name);
            return 1;
        }
    }
    mexhost_unload(plugin);
    // What every test of the table reads first: all cases ran, nothing leaked.
    const std::string done =
        "cases " + std::to_string(case_count) + "\nlive arrays " + std::to_string(mexhost_live_arrays()) + "\n";
    if (!write_file(done_file, done)) return 1;
    printf("%zu cases saved with %s\n", case_count, argv[1]);
    return 0;
}
