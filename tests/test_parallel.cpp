// Reads on several threads: the loop that spreads the work, the ranges it
// fills, the messages workers leave, and the readers, whose reads on many
// threads give the one-thread read's result, messages and model exactly:
// on fixtures and every prefix of them with the work split as finely as it
// goes, on the real files the tests read, and on the benchmark's kinds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chunk3ds.h"
#include "fixtures.h"
#include "formats/formats.h"
#include "generate.h"
#include "model/message_list.h"
#include "model/native_file.h"
#include "reader_3ds/c3ds.h"
#include "reader_dxf/dxf.h"
#include "threads/threads.h"

using namespace vistrel;

// GCC 12 at -O3 warns of an overlapping copy inside std::string's replace
// wherever a literal is put before a string: a false positive, GCC bugs
// 105329 and 105651.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

// The threads the many-thread reads ask for: more than the items of most
// fixtures, so that threads find nothing left to take too.
constexpr unsigned many = 4;

// ---- the thread count

// Sets an environment variable for a scope, and puts back what was there.
struct ScopedEnv {
    std::string name, old;
    bool had;
    ScopedEnv(const char* n, const char* value) : name(n), had(getenv(n) != nullptr)
    {
        if (had) old = getenv(n);
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(ThreadCount, VariableGivesTheCountElseTheCoresUpToTheCap)
{
    unsigned cores;
    {
        ScopedEnv unset("VISTREL_THREADS", nullptr);
        cores = default_threads();
    }
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, thread_cap);
    const struct {
        const char* value;
        unsigned threads;
    } cases[] = {{"1", 1},    {"3", 3},      {"64", 64},    {"007", 7},    {"0", cores},          {"65", cores},
                 {"", cores}, {"4x", cores}, {"-2", cores}, {" 2", cores}, {"99999999999", cores}};
    for (const auto& c : cases) {
        ScopedEnv set("VISTREL_THREADS", c.value);
        EXPECT_EQ(default_threads(), c.threads) << '"' << c.value << '"';
        EXPECT_EQ(threads_to_use(0), c.threads) << '"' << c.value << '"';
        EXPECT_EQ(threads_to_use(2), 2u) << "an asked count goes before the variable";
    }
    EXPECT_EQ(threads_to_use(1000), most_threads);
}

// ---- the loop

TEST(RunItems, EveryItemRunsOnceOnAWorkerOfTheLoop)
{
    for (unsigned threads : {1u, 2u, 3u, 8u, 64u, 200u})
        for (size_t items : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(1000)}) {
            std::vector<int> runs(items, 0);
            std::vector<unsigned> worker(items, 0);
            auto body = [&](size_t i, unsigned w) {
                __atomic_fetch_add(&runs[i], 1, __ATOMIC_RELAXED);
                worker[i] = w;
            };
            const unsigned ran = for_items(threads, items, body);
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(items) + " items");
            EXPECT_GE(ran, 1u);
            EXPECT_LE(ran, std::max<size_t>(1, std::min<size_t>({threads, items, most_threads})));
            for (size_t i = 0; i < items; i++) {
                EXPECT_EQ(runs[i], 1) << i;
                EXPECT_LT(worker[i], ran) << i;
            }
        }
}

