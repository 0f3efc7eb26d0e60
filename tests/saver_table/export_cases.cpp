// The export plug-in's table (cases.h): every format from the table's
// models, and the calls it refuses.
#include "cases.h"

namespace export_table {

using I = Inputs;
using saver_table::full_model;
using saver_table::many_pieces;

// clang-format off
const Case cases[] = {
    {"vsl", full_model, I::object_and_name, "full.vsl", nullptr, false, true, "", nullptr},
    {"vsl_many_pieces", many_pieces, I::object_and_name, "pieces.vsl", nullptr, false, true, "", nullptr},
    {"obj", full_model, I::object_and_name, "full.obj", "full.mtl", false, true, "", nullptr},
    {"stl", full_model, I::object_and_name, "full.stl", nullptr, false, true, "", nullptr},
    {"stl_ascii", full_model, I::object_name_and_ascii, "full_text.stl", nullptr, true, true, "", nullptr},
    {"stl_upper_case_ascii", full_model, I::object_name_and_upper_ascii, "full_upper.stl", nullptr, true, true, "",
     nullptr},
    {"stl_file_type_text", full_model, I::object_name_and_file_type, "full_type.stl", nullptr, true, true, "",
     nullptr},
    {"ply_upper_case", full_model, I::object_and_name, "full.PLY", nullptr, false, true, "", nullptr},
    {"gltf", full_model, I::object_and_name, "full.gltf", "full.bin", false, true, "", nullptr},
    {"glb", full_model, I::object_and_name, "full.glb", nullptr, false, true, "", nullptr},
    {"glb_many_pieces", many_pieces, I::object_and_name, "pieces.glb", nullptr, false, true, "", nullptr},
    {"one_argument", full_model, I::object_alone, "alone.obj", nullptr, false, false,
     "error vistrel:arguments: Must pass in a model & a filename\n", nullptr},
    {"unknown_extension", full_model, I::object_and_name, "full.txt", nullptr, false, false,
     "error vistrel:arguments: Cannot write \"full.txt\": the file name must end in .vsl, .obj, .stl, .ply, .gltf or "
     ".glb\n", nullptr},
    {"third_not_ascii", full_model, I::object_name_and_other, "other.stl", nullptr, false, false,
     "error vistrel:arguments: Third argument must be 'ascii' or 'FileType'\n", nullptr},
    // Windows gives no reason of the system's where it cannot open a file.
    {"cannot_open_in_missing_dir", full_model, I::object_and_name, "missing/full.obj", nullptr, false, false,
     "error vistrel:write: Cannot open output file: \"missing/full.obj\": No such file or directory\n",
     "error vistrel:write: Cannot open output file: \"missing/full.obj\"\n"},
};
// clang-format on
const size_t case_count = sizeof cases / sizeof cases[0];

// The record is named after the case and not after the file the case writes, so
// cannot_open_in_missing_dir can still be recorded: its output would lie in a folder that does not
// exist, while its record goes straight into the working directory. Case names have to differ
// within the table, since the driver opens each record with "wb" and a second case of the same
// name would replace the first one's text.
std::string printed_file_of(const Case& c)
{
    // The name becomes part of a path, so a new case must keep to characters that every platform
    // accepts in a file name; stl_ascii gives stl_ascii.printed. The ending keeps records clear of
    // the models written to the same folder. A call that gives nothing to see still gets its
    // record, an empty file.
    return std::string(c.name) + ".printed";
}

} // namespace export_table
