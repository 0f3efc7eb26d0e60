// The model record and its native image, in both stored layer forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "fixtures.h"
#include "formats/content.h"
#include "formats/formats.h"
#include "model/names.h"
#include "reader_choice.h"
#include "vistrel/model.h"

using namespace vistrel;

namespace {

using Model = std::unique_ptr<Vistrel>;

// Stands in for a second log function: SetlogChangesOnlyTheLogFunction needs an address that
// differs from the default printf, and the function itself need not print anything.
int other_log(const char*, ...)
{
    return 0;
}

TEST(Model, NewModelIsEmpty)
{
    Vistrel m;
    EXPECT_EQ(m.nlayers, 0);
    EXPECT_EQ(m.layers, nullptr);
    EXPECT_EQ(m.nlights, 0);
    for (Light* l : m.lights)
        EXPECT_EQ(l, nullptr);
    EXPECT_FALSE(m.hascamera);
    EXPECT_THAT(m.campos, testing::ElementsAre(0, 0, 0));
    EXPECT_THAT(m.camtarget, testing::ElementsAre(0, 0, 0));
    // The cast gives printf the type of the log field, so that the two compare as function
    // pointers.
    EXPECT_EQ(m.log, static_cast<LogFn>(printf));
    EXPECT_STREQ(m.model_type(), "Unknown");
    EXPECT_STREQ(Vistrel::header(), "VistrelSerialize");
}

// The lights are the filled slots from the first on, whatever nlights says:
// a slot after an empty one is no light.
TEST(Model, FilledLightsEndAtTheFirstEmptySlot)
{
    // Slots 0 and 1 are filled through add_light and slot 3 by hand, which leaves a gap at slot 2.
    // The count is then 2 although three slots are filled, and it stays 2 with nlights set to 0.
    Vistrel m;
    EXPECT_EQ(m.filled_lights(), 0);
    add_light(m, {{1, 2, 3}, {0, 0, 0}});
    add_light(m, {{4, 5, 6}, {0, 0, 0}});
    m.lights[3] = static_cast<Light*>(calloc(1, sizeof(Light)));
    m.nlights = 0;
    EXPECT_EQ(m.filled_lights(), 2);
    for (int i = 4; i < max_lights; i++)
        m.lights[i] = static_cast<Light*>(calloc(1, sizeof(Light)));
    // Filling slot 2 last closes the gap, so the run that ended at 2 now reaches the end of the
    // array. This also checks that the count stops at max_lights when no empty slot ends it.
    m.lights[2] = static_cast<Light*>(calloc(1, sizeof(Light)));
    EXPECT_EQ(m.filled_lights(), max_lights);
}

TEST(Model, SetlogChangesOnlyTheLogFunction)
{
    Model m(make_full_model());
    // The image is taken before the change, so that the comparison below shows that the log
    // function is no part of what is stored.
    const Bytes before = image_of(*m);
    m->setlog(other_log);
    EXPECT_EQ(m->log, static_cast<LogFn>(other_log));
    EXPECT_EQ(image_of(*m), before);
}

// The image of a small model, written out by hand at the documented offsets.
Bytes expected_image(int form)
{
    // The form's value is the length of one layer record. Wide: 8+4+4 for each of the first two
    // slot and count pairs, 8+4 for the third, 36 for colours, 12 for the three floats, 4 for the
    // flag and 128 for the names make 224. Narrow: 24+36+12+4+128 make 204.
    const bool wide = form == form224;
    ByteBuilder b;
    b.str("VistrelSerialize").i32(1);
    // Layer image: pointer slots and gaps are zeros.
    b.zeros(wide ? 8 : 4).i32(1); // facetidx slot, nfacetidx
    if (wide) b.zeros(4);
    b.zeros(wide ? 8 : 4).i32(0); // facets slot, nfacets
    if (wide) b.zeros(4);
    // No gap follows this count even in the wide form, because the colours are 4-byte floats and
    // need no 8-byte alignment.
    b.zeros(wide ? 8 : 4).i32(3);  // vertices slot, nvertices
    b.f32s({0.5f, 0.25f, 0.125f}); // diffuse
    b.f32s({0.1f, 0.2f, 0.3f});    // ambient
    b.f32s({1, 1, 1});             // specular
    b.f32s({7, 8, 9});             // transparency, shininess, shinystrength
    b.i32(1);                      // hastexture
    // Both names fill 64 bytes: 3+61 here and 5+59 for the texture file.
    b.str("tri").zeros(61);
    b.str("t.png").zeros(59);
    // The 20 bytes before the record are the 16 magic bytes, stored without a NUL, and the 4-byte
    // layer count. A mistake in the padding above shows here before the arrays blur it.
    EXPECT_EQ(b.b.size(), 20u + size_t(form));
    b.f32s({0, 0, 0, 1, 0, 0, 0, 1, 0}); // vertices
    b.i32(1).i32(2).i32(3).i32(-1);      // facetidx
    // The light count is followed by 24 bytes per light, and the camera by 24 bytes after its
    // flag. The tail after the layer is thus 4+24+28 = 56 bytes, which the offsets in later tests
    // rely on.
    b.i32(1).f32s({1, 2, 3, 4, 5, 6});   // one light
    b.i32(1).f32s({10, 11, 12, 13, 14, 15});
    return b.b;
}

// Builds the model that expected_image spells out in bytes; the two must change together. The
// caller owns the result and puts it in a Model.
Vistrel* small_model()
{
    auto* m = new Vistrel();
    // The indices count vertices from 1, and -1 ends the polygon, so three corners take four
    // entries. There are no facets, which leaves that array out of the image.
    LayerContent s{"tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, -1}}}};
    float diffuse[3] = {0.5f, 0.25f, 0.125f}, ambient[3] = {0.1f, 0.2f, 0.3f}, specular[3] = {1, 1, 1};
    memcpy(s.diffuse, diffuse, 12);
    memcpy(s.ambient, ambient, 12);
    memcpy(s.specular, specular, 12);
    s.transparency = 7;
    s.shininess = 8;
    s.shinystrength = 9;
    s.texturefile = "t.png";
    add_layer(*m, s);
    add_light(*m, {{1, 2, 3}, {4, 5, 6}});
    set_camera(*m, {10, 11, 12}, {13, 14, 15});
    return m;
}

// The parameter is the stored layer form, so each test of this suite runs once for form224 and
// once for form204.
class Forms : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Native, Forms, testing::Values(form224, form204),
                         [](const auto& info) { return "form" + std::to_string(info.param); });

TEST_P(Forms, SmallModelImageIsByteExact)
{
    Model m(small_model());
    EXPECT_EQ(image_of(*m, GetParam()), expected_image(GetParam()));
}

TEST_P(Forms, EmptyModelIsFiftyTwoBytes)
{
    Vistrel m;
    ByteBuilder b;
    // The three integers are the layer count, the light count and the camera flag, and the 24
    // zeros are the two camera points: 16+12+24 = 52. With no layer record in the image, both
    // forms give the same bytes.
    b.str("VistrelSerialize").i32(0).i32(0).i32(0).zeros(24);
    EXPECT_EQ(image_of(m, GetParam()), b.b);
}

TEST_P(Forms, BytesWithoutMeaningAreZeros)
{
    // Garbage after the names' NULs never reaches the file.
    Model m(small_model());
    // The fill starts just behind the NUL, at index 4 for "tri" and index 6 for "t.png", so both
    // names still read the same. An image that copied the whole field would carry the x and y
    // bytes and differ from the expected one.
    memset(m->layers[0]->name + 4, 'x', 59);
    memset(m->layers[0]->texturefile + 6, 'y', 57);
    EXPECT_EQ(image_of(*m, GetParam()), expected_image(GetParam()));
}

TEST_P(Forms, RoundTripKeepsEveryKindOfContent)
{
    Model m(make_full_model());
    const Bytes image = image_of(*m, GetParam());
    ASSERT_FALSE(image.empty());
    // image_length must accept the same bytes as unserialize and count all of them, since anything
    // after the camera makes an image invalid.
    EXPECT_EQ(Vistrel::image_length(image.data(), image.size(), GetParam()), image.size());
    Model back(Vistrel::unserialize(image.data(), image.size(), GetParam()));
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->model_type(), "Unknown");
    EXPECT_EQ(back->nlights, 2);
    expect_same_model(*m, *back);
    // Writing the copy again catches a difference in stored bytes that expect_same_model might not
    // compare.
    EXPECT_EQ(image_of(*back, GetParam()), image);
}