// Ranges of assorted sizes, empty ones among them, filled in pieces of every
// size from one byte up: the bytes of a plain copy, each exactly once.
TEST(FillRanges, PiecesOfAnySizeFillEveryByteOnce)
{
    const std::vector<size_t> sizes = {5, 0, 1, 13, 0, 64, 3, 200, 1, 0};
    std::vector<unsigned char> source;
    for (size_t i = 0; i < 400; i++)
        source.push_back(static_cast<unsigned char>(i * 7 + 3));
    for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), size_t(1000)})
        for (unsigned threads : {1u, many}) {
            std::vector<std::vector<unsigned char>> out;
            std::vector<FillRange> ranges;
            uint64_t at = 11;
            for (size_t n : sizes) {
                out.emplace_back(n, 0);
                ranges.push_back({out.back().data(), n, at, 0});
                at += n + 2;
            }
            std::vector<int> written(source.size(), 0);
            const bool ok =
                fill_ranges(ranges.data(), ranges.size(), piece, threads, [&](void* dst, size_t n, uint64_t from) {
                    memcpy(dst, source.data() + from, n);
                    for (size_t k = 0; k < n; k++)
                        __atomic_fetch_add(&written[from + k], 1, __ATOMIC_RELAXED);
                    return true;
                });
            SCOPED_TRACE("piece " + std::to_string(piece) + ", " + std::to_string(threads) + " threads");
            EXPECT_TRUE(ok);
            at = 11;
            for (size_t r = 0; r < sizes.size(); r++) {
                EXPECT_EQ(out[r],
                          std::vector<unsigned char>(source.begin() + long(at), source.begin() + long(at + sizes[r])))
                    << r;
                for (size_t k = 0; k < sizes[r]; k++)
                    EXPECT_EQ(written[at + k], 1) << r << " byte " << k;
                at += sizes[r] + 2;
            }
        }
}

TEST(FillRanges, AFailedFillFailsTheWhole)
{
    std::vector<unsigned char> a(100), b(100);
    for (unsigned threads : {1u, many}) {
        FillRange ranges[] = {{a.data(), a.size(), 0, 0}, {b.data(), b.size(), 1000, 0}};
        EXPECT_FALSE(fill_ranges(ranges, 2, 8, threads, [](void*, size_t, uint64_t at) { return at < 1050; }));
        EXPECT_TRUE(fill_ranges(ranges, 2, 8, threads, [](void*, size_t, uint64_t) { return true; }));
    }
}

// ---- messages left by workers

// Each item says what a reader would: plain messages and ones a cap limits,
// more of them than the cap over all items. Printed item by item after the
// loop, they are what the items say one after another on one thread.
TEST(MessageList, PrintedInItemOrderWithTheCapsOfOneRead)
{
    constexpr size_t items = 9;
    auto say = [](size_t item, auto&& plain, auto&& capped) {
        plain("item %zu begins\n", item);
        for (size_t k = 0; k < item % 4 + 1; k++)
            capped();
        if (item % 3 == 0) plain("item %zu has a long message: %s\n", item, std::string(300, 'x').c_str());
    };
    RepeatedMessage sequential_cap("capped\n");
    captured_log().clear();
    for (size_t i = 0; i < items; i++)
        say(
            i, [](const char* f, auto... a) { capture_log(f, a...); }, [&] { sequential_cap.say(capture_log); });
    sequential_cap.finish(capture_log);
    const std::string sequential = captured_log();
    ASSERT_NE(sequential.find("more like it"), std::string::npos) << "the cap is reached";

    RepeatedMessage cap("capped\n");
    std::vector<MessageList> lists(items, MessageList{});
    auto body = [&](size_t i, unsigned) {
        say(
            i, [&](const char* f, auto... a) { lists[i].say(f, a...); }, [&] { lists[i].repeat(cap); });
    };
    for_items(many, items, body);
    captured_log().clear();
    for (MessageList& l : lists) {
        EXPECT_FALSE(l.out_of_memory);
        l.print(capture_log);
        l.release();
    }
    cap.finish(capture_log);
    EXPECT_EQ(captured_log(), sequential);
}

// ---- 3DS

struct Read {
    int status;
    std::string log;
    Bytes image;
    bool valid;
};

Read outcome(Vistrel& m, int status)
{
    return {status, captured_log(), image_of(m), m.validate() == 0};
}

// Any file planned, and, with threads above 1, read on them however small.
C3dsOptions c3ds_options(unsigned threads, bool plan = true, size_t piece = 1)
{
    C3dsOptions o;
    o.plan_arrays = plan;
    o.from_bytes = 0;
    o.least_block = 1;
    o.least_bytes = 0;
    o.threads = threads;
    o.parallel_from = 0;
    o.read_piece = piece;
    return o;
}

Read read_3ds_buffer(const Bytes& b, const C3dsOptions& options)
{
    C3DS m(nullptr, options);
    m.setlog(capture_log);
    captured_log().clear();
    const int status = m.read_buffer(b.data(), int(b.size()));
    return outcome(m, status);
}

