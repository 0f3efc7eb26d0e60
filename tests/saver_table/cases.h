// The plug-in tables: saves that every build of the save plug-in makes
// alike, and likewise loads of the loader and writes of the export plug-in.
// The driver (driver.cpp), built for each platform, makes the objects and
// files here through the stand-in runtime, has that platform's plug-in
// take them in one folder per table and records what it printed and gave;
// test_saver_builds, in the 64-bit build, checks each folder against the
// models here and what the 64-bit model core makes of them. No test
// framework: the driver is built with the cross toolchains too.
#ifndef VISTREL_TESTS_SAVER_TABLE_CASES_H
#define VISTREL_TESTS_SAVER_TABLE_CASES_H

#include <cstddef>
#include <string>

#include "mexhost.h"
#include "vistrel/model.h"

using namespace vistrel;

namespace saver_table {

// The inputs of the call.
enum class Inputs { object_and_name, object_alone, object_and_number, number_and_name, object_name_and_number };

// What stands at the file name before the call.
enum class Target {
    absent,
    existing,            // a file holding existing_content
    existing_2gib,       // a file of 2 GiB and a byte, beyond 32-bit file offsets (sparse where it can be)
    directory,           // an empty directory
    in_missing_directory // the name is in a directory that does not exist
};

struct Case {
    const char* name;
    Vistrel* (*model)();        // the model whose object is saved; null: the empty object of vistrel()
    void (*edit)(mxArray* obj); // changes made to the object before saving, or null
    void (*saved)(Vistrel& m);  // how the saved model differs from `model` beyond its textures, or null
    Inputs inputs;
    Target target;
    bool saves;                  // the target ends holding the saved model; else it is as it was
    bool twice;                  // the object of second_model() is saved to the same name first
    const char* printed;         // what every build gives to see (outcome.h)
    const char* printed_windows; // what the Windows build gives instead, or null
};

extern const Case cases[];
extern const size_t case_count;
extern const char existing_content[];

// The model saved first by the cases that save twice.
Vistrel* second_model();

// The name a case saves to, relative to the table's folder (the driver's
// working directory), with '/' between folders on every platform.
std::string target_of(const Case& c);
// Where the driver records what a case printed, and that it finished.
std::string printed_file_of(const Case& c);
extern const char done_file[];

// The object the loader makes of a model (null: the empty object) read from
// `filename`, built through the runtime's API; the caller destroys it.
mxArray* object_of_model(const Vistrel* m, const char* filename = "table.vsl", const char* type = "Unknown");

// class(s, 'vistrel'), as the loader ends; s is destroyed.
mxArray* make_object(mxArray* s);

// Models of the table, each new.
Vistrel* full_model();
Vistrel* many_pieces();

// A value written out whole, one line per array: class, size and the bytes
// of its elements, and every field of a struct by element and name, so that
// what one build's plug-in gave is compared as text with what another gave.
std::string dump_of(const mxArray* a);

// The native image of a model in one layer form.
std::string image(const Vistrel& m, int form);

// Builds of the model record for the table.
Layer* new_layer(const char* name);
void add_layer(Vistrel& m, Layer* l);
void add_light(Vistrel& m, Light light);

} // namespace saver_table

// The loader's table: vistrel(...) called with a file the driver makes (or
// none), in every build alike.
namespace loader_table {

enum class Inputs { none, name, name_with_nul, struct_value, other_struct, number, name_and_number };

struct Case {
    const char* name;
    Inputs inputs;
    const char* file; // the name loaded, relative to the table's folder ('/' between folders)
    // What the file holds, made from the example files in `examples`; null
    // for a case that makes no file (a directory when `directory`).
    std::string (*content)(const std::string& examples);
    bool directory;
    // What every build gives to see (outcome.h) for a call that reads no
    // file, giving the empty object for no input, the struct made an object
    // for a struct of the layout and nothing else; null where it says and
    // gives what the 64-bit model core says and reads of the file.
    const char* printed;
    const char* printed_windows; // what the Windows builds give instead, or null
    // The identifier of the error of a file the core does not read, or of
    // the warnings of one it reads with notices (its messages but for the
    // lines that tell the size, which are printed).
    const char* id;
};

extern const Case cases[];
extern const size_t case_count;

// The struct the case of a struct input hands in: of the layout, or of
// another (other_struct).
mxArray* struct_input();
mxArray* other_struct_input();

// Where the driver records what a case printed and gave.
std::string printed_file_of(const Case& c);
std::string dump_file_of(const Case& c);

} // namespace loader_table

// The export plug-in's table: export(obj, filename[, option]) on objects of
// the table's models, in every build alike.
namespace export_table {

enum class Inputs {
    object_and_name,
    object_alone,
    object_name_and_ascii,       // 'ascii'
    object_name_and_upper_ascii, // 'ASCII'
    object_name_and_file_type,   // 'FileType', 'text'
    object_name_and_other        // 'binary'
};

struct Case {
    const char* name;
    Vistrel* (*model)();
    Inputs inputs;
    const char* file;            // the name written, relative to the table's folder
    const char* beside;          // the file the writer puts beside it, or null
    bool ascii;                  // written as text where the format has both
    bool writes;                 // the files end holding the model; else none is made
    const char* printed;         // what every build gives to see (outcome.h)
    const char* printed_windows; // what the Windows builds give instead, or null
};

extern const Case cases[];
extern const size_t case_count;

std::string printed_file_of(const Case& c);

} // namespace export_table

#endif