TEST_P(Forms, ZeroCountsReadBackAsNullArrays)
{
    Model m(make_full_model());
    const Bytes image = image_of(*m, GetParam());
    Model back(Vistrel::unserialize(image.data(), image.size(), GetParam()));
    ASSERT_TRUE(back);
    for (int32_t i = 0; i < back->nlayers; i++) {
        const Layer& l = *back->layers[i];
        // Comparing the two conditions checks both directions: a zero count gives a null array,
        // and a nonzero count gives an array.
        EXPECT_EQ(l.nvertices == 0, l.vertices == nullptr);
        EXPECT_EQ(l.nfacets == 0, l.facets == nullptr);
        EXPECT_EQ(l.nfacetidx == 0, l.facetidx == nullptr);
    }
    Vistrel empty;
    const Bytes e = image_of(empty, GetParam());
    Model none(Vistrel::unserialize(e.data(), e.size(), GetParam()));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->layers, nullptr);
}

TEST_P(Forms, EveryPrefixIsRefused)
{
    Model m(make_full_model());
    const Bytes image = image_of(*m, GetParam());
    // The loop stops one byte short of the whole image, the one length that must be accepted. At n
    // = 0 the vector is empty and its data pointer may be null.
    for (size_t n = 0; n < image.size(); n++) {
        // A copy of exactly n bytes, so the sanitizers see any read past it.
        Bytes prefix(image.begin(), image.begin() + long(n));
        prefix.shrink_to_fit();
        EXPECT_EQ(Vistrel::unserialize(prefix.data(), n, GetParam()), nullptr) << n << " bytes";
        EXPECT_EQ(Vistrel::image_length(prefix.data(), n, GetParam()), 0u) << n << " bytes";
    }
}

TEST_P(Forms, ImagesOfTheOtherFormAreRefused)
{
    Model m(make_full_model());
    const int other = GetParam() == form224 ? form204 : form224;
    // Nothing in an image names its form: the magic and the layer count are the same in both. A
    // reader told the wrong form takes the counts from other offsets in the record and has to
    // notice from what it finds there.
    const Bytes image = image_of(*m, other);
    EXPECT_EQ(Vistrel::unserialize(image.data(), image.size(), GetParam()), nullptr);
}

// Corruptions of the small model's image: where, what is written, why it fails.
struct Corruption {
    const char* what;
    size_t offset; // from the start; SIZE_MAX appends instead
    Bytes bytes;
};

Bytes le32(int32_t v)
{
    return ByteBuilder().i32(v).b;
}