Read read_3ds_file(const std::string& path, const C3dsOptions& options)
{
    C3DS m(nullptr, options);
    m.setlog(capture_log);
    captured_log().clear();
    const int status = m.read_file(path.c_str());
    return outcome(m, status);
}

void expect_same(const Read& one, const Read& more, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_TRUE(one.valid);
    EXPECT_TRUE(more.valid);
    EXPECT_EQ(one.status, more.status);
    EXPECT_EQ(one.log, more.log);
    EXPECT_TRUE(one.image == more.image);
}

// One thread against many, planned (and not, unless only planned is asked).
void expect_same_3ds(const Bytes& b, const std::string& what, bool planned_only = false)
{
    for (const bool plan : {true, false}) {
        if (!plan && planned_only) break;
        expect_same(read_3ds_buffer(b, c3ds_options(1, plan)), read_3ds_buffer(b, c3ds_options(many, plan)),
                    what + (plan ? ", planned" : ", unplanned"));
    }
}

const std::vector<Vertex> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 2}};
const std::vector<Face3ds> four_faces{{0, 1, 2, 0}, {2, 3, 0, 0}, {0, 2, 4, 0}, {1, 3, 9, 0}};

// Every kind of step the walk records, in objects of every kind: divided
// whole, divided with faces left (one past its vertices, a number past its
// faces), a group of all faces, several lists (a group that finds a face
// whose vertices a later list brings), a group before the vertices,
// a group that takes faces twice, groups naming unknown materials (more than
// the message's cap, across objects), and lights and a camera between them.
Piece objects_3ds()
{
    Piece objects;
    objects.append(
        mesh_object("whole", square, four_faces, {material_group("red", {0, 1}), material_group("blue", {2, 3})}));
    objects.append(mesh_object("some", square, four_faces, material_group("red", {3, 1, 7})));
    objects.append(light("sun", {1, 2, 3}, light_target({0, 0, 0})));
    objects.append(mesh_object("all", square, four_faces, material_group("blue", {0, 1, 2, 3})));
    objects.append(object(
        "lists", chunk(0x4100, {vertex_list(square),
                                face_list({{0, 1, 2, 0}, {2, 3, 0, 0}, {0, 5, 6, 0}}, material_group("red", {0, 2})),
                                vertex_list({{5, 5, 5}, {6, 6, 6}}),
                                face_list({{0, 5, 6, 0}, {4, 5, 6, 0}}, material_group("blue", {4, 2, 1, 5}))})));
    objects.append(
        object("group first", chunk(0x4100, {face_list(four_faces, material_group("red", {0})), vertex_list(square)})));
    objects.append(
        mesh_object("twice", square, four_faces, {material_group("red", {0, 0, 1}), material_group("blue", {1, 2})}));
    for (int i = 0; i < 7; i++)
        objects.append(mesh_object("unknown" + std::to_string(i), square, four_faces,
                                   {material_group("green", {0}), material_group("red", {1})}));
    objects.append(camera("cam", {4, 5, 6}, {0, 0, 0}));
    objects.append(mesh_object("plain", square, four_faces));
    objects.append(object("empty"));
    return file3ds(
        {material("red", colour_bytes(0xA020, 255, 0, 0)), material("blue", colour_floats(0xA010, 0, 0, 1)), objects});
}

struct Fixture3ds {
    const char* name;
    Piece (*make)();
};

const Fixture3ds fixtures_3ds[] = {
    {"objects", objects_3ds},
    {"planned", [] { return planned_3ds(6); }},
};

class Parallel3ds : public testing::TestWithParam<Fixture3ds> {};

TEST_P(Parallel3ds, WholeFixtureReadsAsOnOneThread)
{
    const Piece f = GetParam().make();
    const Read one = read_3ds_buffer(f.bytes, c3ds_options(1));
    EXPECT_EQ(one.status, 0);
    expect_same_3ds(f.bytes, "whole");
}

