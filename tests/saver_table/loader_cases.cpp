// The loader's table (cases.h): the files every build loads, and the calls
// that load none.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cases.h"

namespace loader_table {

namespace {

// Reads in binary mode and appends by count, so NUL bytes and line ends arrive unchanged.
std::string file_bytes(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    // A missing example stops the driver here; an empty string would be written out as the case's
    // input and loaded as if it were the example.
    if (!f) abort();
    char buf[65536];
    size_t n;
    // Runs until fread gives 0, so a file of 70000 bytes comes in as 65536 and then 4464.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

std::string vase(const std::string& examples)
{
    return file_bytes(examples + "/vase.3ds");
}

std::string tower(const std::string& examples)
{
    return file_bytes(examples + "/tower.dxf");
}

std::string full_image(int form)
{
    std::unique_ptr<Vistrel> m(saver_table::full_model());
    return saver_table::image(*m, form);
}

// The examples folder goes unused, but the parameter has to stay for the function to fit
// Case::content.
std::string full_224(const std::string&)
{
    return full_image(form224);
}

std::string full_204(const std::string&)
{
    return full_image(form204);
}

std::string many_pieces(const std::string&)
{
    std::unique_ptr<Vistrel> m(saver_table::many_pieces());
    return saver_table::image(*m, form224);
}

// The image without its last bytes: the loader tells its size and refuses it.
std::string full_cut(const std::string&)
{
    // The image must hold at least 10 bytes: with fewer, the unsigned subtraction would wrap and
    // substr would return the image uncut. An image of 1000 bytes is cut to 990.
    const std::string whole = full_image(form224);
    return whole.substr(0, whole.size() - 10);
}

// One 3DFACE on a layer of its own.
std::string wall_dxf(const std::string&)
{
    // Lines go in pairs, a group code and then its value. Codes 10, 20 and 30 hold x, y and z of
    // the first corner, 11 to 31 the second and so on, which gives the unit square (0,0,0),
    // (1,0,0), (1,1,0), (0,1,0).
    return "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\nwall\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n"
           "32\n0\n13\n0\n23\n1\n33\n0\n0\nENDSEC\n0\nEOF\n";
}

std::string not_3ds(const std::string&)
{
    return "this is no 3DS file\n";
}

std::string png(const std::string&)
{
    // The length is given because the literal holds NULs: without it the string would end after
    // the 8 signature bytes and lose the chunk length and IHDR.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

// A drawing of lines alone: read, with the reader's notice of what it holds.
std::string plan_dxf(const std::string&)
{
    // One line from (0,0) to (1,0), so the drawing has an entity but no face, and its case expects
    // the nofaces warning.
    return "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nwalls\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDSEC\n0\nEOF\n";
}

using I = Inputs;

} // namespace

// clang-format off
const Case cases[] = {
    {"no_argument", I::none, nullptr, nullptr, false, "", nullptr, nullptr},
    {"struct_made_object", I::struct_value, nullptr, nullptr, false, "", nullptr, nullptr},
    {"other_struct_refused", I::other_struct, nullptr, nullptr, false,
     "error vistrel:layout: A vistrel object holds one model, not a 1 x 2 struct array\n", nullptr, nullptr},
    {"number_refused", I::number, nullptr, nullptr, false,
     "error vistrel:arguments: First argument should be a filename\n", nullptr, nullptr},
    {"too_many_arguments", I::name_and_number, "extra.vsl", full_224, false,
     "error vistrel:arguments: Too many arguments: vistrel takes a file name or a struct, not 2 values\n", nullptr,
     nullptr},
    // (Not "nul.vsl": on Windows that names the null device.)
    {"name_with_nul", I::name_with_nul, "held.vsl", full_224, false,
     "error vistrel:arguments: File name contains a NUL character\n", nullptr, nullptr},
    {"native_224", I::name, "full224.vsl", full_224, false, nullptr, nullptr, nullptr},
    {"native_204", I::name, "full204.vsl", full_204, false, nullptr, nullptr, nullptr},
    {"native_many_pieces", I::name, "pieces.vsl", many_pieces, false, nullptr, nullptr, nullptr},
    {"native_cut", I::name, "cut.vsl", full_cut, false, nullptr, nullptr, "vistrel:read"},
    {"native_sniffed", I::name, "model", full_204, false, nullptr, nullptr, nullptr},
    {"vase_3ds", I::name, "vase.3ds", vase, false, nullptr, nullptr, nullptr},
    {"tower_dxf", I::name, "tower.dxf", tower, false, nullptr, nullptr, nullptr},
    {"wall_dxf", I::name, "wall.dxf", wall_dxf, false, nullptr, nullptr, nullptr},
    {"plan_dxf", I::name, "plan.dxf", plan_dxf, false, nullptr, nullptr, "vistrel:reader:nofaces"},
    {"not_3ds", I::name, "broken.3ds", not_3ds, false, nullptr, nullptr, "vistrel:format"},
    {"png_sniffed", I::name, "picture", png, false, nullptr, nullptr, "vistrel:format"},
    {"missing_3ds", I::name, "missing/model.3ds", nullptr, false, nullptr, nullptr, "vistrel:read"},
    {"missing_sniffed", I::name, "missing/model", nullptr, false, nullptr, nullptr, "vistrel:read"},
    // Windows opens no directory as a file.
    {"directory_dxf", I::name, "folder.dxf", nullptr, true, nullptr,
     "error vistrel:read: Error reading file: \"folder.dxf\": Permission denied\n", "vistrel:read"},
};
// clang-format on
const size_t case_count = sizeof cases / sizeof cases[0];

// The caller owns the struct and destroys it after the call.
mxArray* struct_input()
{
    std::unique_ptr<Vistrel> m(saver_table::full_model());
    mxArray* obj = saver_table::object_of_model(m.get());
    // The object's struct: its fields, as struct(obj) gives them.
    mxArray* s = mxCreateStructMatrix(1, 1, 0, nullptr);
    for (int f = 0; f < mxGetNumberOfFields(obj); f++) {
        // This name belongs to obj, so it is used only while obj lives.
        const char* name = mxGetFieldNameByNumber(obj, f);
        // The struct starts with no fields, and mxSetField can only fill a field that exists, so
        // each is added first.
        mxAddField(s, name);
        // mxGetField hands out obj's own array. The copy lets obj be destroyed below without
        // taking the struct's values with it, or freeing them twice.
        mxSetField(s, 0, name, mxDuplicateArray(mxGetField(obj, 0, name)));
    }
    mxDestroyArray(obj);
    return s;
}

// It differs from the layout in its size, 1 x 2, which the expected error names, and in its field
// "anything". Each element has one field set and the other left empty.
mxArray* other_struct_input()
{
    const char* names[] = {"anything", "layers"};
    mxArray* s = mxCreateStructMatrix(1, 2, 2, names);
    mxSetField(s, 0, "anything", mxCreateString("kept"));
    mxSetField(s, 1, "layers", mxCreateDoubleScalar(5));
    return s;
}

std::string printed_file_of(const Case& c)
{
    return std::string(c.name) + ".printed";
}

// Kept apart from the .printed record, because the driver writes both for each case: native_224
// gives native_224.printed and native_224.dump.
std::string dump_file_of(const Case& c)
{
    return std::string(c.name) + ".dump";
}

} // namespace loader_table