TEST_P(Forms, CorruptedImagesAreRefused)
{
    const size_t L = size_t(GetParam());
    const bool wide = GetParam() == form224;
    // The first record starts at 20. Wide, its counts lie at 28, 44 and 60, each behind an 8-byte
    // slot and the first two followed by a 4-byte gap; narrow, they lie at 24, 32 and 40.
    const size_t counts = 20, nfi = counts + (wide ? 8 : 4), nf = counts + (wide ? 24 : 12),
                 nv = counts + (wide ? 40 : 20);
    // The light count follows the record, three vertices of 12 bytes and four indices of 4:
    // 20+224+36+16 = 296 in the wide form, 276 in the narrow one.
    const size_t lights = 20 + L + 36 + 16;
    // Some entries fail further on than where they are written. With nfacetidx 3 instead of 4, the
    // last index, -1, is read as the light count and is negative. With two lights, 48 bytes of
    // lights and 28 of camera are needed, but 52 are left.
    const std::vector<Corruption> table = {
        {"first magic byte", 0, {'v'}},
        {"last magic byte", 15, {'s'}},
        {"NUL in the magic", 7, {0}},
        {"negative nlayers", 16, le32(-1)},
        {"nlayers past the end", 16, le32(2)},
        {"huge nlayers", 16, le32(INT_MAX)},
        {"negative nfacetidx", nfi, le32(-1)},
        {"negative nfacets", nf, le32(-5)},
        {"negative nvertices", nv, le32(INT_MIN)},
        {"nvertices past the end", nv, le32(1000)},
        {"huge nfacets", nf, le32(INT_MAX)},
        {"nfacetidx past the end", nfi, le32(3)},
        {"eleven lights", lights, le32(11)},
        {"negative nlights", lights, le32(-1)},
        {"nlights past the end", lights, le32(2)},
        {"a byte after the camera", SIZE_MAX, {0}},
    };
    Model m(small_model());
    const Bytes good = image_of(*m, GetParam());
    for (const Corruption& c : table) {
        // A fresh copy for each entry keeps the corruptions apart, so that a refusal is due to
        // this one alone.
        Bytes bad = good;
        if (c.offset == SIZE_MAX)
            bad.insert(bad.end(), c.bytes.begin(), c.bytes.end());
        else
            std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.offset));
        EXPECT_EQ(Vistrel::unserialize(bad.data(), bad.size(), GetParam()), nullptr) << c.what;
    }
}

TEST_P(Forms, CameraFlagAnyNonzeroAndPointsAlwaysRead)
{
    Model m(small_model());
    Bytes image = image_of(*m, GetParam());
    // The image ends with the 4-byte flag and six floats, 28 bytes in all. Writing one byte is
    // enough: the flag is stored as 1 with its low byte first, so the other three are zero
    // already.
    const size_t flag = image.size() - 28;
    image[flag] = 7;
    Model seven(Vistrel::unserialize(image.data(), image.size(), GetParam()));
    ASSERT_TRUE(seven);
    EXPECT_TRUE(seven->hascamera);
    image[flag] = 0;
    Model zero(Vistrel::unserialize(image.data(), image.size(), GetParam()));
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->hascamera);
    // The points keep their values although the flag is 0, so a reader must not skip them or clear
    // them when there is no camera.
    EXPECT_THAT(zero->campos, testing::ElementsAre(10, 11, 12));
    EXPECT_THAT(zero->camtarget, testing::ElementsAre(13, 14, 15));
}