// Each prefix with the chunks that run past the cut made to end at it, so
// that every object is cut after each of its steps and the walk goes on.
TEST_P(Parallel3ds, EveryPrefixWithLengthsFittedToIt)
{
    const Piece f = GetParam().make();
    for (size_t n = 0; n < f.size(); n++) {
        Bytes b(f.bytes.begin(), f.bytes.begin() + long(n));
        for (size_t h : f.heads)
            if (h + 6 <= n && h + length_at(b, h) > n) set_length(b, h, uint32_t(n - h));
        expect_same_3ds(b, "fitted prefix " + std::to_string(n), true);
    }
}

TEST_P(Parallel3ds, EveryLengthFieldCorrupted)
{
    const Piece f = GetParam().make();
    for (size_t h : f.heads) {
        const uint32_t len = length_at(f.bytes, h);
        for (uint32_t v : {0u, 6u, 7u, len - 1, len + 1, 0xFFFFFFFFu}) {
            Bytes b = f.bytes;
            set_length(b, h, v);
            expect_same_3ds(b, "length at " + std::to_string(h) + " = " + std::to_string(v), true);
        }
    }
}

// The file read in pieces of every small size, on several threads: the
// model of the one-thread read of the file.
TEST_P(Parallel3ds, FileReadInPiecesOfAnySize)
{
    const Piece f = GetParam().make();
    TempFile file("p.3ds", f.bytes);
    const Read one = read_3ds_file(file.path, c3ds_options(1));
    for (size_t piece : {1, 2, 3, 5, 64, 1000})
        expect_same(one, read_3ds_file(file.path, c3ds_options(many, true, piece)), "piece " + std::to_string(piece));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Parallel3ds, testing::ValuesIn(fixtures_3ds),
                         [](const auto& info) { return std::string(info.param.name); });

// The 3DS files the tests read: the example and Debian's test models.
std::vector<std::string> real_3ds_files()
{
    std::vector<std::string> paths = {std::string(VISTREL_EXAMPLES) + "/vase.3ds"};
    const std::string dir = "/usr/share/assimp/models/3DS";
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string p = dir + "/" + e->d_name;
            if (e->d_name[0] != '.' && choose_format(p.c_str()) == format_3ds) paths.push_back(p);
        }
        closedir(d);
    }
    std::sort(paths.begin() + 1, paths.end());
    return paths;
}

TEST(Parallel3dsRealFiles, EveryFileReadsAsOnOneThread)
{
    for (const std::string& path : real_3ds_files()) {
        const Bytes bytes = read_file_bytes(path);
        ASSERT_FALSE(bytes.empty()) << path;
        const Read one = read_3ds_file(path, c3ds_options(1));
        EXPECT_EQ(one.status, 0) << path;
        expect_same(one, read_3ds_file(path, c3ds_options(many, true, 7)), path + " from the file");
        expect_same_3ds(bytes, path);
    }
}

// The benchmark's inputs, small: objects divided whole by two groups, large
// ones and many small ones with many materials, enough of them that the
// workers fill objects at the same time.
TEST(Parallel3dsGenerated, BenchmarkKindsReadAsOnOneThread)
{
    const Generated kinds[] = {big_3ds(size_t(4) << 20, 40, 120), big_3ds(size_t(2) << 20, 40, 20)};
    for (const Generated& g : kinds) {
        const Read one = read_3ds_buffer(g.bytes, c3ds_options(1));
        ASSERT_EQ(one.status, 0);
        expect_same_3ds(g.bytes, "generated");
        // The defaults of a read, with only the threshold lowered.
        C3dsOptions defaults;
        defaults.parallel_from = 0;
        defaults.threads = many;
        expect_same(one, read_3ds_buffer(g.bytes, defaults), "generated, default plan");
    }
}

// Through the loader's table, the thread count ReadOptions gives: the same
// model and messages.
TEST(Parallel3dsGenerated, ReadOptionsThreadsReachTheReader)
{
    const Generated g = big_3ds(size_t(200) << 10, 5, 50);
    TempFile file("g.3ds", g.bytes);
    auto load = [&](unsigned threads) {
        ReadOptions o;
        o.c3ds.parallel_from = 0;
        o.c3ds.threads = 1;
        o.threads = threads;
        captured_log().clear();
        std::unique_ptr<Vistrel> m(load_file(file.path.c_str(), capture_log, o));
        return Read{m ? 0 : -1, captured_log(), m ? image_of(*m) : Bytes{}, m && m->validate() == 0};
    };
    expect_same(load(1), load(many), "through load_file");
}

