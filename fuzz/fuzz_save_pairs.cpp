// The writers of two files (.gltf with its .bin, .obj with its MTL) saving a
// model from fuzzed bytes over the two files an earlier save left, while the
// save's system calls fail as the input says (io/save_calls.h, through the
// tests' failing_calls.h). Afterwards both files are the earlier save's, or
// both the new one's, as the result says; only a second failure, in putting
// the old file beside back, or a file written in place may leave them
// otherwise, and the save says so. A failure says so in one message.
//
//   input := flags, nfaults, nfaults x (call, number, error), native image
//     flags    bit 0: .obj (else .gltf); bits 1, 2: the old main file, the
//              old file beside, are there; bits 3, 4: each has a second
//              hard link (so is written in place)
//     nfaults  its low two bits: 0 to 3 faults
//     call     which kind of call (SysCall, modulo their number)
//     number   which call of that kind fails, from 1; 0 every one (modulo 32;
//              an interruption, EINTR, fails one call only)
//     error    the error number, from a list (modulo its length)
//   and the rest the new model's native image (form 224).
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "failing_calls.h"
#include "fuzz_support.h"
#include "vistrel/model.h"
#include "writers/output_formats.h"

#include <sys/stat.h>

using namespace vistrel;

namespace {

int messages = 0;
std::string said;

int counting_log(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    messages++;
    // For looking at what an input makes of the save.
    if (getenv("FUZZ_SAVE_PAIRS_ECHO")) fprintf(stderr, "said: %s", buf);
    said = buf;
    return n;
}

using Bytes = std::vector<unsigned char>;

// The files the writer builds in memory for `path`: none when it refuses.
std::vector<Bytes> built_files(const Vistrel& m, const std::string& path)
{
    std::vector<Bytes> files;
    const OutputFormatRow* row = output_format_for(path.c_str());
    Output out;
    output_init(out);
    if (row->write(m, path.c_str(), WriteOptions{}, out, quiet_log) == 0)
        for (int i = 0; i < out.nfiles; i++)
            files.emplace_back(out.files[i].bytes.data, out.files[i].bytes.data + out.files[i].bytes.len);
    output_free(out);
    return files;
}

// A file's bytes, or false when there is none.
bool file_bytes(const std::string& path, Bytes& out)
{
    out.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

// The model the old files hold: two layers, a triangle and a quad.
Vistrel* old_model()
{
    Vistrel* m = new Vistrel();
    for (int j = 0; j < 2; j++) {
        Layer* l = static_cast<Layer*>(calloc(1, sizeof(Layer)));
        snprintf(l->name, sizeof l->name, "old%d", j);
        l->nvertices = 4;
        l->vertices = static_cast<Vertex*>(calloc(4, sizeof(Vertex)));
        l->vertices[1] = {1, 0, float(j)};
        l->vertices[2] = {0, 1, 0};
        l->vertices[3] = {1, 1, 1};
        l->nfacetidx = 2;
        l->facetidx = static_cast<FacetIdx*>(calloc(2, sizeof(FacetIdx)));
        l->facetidx[0] = {{1, 2, 3, -1}};
        l->facetidx[1] = {{1, 2, 4, 3}};
        m->append_layer(l);
    }
    return m;
}

void remove_folder(const std::string& dir)
{
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

const int errors[] = {EIO, ENOSPC, EACCES, EPERM, EBUSY, EXDEV, EROFS, ENOLCK, EINTR, EDQUOT, EMLINK, ENOENT};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const int nfaults = data[1] & 3;
    if (size < 2 + 3 * size_t(nfaults)) return 0;
    std::vector<Fault> faults;
    for (int k = 0; k < nfaults; k++) {
        const uint8_t* f = data + 2 + 3 * k;
        Fault fault{SysCall(f[0] % nsyscalls), uint64_t(f[1] % 32), errors[f[2] % (sizeof errors / sizeof *errors)]};
        // No system interrupts every call: an interrupted call is made
        // again, so one interrupted every time would never end.
        if (fault.error == EINTR && fault.at == 0) fault.at = 1;
        faults.push_back(fault);
    }
    const size_t head = 2 + 3 * size_t(nfaults);
    Vistrel* model = Vistrel::unserialize(data + head, size - head, form224);
    if (!model) return 0;
    Vistrel* old = old_model();

    const std::string dir = scratch_dir() + "/pair";
    remove_folder(dir);
    mkdir(dir.c_str(), 0755);
    const bool obj = flags & 1;
    const std::string path = dir + (obj ? "/m.obj" : "/m.gltf"), beside = dir + (obj ? "/m.mtl" : "/m.bin");
    const std::vector<Bytes> was = built_files(*old, path), now = built_files(*model, path);
    if (write_file(*old, path.c_str(), WriteOptions{}, quiet_log) != 0) fuzz_fail("the old files were not written");
    // The old files as the case wants them.
    if (!(flags & 2)) unlink(path.c_str());
    if (!(flags & 4)) unlink(beside.c_str());
    if ((flags & 8) && (flags & 2)) link(path.c_str(), (dir + "/main_link").c_str());
    if ((flags & 16) && (flags & 4)) link(beside.c_str(), (dir + "/beside_link").c_str());
    const bool in_place = ((flags & 8) && (flags & 2)) || ((flags & 16) && (flags & 4));

    messages = 0;
    said.clear();
    int rc, fired;
    {
        FailingCalls calls;
        for (const Fault& f : faults)
            calls.fail(f.call, f.at, f.error);
        rc = write_file(*model, path.c_str(), WriteOptions{}, counting_log);
        fired = calls.fired();
    }
    if (rc != 0 && messages != 1) fuzz_fail("a failed save without exactly one message");
    if (rc == 0 && messages != 0) fuzz_fail("a message from a save that succeeded");
    const auto partly = [&](const std::string& p) {
        return said == "The output file was only partly written: \"" + p + "\"\n";
    };
    const bool said_partly = partly(path) || partly(beside);

    Bytes main_now, beside_now;
    const bool has_main = file_bytes(path, main_now), has_beside = file_bytes(beside, beside_now);
    // The file beside as it was: a .gltf of no faces has none of its own,
    // and leaves the one there alone.
    const bool beside_was = has_beside == bool(flags & 4) && (!has_beside || beside_now == was[1]);
    const bool is_old = has_main == bool(flags & 2) && (!has_main || main_now == was[0]) && beside_was;
    const bool is_new = !now.empty() && has_main && main_now == now[0] &&
                        (now.size() == 2 ? has_beside && beside_now == now[1] : beside_was);
    if (said_partly) {
        if (!in_place && fired < 2) fuzz_fail("a file replaced was left part written after one failure");
    } else {
        if (rc == 0 && !is_new) fuzz_fail("a save that succeeded left other files than the new ones");
        if (rc != 0 && !is_old) fuzz_fail("a save that failed left other files than the old ones");
    }
    // Nothing left beside them, but what a failed unlink could not remove.
    bool unlink_failed = false;
    for (const Fault& f : faults)
        unlink_failed = unlink_failed || f.call == SysCall::unlink;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (strncmp(e->d_name, ".vistrel-", 9) == 0 && !unlink_failed && !said_partly)
                fuzz_fail("a new file or a lock was left beside the files");
        closedir(d);
    }
    remove_folder(dir);
    delete old;
    delete model;
    return 0;
}