TEST_P(Forms, UncountedLightsAreNotWritten)
{
    Model m(small_model());
    // Two slots are now filled while nlights is 0. The image goes by nlights, unlike
    // filled_lights, which ignores it.
    m->lights[1] = static_cast<Light*>(calloc(1, sizeof(Light)));
    m->nlights = 0;
    const Bytes image = image_of(*m, GetParam());
    Model back(Vistrel::unserialize(image.data(), image.size(), GetParam()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nlights, 0);
    EXPECT_EQ(back->lights[0], nullptr);
}

TEST_P(Forms, LayerWithoutFacetsStoresVerticesThenIndices)
{
    Model m(small_model());
    const Bytes image = image_of(*m, GetParam());
    const size_t arrays = 20 + size_t(GetParam());
    // Three vertices, four indices, the light count, one light and the camera add 36+16+4+24+28 =
    // 108 bytes, so the image is 352 bytes long in the wide form and 332 in the narrow one.
    EXPECT_EQ(image.size(), arrays + 3 * 12 + 16 + 4 + 24 + 28);
    // The arrays are compared with memory as they lie: the file holds them without conversion,
    // vertices first and indices 36 bytes later.
    EXPECT_EQ(0, memcmp(image.data() + arrays, m->layers[0]->vertices, 36));
    EXPECT_EQ(0, memcmp(image.data() + arrays + 36, m->layers[0]->facetidx, 16));
}

// A sink that keeps every piece and where it lay; the call numbered fail_at
// (from 0) fails.
struct Pieces {
    Bytes image;
    std::vector<std::pair<const void*, size_t>> got;
    size_t fail_at = SIZE_MAX;
};

int keep_piece(void* context, const void* data, size_t len)
{
    auto* p = static_cast<Pieces*>(context);
    p->got.emplace_back(data, len);
    // The piece is recorded before the check, so got also counts the failing call, and its size
    // less one is the number of the current call. The bytes of a failing call are not added to
    // image.
    if (p->got.size() - 1 == p->fail_at) return -1;
    p->image.insert(p->image.end(), static_cast<const unsigned char*>(data),
                    static_cast<const unsigned char*>(data) + len);
    return 0;
}

TEST_P(Forms, ImageInPiecesReadsBackAndIsTheBlockImage)
{
    Model m(make_model_of_many_pieces());
    Pieces p;
    ASSERT_EQ(m->write_image(keep_piece, &p, GetParam()), 0);
    // The size announced beforehand must match what the sink received, since a caller may reserve
    // space by it.
    EXPECT_EQ(p.image.size(), size_t(m->serialized_size(GetParam())));
    Model back(Vistrel::unserialize(p.image.data(), p.image.size(), GetParam()));
    ASSERT_NE(back, nullptr);
    expect_same_model(*m, *back);
    EXPECT_EQ(image_of(*m, GetParam()), p.image);

    // Parts are gathered up to a piece; an array of a piece or more is handed
    // over where it lies, not copied.
    std::vector<std::pair<const void*, size_t>> big;
    for (int32_t i = 0; i < m->nlayers; i++) {
        const Layer& l = *m->layers[i];
        // Naming the type of the first pair lets the other two be written as plain braces. Each
        // pair is an array's address and its length in bytes, the same form in which keep_piece
        // records a call.
        for (auto [at, n] : {std::pair<const void*, size_t>{l.vertices, l.nvertices * sizeof(Vertex)},
                             {l.facets, l.nfacets * sizeof(Facet)},
                             {l.facetidx, l.nfacetidx * sizeof(FacetIdx)}})
            if (n >= image_piece_size) big.emplace_back(at, n);
    }
    // The fixture holds four arrays of a piece or more. Without this check the tests below could
    // pass on a model that has none.
    ASSERT_EQ(big.size(), 4u);
    for (const auto& piece : p.got) {
        EXPECT_GT(piece.second, 0u);
        // The comparison is strict because a gathered piece may be exactly image_piece_size long
        // and lie in a buffer. A longer one cannot have been gathered, so it must be one of the
        // arrays, whole and at its own address.
        if (piece.second > image_piece_size) {
            EXPECT_THAT(big, testing::Contains(piece));
        }
    }
    for (const auto& array : big)
        EXPECT_THAT(p.got, testing::Contains(array));
}

TEST_P(Forms, FailingSinkStopsTheImage)
{
    Model m(make_model_of_many_pieces());
    // A first run without failure tells how many calls the image takes; the loop then fails each
    // of them in turn, the first and the last included.
    Pieces all;
    ASSERT_EQ(m->write_image(keep_piece, &all, GetParam()), 0);
    ASSERT_GT(all.got.size(), 3u);
    for (size_t k = 0; k < all.got.size(); k++) {
        Pieces p;
        p.fail_at = k;
        EXPECT_EQ(m->write_image(keep_piece, &p, GetParam()), -1) << k;
        // Call k is the last one made, so k + 1 calls are recorded. One more would mean that the
        // writer went on after the sink had failed.
        EXPECT_EQ(p.got.size(), k + 1) << "calls after the failure of call " << k;
    }
}

TEST(Serialize, RefusesModelsThatBreakTheInvariants)
{
    // The lambdas capture nothing and so convert to plain function pointers. Each one breaks a
    // single rule of a fresh full model.
    struct Case {
        const char* what;
        void (*spoil)(Vistrel&);
    };
    // The cases lean on make_full_model: its layer 1 must have no index array, and it has two
    // lights, so that nlights 3 counts an empty slot. Filling all 64 bytes of a name leaves no
    // room for the NUL.
    const Case cases[] = {
        {"negative count", [](Vistrel& m) { m.layers[0]->nvertices = -1; }},
        {"count without array", [](Vistrel& m) { m.layers[1]->nfacetidx = 2; }},
        {"name without NUL", [](Vistrel& m) { memset(m.layers[0]->name, 'a', 64); }},
        {"texture name without NUL", [](Vistrel& m) { memset(m.layers[0]->texturefile, 'a', 64); }},
        {"eleven lights", [](Vistrel& m) { m.nlights = 11; }},
        {"a counted light slot empty", [](Vistrel& m) { m.nlights = 3; }},
        {"negative nlayers", [](Vistrel& m) { m.nlayers = -1; }},
    };
    for (const Case& c : cases) {
        Model m(make_full_model());
        const int32_t nlayers = m->nlayers;
        c.spoil(*m);
        // The outputs start with values that no failure should leave behind, so the checks below
        // see that serialize resets both.
        void* data = reinterpret_cast<void*>(1);
        int len = 5;
        EXPECT_EQ(m->serialize(&data, len), -1) << c.what;
        EXPECT_EQ(data, nullptr) << c.what;
        EXPECT_EQ(len, 0) << c.what;
        EXPECT_EQ(m->serialized_size(), -1) << c.what;
        Pieces p;
        EXPECT_EQ(m->write_image(keep_piece, &p), -1) << c.what;
        // The whole model is checked before the first piece goes out, so a refused model leaves
        // nothing half written at the sink.
        EXPECT_TRUE(p.got.empty()) << c.what;
        m->nlayers = nlayers; // so the destructor sees the real list
    }
}

TEST(Serialize, RefusesImagesOf2GiB)
{
    // Counts that only claim their arrays: the length check comes before any copy.
    Vistrel m;
    add_layer(m, LayerContent{"a"});
    add_layer(m, LayerContent{"b"});
    // Stands in for two arrays of about 1 GiB each. Copying from it would run far past its single
    // element, so the refusal has to come from the counts alone.
    static Vertex dummy;
    for (int i = 0; i < 2; i++) {
        m.layers[i]->vertices = &dummy;
        // (1 << 30) / 12 is 89478485 vertices, or 1073741820 bytes. Two such arrays take
        // 2147483640 bytes, 7 below INT_MAX, and the magic, the records and the tail push the
        // total over it. A sum kept in an int would overflow here.
        m.layers[i]->nvertices = (1 << 30) / 12;
    }
    void* data;
    int len;
    EXPECT_EQ(m.serialize(&data, len), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(m.serialized_size(), -1);
    Pieces p;
    EXPECT_EQ(m.write_image(keep_piece, &p), -1);
    EXPECT_TRUE(p.got.empty());
    // The arrays point to a static object, not to heap memory, so they are detached before the
    // model is destroyed.
    for (int i = 0; i < 2; i++) {
        m.layers[i]->vertices = nullptr;
        m.layers[i]->nvertices = 0;
    }
}

// A name longer than its field is cut to 63 bytes; a valid UTF-8 name at a
// character boundary at or below that, any other name where the cut falls.
struct CutCase {
    const char* label;
    std::string name;
    size_t kept;
};

class NameCut : public testing::TestWithParam<CutCase> {};

std::string repeated(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

// The runs of letters place the next character at byte 60, 61, 62 or 63, on either side of the cut
// after byte 63.
const std::string a60(60, 'a'), a61(61, 'a'), a62(62, 'a'), a63(63, 'a');

// A two-byte character after 61 letters takes bytes 61 and 62 and fits; after 62 letters it would
// need byte 63, so 62 are kept. Validity is judged on the whole name: one bad byte after the cut
// is enough to keep 63 bytes, even if that splits a good character.
INSTANTIATE_TEST_SUITE_P(Names, NameCut,
                         testing::Values(CutCase{"Empty", "", 0}, CutCase{"FitsWhole", a63, 63},
                                         CutCase{"AsciiCut", a63 + "bc", 63},
                                         CutCase{"CharacterThatEndsTheField", a61 + "\xC3\xA9", 63},
                                         CutCase{"TwoByteCharacterAcrossTheCut", a62 + "\xC3\xA9", 62},
                                         CutCase{"CharacterRightAfterTheCut", a63 + "\xC3\xA9", 63},
                                         CutCase{"ThreeBytesOneInside", a62 + "\xE2\x82\xAC", 62},
                                         CutCase{"ThreeBytesTwoInside", a61 + "\xE2\x82\xAC" + "b", 61},
                                         CutCase{"FourBytesThreeInside", a60 + "\xF0\x9F\x98\x80", 60},
                                         CutCase{"AllMultiByte", repeated("\xC3\xA9", 31) + "\xE2\x82\xAC", 62},
                                         CutCase{"Latin1CutWhereItFalls", a62 + "\xE4" + "bc", 63},
                                         CutCase{"InvalidLaterCutWhereItFalls", a62 + "\xC3\xA9" + "\xFF", 63},
                                         CutCase{"OverlongIsNotUtf8", a62 + "\xC3\xA9" + "\xC0\x80", 63},
                                         CutCase{"SurrogateIsNotUtf8", a62 + "\xC3\xA9" + "\xED\xA0\x80", 63},
                                         CutCase{"PastU10FFFFIsNotUtf8", a62 + "\xC3\xA9" + "\xF4\x90\x80\x80", 63},
                                         CutCase{"TruncatedCharacterIsNotUtf8", a62 + "\xC3\xA9" + "\xE2\x82", 63}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(NameCut, KeepsThisManyBytesAndZerosTheRest)
{
    char field[name_size];
    // The field starts full of x, so that a byte copy_name leaves untouched shows up. With kept at
    // most 63, the zeros checked below always include the NUL.
    memset(field, 'x', sizeof field);
    copy_name(field, GetParam().name.data(), GetParam().name.size());
    EXPECT_EQ(std::string(field), GetParam().name.substr(0, GetParam().kept));
    for (size_t i = GetParam().kept; i < name_size; i++)
        EXPECT_EQ(field[i], 0) << i;
}

TEST(NameCut, JoinedNamesAreCutAsOne)
{
    char field[name_size];
    join_names(field, "box", "steel");
    EXPECT_STREQ(field, "box_steel");
    // The joined name is valid UTF-8 only if both parts are.
    join_names(field, a60.c_str(), "\xE2\x82\xAC");
    // The 60 letters and the underscore take 61 bytes, and the three-byte character would end at
    // byte 63, one too far. It is dropped whole and the underscore stays.
    EXPECT_EQ(std::string(field), a60 + "_");
    // The same lengths, but these bytes are not valid UTF-8, so the 64 bytes are cut plainly to 63
    // and two of the three last bytes stay.
    join_names(field, a60.c_str(), "\xE4\xE4\xE4");
    EXPECT_EQ(std::string(field), a60 + "_\xE4\xE4");
}

// A stored name field fills all 64 bytes, without a NUL: cut like any name.
TEST_P(Forms, NameFieldWithoutANulIsCutAtACharacter)
{
    Model m(small_model());
    Bytes image = image_of(*m, GetParam());
    // The name starts 96 or 76 bytes into the record, behind the counts, colours, floats and flag,
    // and the texture name 64 bytes later. Both strings are 62+2 = 64 bytes long and overwrite
    // their fields to the last byte.
    const size_t name = 20 + (GetParam() == form224 ? 96 : 76), texturefile = name + 64;
    const std::string utf8 = a62 + "\xC3\xA9", latin1 = a62 + "\xE4\xE4";
    std::copy(utf8.begin(), utf8.end(), image.begin() + long(name));
    std::copy(latin1.begin(), latin1.end(), image.begin() + long(texturefile));
    Model back(Vistrel::unserialize(image.data(), image.size(), GetParam()));
    ASSERT_TRUE(back);
    // The same cut as copy_name makes: the two-byte character at bytes 62 and 63 goes as a whole,
    // while the other field, not being UTF-8, keeps 63 bytes.
    EXPECT_EQ(std::string(back->layers[0]->name), a62);
    EXPECT_EQ(std::string(back->layers[0]->texturefile), a62 + "\xE4");
}

class ReaderChoice : public testing::TestWithParam<ReaderChoiceCase> {};

INSTANTIATE_TEST_SUITE_P(Files, ReaderChoice, testing::ValuesIn(reader_choice_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The loader then reads the file as that reader alone does: its messages,
// its model, and its failure followed by the loader's message; or, where
// the content is not what the reader reads, refuses it without the reader.
TEST_P(ReaderChoice, PicksTheReaderAndTheLoaderUsesIt)
{
    // Named relative to the working directory, as short names must be.
    TempFile f(GetParam().name, GetParam().content);
    // The working directory belongs to the process, so this change outlasts the test.
    ASSERT_EQ(chdir(temp_dir().c_str()), 0);
    const char* name = GetParam().name;
    ASSERT_EQ(choose_format(name), GetParam().reader);
    const std::string error_line = std::string("Error reading file: \"") + name + "\"\n";
    // The log is one shared buffer that capture_log appends to, so it is emptied before each run
    // whose messages are compared.
    captured_log().clear();
    Model loaded(load_file(name, capture_log));
    if (GetParam().refused) {
        char refusal[256];
        // The refused text is a format string that takes the file name. The loader prints it in
        // place of the reader's messages and then adds its own error line.
        snprintf(refusal, sizeof refusal, GetParam().refused, name);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(captured_log(), std::string(refusal) + "\n" + error_line);
        return;
    }
    // A copy, because the buffer is cleared and used again for the run of the reader alone.
    const std::string loaded_log = captured_log();
    const ModelFormat* format = nullptr;
    // The table is searched by format, so the test does not depend on the order of its entries.
    for (size_t i = 0; i < nmodel_formats; i++)
        if (model_formats[i].format == GetParam().reader) format = &model_formats[i];
    ASSERT_NE(format, nullptr);
    captured_log().clear();
    Model alone(format->read_file(name, capture_log, ReadOptions{}));
    const std::string alone_log = captured_log();
    // Both runs must succeed or both must fail; after this line, looking at alone is enough to
    // know which.
    ASSERT_EQ(loaded != nullptr, alone != nullptr);
    if (alone) {
        EXPECT_EQ(loaded_log, alone_log);
        EXPECT_STREQ(loaded->model_type(), alone->model_type());
        EXPECT_EQ(image_of(*loaded), image_of(*alone));
    } else {
        EXPECT_EQ(loaded_log, alone_log + error_line);
    }
}

TEST(ReaderChoiceMissing, AKnownExtensionNeedsNoFile)
{
    EXPECT_EQ(choose_format("/nonexistent/x.3ds"), format_3ds);
    // This extension settles nothing by itself, and there is no content to look at, so the answer
    // is format_unknown.
    EXPECT_EQ(choose_format("/nonexistent/x.dat"), format_unknown);
}

// A file that cannot be opened is told once, whatever its name picks, with
// the system's reason.
TEST(ReaderChoiceMissing, TheLoaderGivesTheSystemsReason)
{
    for (const char* name : {"/nonexistent/x.3ds", "/nonexistent/x.dxf", "/nonexistent/x.vsl", "/nonexistent/x"}) {
        captured_log().clear();
        EXPECT_EQ(load_file(name, capture_log), nullptr);
        // The comparison is exact, so a second line, such as the reader's own message about
        // opening the file, would fail the test.
        EXPECT_EQ(captured_log(), std::string("Error reading file: \"") + name + "\": No such file or directory\n");
    }
}

// The DXF content test: the first lines pairs of an integer code and a
// value, in every line end, after a byte order mark and blank space; or
// binary DXF's sentinel.
struct DxfContentCase {
    const char* label;
    std::string bytes;
    bool whole; // the bytes are the whole file, not its first bytes
    bool dxf;
};

class DxfContent : public testing::TestWithParam<DxfContentCase> {};

TEST_P(DxfContent, IsToldByTheFirstPairs)
{
    const DxfContentCase& c = GetParam();
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    // The last argument is the size of the whole file. Adding 100 says that the file goes on past
    // the bytes given, so a pair cut short there is no proof against DXF.
    EXPECT_EQ(is_dxf_content(p, c.bytes.size(), c.bytes.size() + (c.whole ? 0 : 100)), c.dxf);
}

// Literals that hold a NUL are given with their length, or the string would end there: the
// sentinel is 18+2+1+1 = 22 bytes with its final NUL. The case cut in the second pair passes only
// because whole is false; it ends after a code that still lacks its value.
INSTANTIATE_TEST_SUITE_P(
    Content, DxfContent,
    testing::Values(DxfContentCase{"LineFeeds", "0\nSECTION\n2\nENTITIES\n", true, true},
                    DxfContentCase{"CarriageReturnLineFeeds", "  0\r\nSECTION\r\n  2\r\nHEADER\r\n", true, true},
                    DxfContentCase{"CarriageReturns", "0\rSECTION\r2\rENTITIES\r", true, true},
                    DxfContentCase{"ByteOrderMarkAndBlankLines", "\xEF\xBB\xBF\n\n  999\ncomment\n0\nEOF", true, true},
                    DxfContentCase{"SignedCodeWithBlanks", "\t-1 \nvalue\n", true, true},
                    DxfContentCase{"CutInTheSecondPair", "0\nSECTION\n  2", false, true},
                    DxfContentCase{"BinarySentinel", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), true, true},
                    DxfContentCase{"SentinelCut", "AutoCAD Binary DXF\r\n", true, false},
                    DxfContentCase{"Empty", "", true, false}, DxfContentCase{"CodeWithoutValue", "0\n", true, false},
                    DxfContentCase{"CodeNotANumber", "0\nSECTION\nX\nENTITIES\n", true, false},
                    DxfContentCase{"NumberAndWord", "12 monkeys\nhere\n", true, false},
                    DxfContentCase{"NulInAValue", std::string("0\nSEC\0TION\n", 11), true, false},
                    DxfContentCase{"ObjText", "v 0 0 0\nf 1 2 3\n", true, false},
                    DxfContentCase{"TextStl", "solid cube\n facet normal 0 0 1\n", true, false}),
    [](const auto& info) { return std::string(info.param.label); });

// What a refused file looks like, told by its first bytes.
struct LooksLikeCase {
    const char* label;
    std::string bytes;
    const char* words;
};

class LooksLike : public testing::TestWithParam<LooksLikeCase> {};

TEST_P(LooksLike, NamesWhatTheBytesAre)
{
    const LooksLikeCase& c = GetParam();
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    // The same size is passed twice, so the bytes count as the whole file. The binary STL case
    // needs this, since its length has to agree with its triangle count.
    EXPECT_STREQ(describe_content(p, c.bytes.size(), c.bytes.size()).text, c.words);
}

// Builds a binary STL: 80 bytes of header, the triangle count in four bytes with the lowest first,
// and 50 bytes per triangle. Two triangles make 80+4+100 = 184 bytes.
std::string binary_stl(uint32_t triangles)
{
    std::string s(80, ' ');
    for (int k = 0; k < 4; k++)
        s += static_cast<char>((triangles >> (8 * k)) & 0xFF);
    return s + std::string(50 * triangles, '\0');
}

// A literal without a length ends at its first NUL, so the Jpeg case is four bytes long, the Gif
// case seven and the Gzip case three. The others that contain NULs give a length to keep them.
INSTANTIATE_TEST_SUITE_P(
    Content, LooksLike,
    testing::Values(
        LooksLikeCase{"Empty", "", "it is empty"},
        LooksLikeCase{"Png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "it looks like a PNG image"},
        LooksLikeCase{"Jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF", "it looks like a JPEG image"},
        LooksLikeCase{"Gif", "GIF89a\x01\0\x01\0", "it looks like a GIF image"},
        LooksLikeCase{"Bmp", std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14), "it looks like a BMP image"},
        LooksLikeCase{"Tiff", std::string("II*\0\x08\0\0\0", 8), "it looks like a TIFF image"},
        LooksLikeCase{"Zip", std::string("PK\x03\x04\x14\0", 6), "it looks like a ZIP archive"},
        LooksLikeCase{"Pdf", "%PDF-1.7\n", "it looks like a PDF document"},
        LooksLikeCase{"Gzip", "\x1F\x8B\x08\0", "it looks like gzip-compressed data"},
        LooksLikeCase{"BinaryStl", binary_stl(2), "it looks like an STL model"},
        LooksLikeCase{"TextStl", "solid cube\n facet normal 0 0 1\n", "it looks like an STL model"},
        LooksLikeCase{"Obj", "# a cube\nmtllib c.mtl\no cube\nv 0 0 0\nvn 0 0 1\nf 1//1 1//1 1//1\n",
                      "it looks like an OBJ model"},
        LooksLikeCase{"Ply", "ply\nformat ascii 1.0\n", "it looks like a PLY model"},
        LooksLikeCase{"Glb", std::string("glTF\x02\0\0\0", 8), "it looks like a glTF model"},
        LooksLikeCase{"Gltf", "{\n  \"asset\": {\"version\": \"2.0\"}\n}\n", "it looks like a glTF model"},
        LooksLikeCase{"Off", "OFF\n8 6 12\n", "it looks like an OFF model"},
        LooksLikeCase{"ColouredOff", "COFF\n8 6 12\n", "it looks like an OFF model"},
        LooksLikeCase{"Dxf", "  0\nSECTION\n", "it looks like a DXF drawing"},
        LooksLikeCase{"Native", "VistrelSerialize\x05", "it looks like a native .vsl model"},
        LooksLikeCase{"Main3dsChunk", std::string("MM\x06\0\0\0", 6), "it looks like a 3DS model"},
        LooksLikeCase{"Text", "just some words\n", "it looks like text"},
        LooksLikeCase{"Binary", std::string("\x01\x02\x03\0", 4), "it looks like binary data"}),
    [](const auto& info) { return std::string(info.param.label); });

// A valid drawing of no faces (lines, arcs, text: most 2-D drawings) reads,
// and the loader says what it holds and that only faces are read; a few
// kinds by name, the rest counted as others, and only those of ENTITIES.
TEST(DxfWithoutFaces, IsReadWithWhatItHolds)
{
    // Wraps the entities in a drawing that also defines a block with a CIRCLE in it. No expected
    // message mentions that circle, not even where an INSERT uses the block.
    auto drawing = [](const std::string& entities) {
        return "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nb\n0\nCIRCLE\n0\nENDBLK\n0\nENDSEC\n"
               "0\nSECTION\n2\nENTITIES\n" +
               entities + "0\nENDSEC\n0\nEOF\n";
    };
    std::string lines;
    for (int i = 0; i < 12; i++)
        lines += "0\nLINE\n8\nwalls\n";
    // Kinds are counted without regard to case: TEXT and text make 2 TEXT. VERTEX and SEQEND
    // belong to their POLYLINE and are not counted. Of eight kinds, six are named and the last two
    // become 2 other. The 3DFACE has three corners, enough for a face, so nothing is told.
    struct {
        std::string entities, told;
    } cases[] = {
        {lines + "0\nARC\n0\nARC\n0\nARC\n0\nTEXT\n0\ntext\n",
         "The drawing holds no faces, only 12 LINE, 3 ARC and 2 TEXT entities: only 3DFACE, polyface and polygon "
         "meshes and MESH are read\n"},
        {"0\nPOLYLINE\n70\n1\n0\nVERTEX\n0\nSEQEND\n0\nINSERT\n2\nb\n",
         "The drawing holds no faces, only 1 POLYLINE and 1 INSERT entities: only 3DFACE, polyface and polygon "
         "meshes and MESH are read\n"},
        {"0\nA\n0\nB\n0\nC\n0\nD\n0\nE\n0\nF\n0\nG\n0\nH\n",
         "The drawing holds no faces, only 1 A, 1 B, 1 C, 1 D, 1 E, 1 F and 2 other entities: only 3DFACE, "
         "polyface and polygon meshes and MESH are read\n"},
        {"", "The drawing holds no entities\n"},
        {"0\n3DFACE\n8\nwall\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n", ""},
    };
    for (const auto& c : cases) {
        TempFile f("plan.dxf", drawing(c.entities));
        captured_log().clear();
        Model m(load_file(f.path.c_str(), capture_log));
        ASSERT_NE(m, nullptr) << c.entities;
        EXPECT_EQ(captured_log(), c.told) << c.entities;
    }
    // Binary DXF alike: two-byte codes, each value ending in a NUL.
    std::string binary("AutoCAD Binary DXF\r\n\x1a\0", 22);
    // The codes here are all below 256, so the second byte of each is zero and one char can hold
    // the code.
    for (const auto& [code, value] : std::vector<std::pair<char, std::string>>{
             {0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"}, {8, "walls"}, {0, "ENDSEC"}, {0, "EOF"}})
        binary += std::string(1, code) + std::string(1, '\0') + value + std::string(1, '\0');
    TempFile f("plan.dxf", binary);
    captured_log().clear();
    Model m(load_file(f.path.c_str(), capture_log));
    ASSERT_NE(m, nullptr);
    // A single entity in total takes the singular word, unlike the lists above.
    EXPECT_EQ(captured_log(), "The drawing holds no faces, only 1 LINE entity: only 3DFACE, polyface and polygon "
                              "meshes and MESH are read\n");
}

// An empty or header-only 3DS is no empty model.
TEST(C3dsWithoutObjects, IsRefused)
{
    // A chunk is a two-byte id and a four-byte length that counts these six bytes too. The first
    // file is a bare main chunk of length 6; the second has length 12 because it holds one empty
    // chunk of 6 more.
    for (const std::string& bytes : {std::string("MM\x06\0\0\0", 6), std::string("MM\x0c\0\0\0==\x06\0\0\0", 12)}) {
        TempFile f("bare.3ds", bytes);
        captured_log().clear();
        EXPECT_EQ(load_file(f.path.c_str(), capture_log), nullptr);
        EXPECT_EQ(captured_log(), "The 3DS file holds no objects\nError reading file: \"" + f.path + "\"\n");
    }
}

// The image, saved as the file `name`, reads back as `m` and says its size.
void expect_file_reads_back(const Vistrel& m, const Bytes& image, const char* name, int form)
{
    TempFile f(name, image);
    captured_log().clear();
    Model back(read_native_file(f.path.c_str(), capture_log));
    // The reader is not told the form and has to find it from the file; here form only labels a
    // failure. A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(back) << form;
    EXPECT_EQ(captured_log(), "data size = " + std::to_string(image.size()) + "\n");
    expect_same_model(m, *back);
}

TEST(NativeFile, ReadsBothFormsAndReportsTheSize)
{
    for (int form : {form224, form204}) {
        Model m(make_full_model());
        expect_file_reads_back(*m, image_of(*m, form), "model.vsl", form);
    }
}

// Few large layers: read straight into the arrays, with what the whole
// reading gives and says, in both forms; and a cut or corrupted file of that
// kind is refused as the whole reading refuses it.
TEST(NativeFile, LargeFilesReadAndFailAsWholeReadingsDo)
{
    Model m(make_large_model());
    for (int form : {form224, form204}) {
        const Bytes image = image_of(*m, form);
        ASSERT_GT(image.size(), size_t(8) << 20);
        expect_file_reads_back(*m, image, "large.vsl", form);
        // Where the large layer's record lies: after the magic, the count and
        // every other layer.
        size_t last_layer = 20;
        // Stops before the last layer, the large one, and adds up the record and the three arrays
        // of the layers before it.
        for (int32_t i = 0; i + 1 < m->nlayers; i++) {
            const Layer& l = *m->layers[i];
            last_layer += size_t(form) + size_t(l.nvertices) * sizeof(Vertex) + size_t(l.nfacets) * sizeof(Facet) +
                          size_t(l.nfacetidx) * sizeof(FacetIdx);
        }
        // An offset of 0 stands for the cut, so this table cannot damage the first bytes of the
        // magic.
        struct Damage {
            const char* what;
            size_t at;
            int32_t value; // written at `at`; -1 with at 0: the file cut by a byte
        };
        // Offset 16 is the layer count. Within the last record, 40 or 20 is the vertex count and 8
        // or 4 the index count, for the wide and narrow form.
        const Damage damages[] = {
            {"cut by a byte", 0, -1},
            {"more layers than held", 16, 7},
            {"a count past the end", last_layer + (form == form224 ? 40 : 20), 600001},
            {"a negative count", last_layer + (form == form224 ? 8 : 4), -1},
        };
        for (const Damage& d : damages) {
            Bytes bad = image;
            if (d.at == 0)
                bad.pop_back();
            else
                memcpy(bad.data() + d.at, &d.value, 4);
            // The reading from memory must refuse the damage first; only then does the refusal of
            // the file below show that the two agree.
            ASSERT_EQ(Vistrel::unserialize(bad.data(), bad.size(), form), nullptr) << d.what;
            TempFile f("large.vsl", bad);
            captured_log().clear();
            EXPECT_EQ(read_native_file(f.path.c_str(), capture_log), nullptr) << d.what;
            // The size is reported even for a refused file, and it is that of the damaged file,
            // one byte less after the cut. No other message may follow.
            EXPECT_EQ(captured_log(), "data size = " + std::to_string(bad.size()) + "\n") << d.what;
        }
    }
}

// Every prefix of a native file, read straight into the arrays, gives what
// the image in memory gives: the model, or none.
TEST(NativeFile, EveryPrefixReadStraightIntoTheArraysIsTheImage)
{
    Model m(make_full_model());
    // With a minimum size of 0 and one byte per layer, even this small file is read straight into
    // the arrays, which is otherwise meant for few large layers.
    const NativeReadOptions direct{.direct_min_size = 0, .direct_bytes_per_layer = 1};
    for (int form : {form224, form204}) {
        const Bytes image = image_of(*m, form);
        // The loop includes the full length, the one case that must give a model. The form is not
        // passed, so a prefix of one form must not be taken for a whole image of the other either.
        for (size_t n = 0; n <= image.size(); n++) {
            const Bytes prefix(image.begin(), image.begin() + long(n));
            TempFile f("prefix.vsl", prefix);
            Model back(read_native_file(f.path.c_str(), capture_log, direct));
            ASSERT_EQ(back != nullptr, n == image.size()) << form << " " << n;
            if (back) expect_same_model(*m, *back);
        }
    }
}

TEST(NativeFile, FailuresYieldNoModel)
{
    captured_log().clear();
    EXPECT_EQ(read_native_file("/nonexistent/m.vsl", capture_log), nullptr);
    // This is the reader's own wording when called directly; load_file reports the same failure in
    // a line of its own.
    EXPECT_EQ(captured_log(), "Cannot open file: /nonexistent/m.vsl (No such file or directory)\n");
    captured_log().clear();
    // The 16 magic bytes and 36 zeros have the 52 bytes of an empty model's image, so the last
    // magic byte is all that makes it invalid.
    TempFile f("bad.vsl", std::string("VistrelSerializX") + std::string(36, '\0'));
    EXPECT_EQ(read_native_file(f.path.c_str(), capture_log), nullptr);
    EXPECT_EQ(captured_log(), "data size = 52\n");
}

} // namespace