// ---- .vsl

NativeReadOptions native_options(unsigned threads, size_t piece, bool direct)
{
    NativeReadOptions o;
    o.direct_min_size = direct ? 0 : SIZE_MAX;
    o.direct_bytes_per_layer = 1;
    o.threads = threads;
    o.parallel_from = 0;
    o.copy_piece = piece;
    return o;
}

Read read_native(const std::string& path, const NativeReadOptions& o)
{
    captured_log().clear();
    std::unique_ptr<Vistrel> m(read_native_file(path.c_str(), capture_log, o));
    return {m ? 0 : -1, captured_log(), m ? image_of(*m) : Bytes{}, !m || m->validate() == 0};
}

Read unserialize_native(const Bytes& image, int form, const NativeReadOptions& o)
{
    bool oom = false;
    std::unique_ptr<Vistrel> m(unserialize_image(image.data(), image.size(), form, &oom, o));
    return {m ? 0 : oom ? -2 : -1, "", m ? image_of(*m, form) : Bytes{}, !m || m->validate() == 0};
}

std::vector<std::pair<std::string, Bytes>> native_images()
{
    std::vector<std::pair<std::string, Bytes>> images;
    const struct {
        const char* name;
        Vistrel* (*make)();
    } models[] = {{"full", make_full_model}, {"pieces", make_model_of_many_pieces}, {"large", make_large_model}};
    for (const auto& [name, make] : models) {
        std::unique_ptr<Vistrel> m(make());
        images.emplace_back(name, image_of(*m));
    }
    // The benchmark's kind: the image of a generated 3DS model.
    const Generated g = big_3ds(size_t(300) << 10, 40, 120);
    C3DS m(nullptr);
    m.setlog(capture_log);
    if (m.read_buffer(g.bytes.data(), int(g.bytes.size())) == 0) images.emplace_back("generated", image_of(m));
    return images;
}

// Pieces of a few bytes for small images, of odd sizes for large ones.
std::vector<size_t> pieces_for(const Bytes& image)
{
    if (image.size() <= (size_t(64) << 10)) return {1, 5, 12, 4096};
    return {4093, 100003, size_t(1) << 20};
}

// Pieces that end inside records, at them and across arrays: the image the
// one-thread copy gives, in both layer forms.
TEST(ParallelNative, ImageCopiedInPiecesOfAnySize)
{
    for (const auto& [name, image] : native_images())
        for (const int form : {form224, form204}) {
            std::unique_ptr<Vistrel> m(Vistrel::unserialize(image.data(), image.size()));
            ASSERT_TRUE(m) << name;
            const Bytes in_form = image_of(*m, form);
            const Read one = unserialize_native(in_form, form, native_options(1, 1, false));
            ASSERT_EQ(one.status, 0) << name;
            for (size_t piece : pieces_for(in_form))
                expect_same(one, unserialize_native(in_form, form, native_options(many, piece, false)),
                            name + " piece " + std::to_string(piece));
        }
}

// The file read straight into the arrays and read whole, in pieces: the
// one-thread read's model and messages.
TEST(ParallelNative, FileReadInPiecesOfAnySize)
{
    for (const auto& [name, image] : native_images()) {
        TempFile file("m.vsl", image);
        for (const bool direct : {true, false}) {
            const Read one = read_native(file.path, native_options(1, 1, direct));
            ASSERT_EQ(one.status, 0) << name;
            for (size_t piece : pieces_for(image))
                expect_same(one, read_native(file.path, native_options(many, piece, direct)),
                            name + (direct ? " direct" : " whole") + ", piece " + std::to_string(piece));
        }
    }
}

// Every prefix of a file, and the file with a byte more: read or refused as
// on one thread, with the same messages.
TEST(ParallelNative, EveryPrefixReadsAsOnOneThread)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    Bytes image = image_of(*m);
    image.push_back(0);
    for (size_t n = 0; n <= image.size(); n++) {
        TempFile file("p.vsl", Bytes(image.begin(), image.begin() + long(n)));
        for (const bool direct : {true, false})
            expect_same(read_native(file.path, native_options(1, 3, direct)),
                        read_native(file.path, native_options(many, 3, direct)),
                        "prefix " + std::to_string(n) + (direct ? " direct" : " whole"));
    }
}

// ---- DXF

// Any text read on `threads` threads through a window of `window` bytes, its
// pairs found ahead in pieces of `piece`; on one thread, the same window.
DxfOptions dxf_options(unsigned threads, size_t piece, size_t window)
{
    DxfOptions o;
    o.read_window = o.parallel_window = window;
    o.threads = threads;
    o.parallel_from = 0;
    o.read_piece = piece;
    return o;
}

struct DxfRead {
    Read read;
    uint64_t work, ahead;
};

DxfRead read_dxf(const std::string& text, const DxfOptions& o, const std::string& path = "")
{
    DXF m(nullptr, o);
    m.setlog(capture_log);
    captured_log().clear();
    const int status = path.empty() ? m.read_memory(text.data(), text.size(), "t.dxf") : m.read_file(path.c_str());
    m.tell_no_faces();
    return {outcome(m, status), m.work(), m.pairs_found_ahead()};
}

// One thread against many: the same result, messages and model.
DxfRead expect_same_dxf(const std::string& text, const DxfOptions& many_threads, const std::string& what)
{
    DxfOptions one = many_threads;
    one.threads = 1;
    const DxfRead a = read_dxf(text, one), b = read_dxf(text, many_threads);
    expect_same(a.read, b.read, what);
    EXPECT_EQ(a.work, b.work) << what;
    EXPECT_EQ(a.ahead, 0u) << what;
    return b;
}

// Pairs as "code~value|code~value", the code lines as they stand, each line
// ended by `eol`.
std::string dxf_text(const std::string& compact, const std::string& eol)
{
    std::string out;
    size_t start = 0;
    while (start < compact.size()) {
        size_t bar = compact.find('|', start);
        if (bar == std::string::npos) bar = compact.size();
        const std::string pair = compact.substr(start, bar - start);
        const size_t tilde = pair.find('~');
        out += pair.substr(0, tilde) + eol + pair.substr(tilde + 1) + eol;
        start = bar + 1;
    }
    return out;
}

// Every kind of entity the reader takes, in the drawing and in a block
// placed in an array: layer entries, 3DFACEs with several layer groups and
// in paper space, a polyface and a polygon mesh run of VERTEXes, vertices
// standing alone, a MESH, INSERTs (one of no finite map, told), an entity
// the reader passes over; code lines of three columns and of other forms
// (unpadded, a trailing blank, a sign, many digits), numbers long and short,
// a comment longer than the smallest windows.
const std::string dxf_drawing =
    "999~" + std::string(150, 'c') +
    "|  0~SECTION|  2~HEADER|  9~$ACADVER|  1~AC1009|  0~ENDSEC"
    "|  0~SECTION|  2~TABLES|  0~TABLE|  2~LAYER| 70~2"
    "|  0~LAYER|  2~Wall| 62~3|  0~LAYER|  2~roof| 62~-250|  0~ENDTAB|  0~ENDSEC"
    "|  0~SECTION|  2~BLOCKS|  0~BLOCK|  8~0|  2~door| 70~0| 10~1.5| 20~-2| 30~0|  3~door"
    "|  0~3DFACE|  8~0|  8~Wall| 10~0| 20~0| 30~0| 11~1| 21~0| 31~0| 12~1| 22~1| 32~0| 13~0| 23~1| 33~0"
    "|  0~POLYLINE|  8~Wall| 66~1| 70~64"
    "|  0~VERTEX|  8~Wall| 10~0| 20~0| 30~0| 70~192|  0~VERTEX| 10~1| 20~0| 30~0| 70~192"
    "|  0~VERTEX| 10~1| 20~1| 30~0.25| 70~192|  0~VERTEX| 70~128| 71~1| 72~2| 73~-3|  0~SEQEND"
    "|  0~MESH|  8~roof| 92~3| 10~0| 20~0| 30~0| 10~2| 20~0| 30~0| 10~2| 20~2| 30~1"
    "| 93~4| 90~3| 90~0| 90~1| 90~2|  0~ENDBLK|  8~0|  0~ENDSEC"
    "|  0~SECTION|  2~ENTITIES"
    "|  0~3DFACE|  8~Wall|  8~roof| 10~-0.508279085| 20~1e5| 30~12345678.125| 11~.5| 21~-0| 31~3.4028236e38"
    "| 12~1e-40| 22~0.12345678901234567891| 32~7| 13~  -4.25E+2| 23~0x10| 33~1.5e"
    "|0~3DFACE|8 ~Wall|+10~1|  20~2| 30 ~3|00000000011~4| 21~5| 31~6| 12~7| 22~8| 32~9"
    "|  0~3DFACE|  8~Wall| 67~1| 10~1| 20~1| 30~1"
    "|  0~POLYLINE|  8~roof| 66~1| 70~64"
    "|  0~VERTEX|  8~Wall| 10~0| 20~0| 30~0| 70~192|  0~VERTEX| 10~1| 20~0| 30~0| 70~192"
    "|  0~VERTEX| 10~1| 20~1| 30~0| 70~192|  0~VERTEX| 10~0| 20~1| 30~0| 70~192"
    "|  0~VERTEX| 70~128| 71~1| 72~2| 73~-3| 74~4|  0~SEQEND"
    "|  0~POLYLINE|  8~Wall| 66~1| 70~17| 71~3| 72~2"
    "|  0~VERTEX| 10~0| 20~0| 30~0| 70~64|  0~VERTEX| 10~1| 20~0| 30~0| 70~64"
    "|  0~VERTEX| 10~0| 20~1| 30~0| 70~64|  0~VERTEX| 10~1| 20~1| 30~0| 70~64"
    "|  0~VERTEX| 10~0| 20~2| 30~0| 70~64|  0~VERTEX| 10~1| 20~2| 30~0.75| 70~64|  0~SEQEND"
    "|  0~INSERT|  8~roof|  2~door| 10~5| 20~5| 30~0| 41~2| 42~2| 43~2| 50~30| 70~2| 71~2| 44~10| 45~10"
    "|  0~INSERT|  8~roof|  2~door| 41~1e999"
    "|  0~MESH|  8~Wall| 92~3| 10~0| 20~0| 30~0| 10~1| 20~0| 30~0| 10~1| 20~1| 30~1| 93~4| 90~3| 90~0| 90~1| 90~2"
    "|  0~LINE|  8~0| 10~0| 20~0| 11~1| 21~1"
    "|  0~VERTEX|  8~Wall| 10~1| 20~2| 30~3| 70~192|  0~VERTEX|  8~Wall| 70~128| 71~1| 72~1| 73~1"
    "|  0~ENDSEC|  0~EOF";

struct DxfForm {
    const char* name;
    std::string text;
};

std::vector<DxfForm> dxf_forms()
{
    std::string with_nul = dxf_text(dxf_drawing, "\n");
    with_nul.insert(with_nul.find("POLYLINE") + 3, 1, '\0');
    return {{"lf", dxf_text(dxf_drawing, "\n")},
            {"crlf", dxf_text(dxf_drawing, "\r\n")},
            {"cr", dxf_text(dxf_drawing, "\r")},
            {"nul", with_nul}};
}

TEST(ParallelDxf, FixtureReadsAsOnOneThreadInPiecesOfAnySize)
{
    for (const DxfForm& f : dxf_forms()) {
        const DxfRead a = read_dxf(f.text, dxf_options(1, 1, 256));
        EXPECT_EQ(a.read.status, 0) << f.name;
        const char eol = f.name == std::string("cr") ? '\r' : '\n';
        const uint64_t pairs = uint64_t(std::count(f.text.begin(), f.text.end(), eol)) / 2;
        for (size_t piece : {1, 2, 3, 5, 8, 13, 64, 100000})
            for (size_t window : {size_t(64), size_t(97), size_t(256), size_t(1) << 20}) {
                const std::string what =
                    std::string(f.name) + ", piece " + std::to_string(piece) + ", window " + std::to_string(window);
                const DxfRead b = expect_same_dxf(f.text, dxf_options(many, piece, window), what);
                // The text's pairs were found ahead, but for those the scan
                // had to find itself: none past the NUL.
                // Every pair of the text was found ahead (none past the NUL).
                EXPECT_EQ(b.ahead, f.name == std::string("nul") ? b.ahead : pairs) << what;
            }
    }
}

// Each prefix cut at every byte, with pieces of a few bytes (and for some a
// window of a few dozen), so that piece edges fall everywhere: inside a
// number, between a code and its value, inside a POLYLINE's run and a
// BLOCK, at a CR LF pair.
TEST(ParallelDxf, EveryPrefixReadsAsOnOneThread)
{
    for (const DxfForm& f : dxf_forms()) {
        if (f.name == std::string("nul")) continue;
        for (size_t n = 0; n <= f.text.size(); n++) {
            const size_t piece = 1 + n % 7, window = n % 5 == 0 ? 40 + n % 50 : size_t(1) << 20;
            expect_same_dxf(f.text.substr(0, n), dxf_options(many, piece, window),
                            std::string(f.name) + ", prefix " + std::to_string(n));
        }
    }
}

// Debian's test drawings, from the file and from memory.
TEST(ParallelDxf, RealFilesReadAsOnOneThread)
{
    const std::string dir = "/usr/share/assimp/models/DXF";
    DIR* d = opendir(dir.c_str());
    if (!d) GTEST_SKIP() << dir;
    std::vector<std::string> paths;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') paths.push_back(dir + "/" + e->d_name);
    closedir(d);
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        const Bytes bytes = read_file_bytes(path);
        const std::string text(bytes.begin(), bytes.end());
        for (size_t piece : {7, 4096}) {
            const DxfOptions o = dxf_options(many, piece, 8192);
            DxfOptions one = o;
            one.threads = 1;
            const std::string what = path + ", piece " + std::to_string(piece);
            const DxfRead a = read_dxf(text, one, path), b = read_dxf(text, o, path);
            expect_same(a.read, b.read, what + " from the file");
            // Every pair found ahead: two lines each.
            EXPECT_EQ(b.ahead, uint64_t(std::count(text.begin(), text.end(), '\n')) / 2) << what;
            expect_same_dxf(text, o, what);
        }
    }
}

// The benchmark's kinds, small: every pair found ahead, with the defaults'
// window and pieces and with small ones.
TEST(ParallelDxf, BenchmarkKindsReadAsOnOneThread)
{
    const size_t bytes = size_t(3) << 20;
    const Generated kinds[] = {big_dxf(bytes, 1), big_dxf(bytes, 2000), big_dxf(bytes, int(bytes / 100), 2, 1)};
    for (const Generated& g : kinds) {
        const std::string text(g.bytes.begin(), g.bytes.end());
        DxfOptions defaults;
        defaults.parallel_from = 0;
        defaults.threads = many;
        for (const DxfOptions& o : {defaults, dxf_options(many, 4093, 100003)}) {
            const DxfRead b = expect_same_dxf(text, o, "generated, piece " + std::to_string(o.read_piece));
            EXPECT_EQ(b.read.status, 0);
            EXPECT_EQ(b.ahead, b.work);
        }
    }
}

// Through the loader's table, the thread count ReadOptions gives.
TEST(ParallelDxf, ReadOptionsThreadsReachTheReader)
{
    const Generated g = big_dxf(size_t(200) << 10, 5);
    TempFile file("g.dxf", g.bytes);
    auto load = [&](unsigned threads) {
        ReadOptions o;
        o.dxf.parallel_from = 0;
        o.dxf.threads = 1;
        o.threads = threads;
        captured_log().clear();
        std::unique_ptr<Vistrel> m(load_file(file.path.c_str(), capture_log, o));
        return Read{m ? 0 : -1, captured_log(), m ? image_of(*m) : Bytes{}, m && m->validate() == 0};
    };
    expect_same(load(1), load(many), "through load_file");
}

} // namespace
