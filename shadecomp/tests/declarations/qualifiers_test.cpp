// Layout identifiers, layout lists, qualifier merging and the checks of a
// finished qualifier set, driven directly on a compiler context.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "../param_names.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scope.h"
#include "qx_glsl_subsystems.h"
#include "tsc_caps.h"

namespace {

// Builds qualifier sets by hand and passes them to the compiler's qualifier functions, with no
// parser in between. Layout identifiers come from Id and IdV, List joins them into a closed list,
// and Keyword makes the other qualifiers. Merge folds such pieces into one set, which
// slQualifierCheck then judges. The functions share one compiler context per case, whose log and
// error count accumulate, so a case that must not see earlier messages needs a context of its own.
// Results are read from the returned structures and errors from the log text.
constexpr uint32_t kApiES = 3, kApiGL = 7;

// The desktop flag also picks the API number the context is built with, so a version number alone
// does not identify a language: 300 with false is the ES language.
struct Version {
    uint32_t number;
    bool desktop;
};
constexpr Version kES100{100, false}, kES300{300, false}, kES310{310, false};
constexpr Version kGL140{140, true}, kGL150{150, true}, kGL330{330, true}, kGL400{400, true};

// Owns one compiler context from construction to scope exit. Hand it on by reference, because two
// objects holding the same c_ would each destroy it in their destructors.
class Compiler {
  public:
    // Builds the context in two stages, general part first, then the part for the API, and
    // afterwards sets version, shader kind and name space. A failed stage leaves ok_ false, so
    // tests assert ok() before they touch the context.
    Compiler(Version v, uint32_t kind) {
        const uint32_t api = v.desktop ? kApiGL : kApiES;
        // The && order matters: c_ is tested after the first call has filled it and before the
        // second call uses it. These two calls count as successful for a status of zero or more.
        ok_ = sloCOMPILER_Construct_General(1, api, &c_) >= 0 && c_ &&
              sloCOMPILER_Construct(1, api, c_) >= 0;
        if (!ok_)
            return;
        // Stricter than the construction calls: a status other than 0 makes ok() false, even a
        // positive one.
        ok_ = sloCOMPILER_SetLanguageVersion(c_, v.number, v.desktop) == 0;
        c_->shaderType = kind;
        // Work starts in the global name space, since no parser has run that would have opened or
        // selected one.
        c_->currentSpace = c_->globalSpace;
    }
    ~Compiler() {
        // Tests c_ and not ok_, so a context that was created but failed a later step is still
        // released. The two parts go in the reverse order of their construction.
        if (c_) {
            sloCOMPILER_Destroy(c_);
            sloCOMPILER_Destroy_General(c_);
        }
    }
    bool ok() const { return ok_; }
    sloCOMPILER *get() { return c_; }
    sloCOMPILER *operator->() { return c_; }
    // Yields an empty string when there is no context or no log yet, so callers can search the
    // result without a null check.
    std::string Log() const { return c_ && c_->log ? c_->log : ""; }
    // Returns -1 without a context, which keeps a failed construction from looking like a compile
    // with zero errors.
    int Errors() const { return c_ ? c_->errorCount : -1; }

  private:
    sloCOMPILER *c_ = nullptr;
    bool ok_ = false;
};

// A layout identifier, with or without "= value".
slsQUALIFIERS Id(Compiler &c, const char *text, const int32_t *value = nullptr) {
    slsQUALIFIERS q;
    // The 3 is the source line that tests read back as lineNo. The call is relied on to fill q
    // completely: tests also read fields the identifier does not concern and expect -1 there.
    slQualifierLayoutId(c.get(), 3, 0, text, value, &q);
    return q;
}
// Passes the address of its own parameter, which stays valid until Id returns. An explicit 0 is
// thus a non-null pointer and differs from an identifier written without a value.
slsQUALIFIERS IdV(Compiler &c, const char *text, int32_t value) {
    return Id(c, text, &value);
}

// A closed layout list of identifiers.
slsQUALIFIERS List(Compiler &c, std::initializer_list<slsQUALIFIERS> ids) {
    // The first identifier becomes the list itself and the rest are added to it, so ids must hold
    // at least one element.
    slsQUALIFIERS list = *ids.begin();
    for (auto it = ids.begin() + 1; it != ids.end(); ++it)
        slQualifierAddLayoutId(c.get(), &list, &*it);
    // Adding identifiers leaves the list open. After this call the set is expected to carry
    // slmQUAL_LAYOUT, the flag by which the merged sets are recognised as having a layout.
    slQualifierLayoutClose(&list);
    return list;
}

// Single qualifier keywords as the scanner delivers them.
slsQUALIFIERS Keyword(uint32_t flag, uint8_t code = 0) {
    slsQUALIFIERS q;
    slQualifiersInitialize(&q, 5, 0);
    q.flags = flag;
    // The code goes into the field of each group named in flag. Storage combined with
    // slmQUAL_PATCH therefore sets just storage, and flags without a code field, such as
    // slmQUAL_INVARIANT, leave code unused.
    if (flag & slmQUAL_STORAGE)
        q.storage = code;
    if (flag & slmQUAL_INTERPOLATION)
        q.interpolation = code;
    if (flag & slmQUAL_AUXILIARY)
        q.auxiliary = code;
    if (flag & slmQUAL_PRECISION)
        q.precision = code;
    if (flag & slmQUAL_MEMORY)
        q.memoryAccess = code;
    return q;
}
// These shared sets are built during static initialisation, before a test runs. They are const and
// are copied into each initializer list, so merging cannot alter them for the next case.
const slsQUALIFIERS kConst = Keyword(slmQUAL_STORAGE, slvSTORAGE_CONST);
const slsQUALIFIERS kIn = Keyword(slmQUAL_STORAGE, slvSTORAGE_IN);
const slsQUALIFIERS kOut = Keyword(slmQUAL_STORAGE, slvSTORAGE_OUT);
const slsQUALIFIERS kUniform = Keyword(slmQUAL_STORAGE, slvSTORAGE_UNIFORM);
const slsQUALIFIERS kFlat = Keyword(slmQUAL_INTERPOLATION, slvINTERPOLATION_FLAT);
const slsQUALIFIERS kCentroid = Keyword(slmQUAL_AUXILIARY, slvAUXILIARY_CENTROID);
const slsQUALIFIERS kSample = Keyword(slmQUAL_AUXILIARY, slvAUXILIARY_SAMPLE);
// Carries slmQUAL_PRECISION_KEYWORD next to the precision flag, and the merge has to preserve
// both. A set built with slmQUAL_PRECISION alone has a precision but lacks that mark.
const slsQUALIFIERS kHighp =
    Keyword(slmQUAL_PRECISION | slmQUAL_PRECISION_KEYWORD, slvPRECISION_HIGH);
const slsQUALIFIERS kInvariant = Keyword(slmQUAL_INVARIANT);
const slsQUALIFIERS kPrecise = Keyword(slmQUAL_PRECISE);
const slsQUALIFIERS kReadonly = Keyword(slmQUAL_MEMORY, slvMEMORY_ACCESS_READONLY);
const slsQUALIFIERS kCoherent = Keyword(slmQUAL_MEMORY, slvMEMORY_ACCESS_COHERENT);

// Folds the keywords from left to right as a declaration would list them. The list needs at least
// one element, because set gets its first contents from the first merge call.
slsQUALIFIERS Merge(Compiler &c, std::initializer_list<slsQUALIFIERS> keywords) {
    slsQUALIFIERS set;
    bool first = true;
    for (const auto &k : keywords) {
        // The third argument says whether set already holds something. It is false for the first
        // keyword, when set is still unwritten, and true from the second on.
        slQualifierMergeType(c.get(), &set, !first, &k);
        first = false;
    }
    return set;
}

// ---- Layout identifiers -----------------------------------------------------

struct LayoutIdCase {
    // Becomes the test name suffix through the generator below, so it must be unique in the table
    // and made of letters, digits or underscores.
    const char *name;
    Version version;
    uint32_t kind;
    const char *id;
    // When false, the identifier is passed with a null value pointer and the value column is not
    // read.
    bool hasValue;
    int32_t value;
    // Both masks are compared for equality, so an unexpected extra bit fails the case just as a
    // lost one does. They are checked for error rows too.
    uint32_t ids;
    uint32_t stageIds;
    const char *error; // nullptr: no error
};

// An error does not imply empty masks. An unrecognised identifier leaves both at 0, but "shared"
// with a value and "vertices" with 0 are reported and still set their bit. The stage matters as
// well: "triangles" gives slmSTAGE_PRIMITIVE_MODE in tessellation evaluation and
// slmSTAGE_TRIANGLES in geometry. Version pairs such as "offset" on ES 3.00 and ES 3.10 pin where
// an identifier begins to exist.
const LayoutIdCase kLayoutIds[] = {
    {"LocationOnES", kES300, slmSHADER_VERTEX, "location", true, 7, slmLAYOUT_LOCATION, 0, nullptr},
    {"LocationWithoutValueIsZero", kES300, slmSHADER_VERTEX, "location", false, 0,
     slmLAYOUT_LOCATION, 0, nullptr},
    {"LocationOnDesktop140", kGL140, slmSHADER_VERTEX, "location", true, 0, 0, 0,
     "unrecognizable layout id 'location'"},
    {"LocationOnDesktop150WithoutExtension", kGL150, slmSHADER_VERTEX, "location", true, 0, 0, 0,
     "unrecognizable layout id 'location'"},
    {"LocationOnDesktop330", kGL330, slmSHADER_VERTEX, "location", true, 2, slmLAYOUT_LOCATION, 0,
     nullptr},
    {"SharedTakesNoValue", kES300, slmSHADER_VERTEX, "shared", true, 1, slmLAYOUT_SHARED, 0,
     "value not applicable to layout id 'shared'"},
    {"Std430", kES310, slmSHADER_COMPUTE, "std430", false, 0, slmLAYOUT_STD430, 0, nullptr},
    {"ColumnMajor", kES300, slmSHADER_VERTEX, "column_major", false, 0, slmLAYOUT_COLUMN_MAJOR, 0,
     nullptr},
    {"Binding", kES310, slmSHADER_FRAGMENT, "binding", true, 3, slmLAYOUT_BINDING, 0, nullptr},
    {"ImageFormatLast", kES310, slmSHADER_FRAGMENT, "r32ui", false, 0, slmLAYOUT_IMAGE_FORMAT, 0,
     nullptr},
    {"OffsetOnES300", kES300, slmSHADER_VERTEX, "offset", true, 4, 0, 0,
     "unrecognizable layout id 'offset'"},
    {"OffsetOnES310", kES310, slmSHADER_VERTEX, "offset", true, 4, slmLAYOUT_OFFSET, 0, nullptr},
    {"BlendWithoutExtension", kES310, slmSHADER_FRAGMENT, "blend_support_screen", false, 0, 0, 0,
     "blend equation advanced is not enabled but used('blend_support_screen')"},
    {"IndexOnES", kES310, slmSHADER_FRAGMENT, "index", true, 1, 0, 0,
     "This shader version not support layout qualifier id: index"},
    {"IndexOnDesktop330", kGL330, slmSHADER_FRAGMENT, "index", true, 1, slmLAYOUT_INDEX, 0,
     nullptr},
    {"TrianglesInTessellation", kES310, slmSHADER_TESS_EVAL, "triangles", false, 0, 0,
     slmSTAGE_PRIMITIVE_MODE, nullptr},
    {"TrianglesInGeometry", kES310, slmSHADER_GEOMETRY, "triangles", false, 0, 0,
     slmSTAGE_TRIANGLES, nullptr},
    {"IsolinesIgnoresValue", kES310, slmSHADER_TESS_EVAL, "isolines", true, 9, 0,
     slmSTAGE_PRIMITIVE_MODE, nullptr},
    {"Cw", kES310, slmSHADER_TESS_EVAL, "cw", false, 0, 0, slmSTAGE_ORDERING, nullptr},
    {"VerticesZero", kES310, slmSHADER_TESS_CONTROL, "vertices", true, 0, 0, slmSTAGE_VERTICES,
     "invalid vertex count number"},
    {"VerticesNegative", kES310, slmSHADER_TESS_CONTROL, "vertices", true, -3, 0, slmSTAGE_VERTICES,
     "invalid vertex count number"},
    {"LineStrip", kES310, slmSHADER_GEOMETRY, "line_strip", false, 0, 0, slmSTAGE_LINE_STRIP,
     nullptr},
    {"MaxVertices", kES310, slmSHADER_GEOMETRY, "max_vertices", true, 4, 0, slmSTAGE_MAX_VERTICES,
     nullptr},
    {"StreamNegative", kGL400, slmSHADER_GEOMETRY, "stream", true, -1, 0, slmSTAGE_STREAM,
     "invalid stream number -1"},
    {"StreamOnES", kES310, slmSHADER_GEOMETRY, "stream", true, 1, 0, slmSTAGE_STREAM,
     "Can't support layout \"stream\""},
    {"StreamOnDesktop400", kGL400, slmSHADER_GEOMETRY, "stream", true, 1, 0, slmSTAGE_STREAM,
     nullptr},
    {"CaseSensitive", kES310, slmSHADER_VERTEX, "Location", true, 1, 0, 0,
     "unrecognizable layout id 'Location'"},
    {"Unknown", kES310, slmSHADER_VERTEX, "std999", false, 0, 0, 0,
     "unrecognizable layout id 'std999'"},
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the bytes of the structure.
void PrintTo(const LayoutIdCase &c, std::ostream *os) {
    *os << c.name;
}

class LayoutIdTable : public ::testing::TestWithParam<LayoutIdCase> {};

// Runs one row in a fresh context, so messages and extension bits cannot leak between rows.
TEST_P(LayoutIdTable, SetsBitsAndReportsAsWritten) {
    const LayoutIdCase &t = GetParam();
    Compiler c(t.version, t.kind);
    ASSERT_TRUE(c.ok());
    slsQUALIFIERS q = t.hasValue ? IdV(c, t.id, t.value) : Id(c, t.id);
    EXPECT_EQ(static_cast<uint32_t>(q.layout.ids), t.ids);
    EXPECT_EQ(static_cast<uint32_t>(q.layout.stageIds), t.stageIds);
    EXPECT_EQ(q.token, static_cast<uint32_t>(slmQUAL_TOKEN_LAYOUT));
    // The position is checked for refused identifiers as well, so it must be stored whether or not
    // the text is recognised.
    EXPECT_EQ(q.lineNo, 3u);
    if (t.error) {
        // A substring search, because the log also holds text around the message, such as its
        // position.
        EXPECT_NE(c.Log().find(t.error), std::string::npos) << c.Log();
    } else {
        EXPECT_EQ(c.Errors(), 0) << c.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Identifiers, LayoutIdTable, ::testing::ValuesIn(kLayoutIds),
                         [](const ::testing::TestParamInfo<LayoutIdCase> &i) {
                             // Names each instance after its row, so a failure or a test filter
                             // shows "Std430" and not a running index.
                             return std::string(i.param.name);
                         });

// Reads back the value field behind each identifier. One context serves all of them, and the
// single error check at the end covers every call above it.
TEST(LayoutIds, ValuesLandInTheirFields) {
    Compiler c(kES310, slmSHADER_TESS_EVAL);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(IdV(c, "location", 7).layout.location, 7);
    // A location without a value counts as 0, unlike "vertices" and "max_vertices" below, which
    // read -1 in that situation.
    EXPECT_EQ(Id(c, "location").layout.location, 0);
    EXPECT_EQ(IdV(c, "binding", 3).layout.binding, 3);
    EXPECT_EQ(IdV(c, "offset", 8).layout.offset, 8);
    // Format names map to fixed small codes: 1 for rgba32f, 5 for rgba8_snorm, 13 for r32ui.
    // Reordering the compiler's format table would show up here.
    EXPECT_EQ(Id(c, "rgba32f").layout.imageFormat, 1);
    EXPECT_EQ(Id(c, "rgba8_snorm").layout.imageFormat, 5);
    EXPECT_EQ(Id(c, "r32ui").layout.imageFormat, 13);
    slsQUALIFIERS quads = Id(c, "quads");
    EXPECT_EQ(quads.layout.tessPrimitiveMode, 1);
    // Fields the identifier does not concern must be -1 and not 0, since 0 is a real code: "ccw"
    // is ordering 0 and "points" is geometry primitive 0.
    EXPECT_EQ(quads.layout.tessVertexSpacing, -1);
    EXPECT_EQ(quads.layout.tessOrdering, -1);
    EXPECT_EQ(quads.layout.geometryPrimitive, -1);
    slsQUALIFIERS spacing = Id(c, "fractional_odd_spacing");
    EXPECT_EQ(spacing.layout.tessVertexSpacing, 2);
    EXPECT_EQ(spacing.layout.tessPrimitiveMode, -1);
    EXPECT_EQ(Id(c, "ccw").layout.tessOrdering, 0);
    EXPECT_EQ(Id(c, "point_mode").layout.tessPointMode, 1);
    EXPECT_EQ(IdV(c, "vertices", 3).layout.vertices, 3);
    // Here -1 means that no number was written and is not an error. A written -3 or 0 is reported
    // instead, as the table rows for "vertices" show.
    EXPECT_EQ(Id(c, "vertices").layout.vertices, -1);
    EXPECT_EQ(IdV(c, "invocations", 5).layout.invocations, 5);
    EXPECT_EQ(Id(c, "max_vertices").layout.maxVertices, -1);
    EXPECT_EQ(c.Errors(), 0) << c.Log();
}

TEST(LayoutIds, GeometryPrimitivesAndTheirCodes) {
    Compiler c(kES310, slmSHADER_GEOMETRY);
    ASSERT_TRUE(c.ok());
    // Geometry codes are numbered separately from the tessellation modes: "triangles" is 3 here
    // but 0 as a tessPrimitiveMode.
    const std::pair<const char *, int32_t> prims[] = {{"points", 0},
                                                      {"lines", 1},
                                                      {"lines_adjacency", 2},
                                                      {"triangles", 3},
                                                      {"triangles_adjacency", 4},
                                                      {"line_strip", 5},
                                                      {"triangle_strip", 6}};
    for (const auto &p : prims) {
        slsQUALIFIERS q = Id(c, p.first);
        EXPECT_EQ(q.layout.geometryPrimitive, p.second) << p.first;
        // Each primitive has a stage bit of its own, so the test asks for membership in the group
        // mask and leaves the exact bit to the table.
        EXPECT_NE(static_cast<uint32_t>(q.layout.stageIds) & slmSTAGE_GEOMETRY_PRIMITIVES, 0u)
            << p.first;
        EXPECT_EQ(q.layout.tessVertexSpacing, -1) << p.first;
    }
}

TEST(LayoutIds, BlendSupportNeedsTheExtension) {
    Compiler c(kES310, slmSHADER_FRAGMENT);
    ASSERT_TRUE(c.ok());
    // Turns the extension on directly in the context, as no #extension line is parsed. Without
    // this bit the same identifier is an error, as the row BlendWithoutExtension shows.
    c->extension1 |= 0x100u;
    EXPECT_EQ(static_cast<uint32_t>(Id(c, "blend_support_multiply").layout.ids), 0x1u);
    EXPECT_EQ(static_cast<uint32_t>(Id(c, "blend_support_screen").layout.ids), 0x4000u);
    // 0x7fff is bits 0 to 14, so the combined identifier covers both single equations above, 0x1
    // and 0x4000.
    EXPECT_EQ(static_cast<uint32_t>(Id(c, "blend_support_all_equations").layout.ids), 0x7fffu);
    EXPECT_EQ(c.Errors(), 0) << c.Log();
}

TEST(LayoutIds, LocationOnDesktop150WithExplicitAttribLocation) {
    Compiler c(kGL150, slmSHADER_VERTEX);
    ASSERT_TRUE(c.ok());
    // With this bit set, "location" is accepted on desktop 1.50. The table has the same version
    // without it, where the identifier is unrecognizable.
    c->extension2 |= 0x2u;
    EXPECT_EQ(IdV(c, "location", 4).layout.location, 4);
    EXPECT_EQ(c.Errors(), 0) << c.Log();
}

TEST(LayoutIds, EarlyFragmentTestsMarksTheCompile) {
    Compiler c(kES310, slmSHADER_FRAGMENT);
    ASSERT_TRUE(c.ok());
    // Checked before the identifier is seen, so that the later test proves the identifier set the
    // flag. The flag belongs to the whole compile and is raised besides the layout bit in the
    // returned set.
    EXPECT_EQ(c->stateFlags & slvSTATE_EARLY_FRAGMENT_TESTS, 0u);
    EXPECT_EQ(static_cast<uint32_t>(Id(c, "early_fragment_tests").layout.ids),
              slmLAYOUT_EARLY_FRAGMENT_TESTS);
    EXPECT_NE(c->stateFlags & slvSTATE_EARLY_FRAGMENT_TESTS, 0u);
}

TEST(LayoutIds, LocalSizeAboveTheLimitIsReportedAndKept) {
    Compiler c(kES310, slmSHADER_COMPUTE);
    ASSERT_TRUE(c.ok());
    // The limits of the three axes follow one another, so X + 1 addresses the Y limit. Reading it
    // at run time keeps the test independent of the configured size.
    const uint32_t maxY = qxGetGLSLCaps()->limits[qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X + 1];
    // The limit itself is still allowed; the report starts at maxY + 1.
    slsQUALIFIERS ok = IdV(c, "local_size_y", static_cast<int32_t>(maxY));
    EXPECT_EQ(ok.layout.localSizeY, static_cast<int32_t>(maxY));
    EXPECT_EQ(c.Errors(), 0) << c.Log();
    slsQUALIFIERS big = IdV(c, "local_size_y", static_cast<int32_t>(maxY + 1));
    // The oversized number stays in the result, so an error does not mean that the field was
    // reset.
    EXPECT_EQ(big.layout.localSizeY, static_cast<int32_t>(maxY + 1));
    EXPECT_NE(c.Log().find("local_size_y \"" + std::to_string(maxY + 1) +
                           "\" is greater than the maximum value \"" + std::to_string(maxY) +
                           "\"."),
              std::string::npos)
        << c.Log();
    // A negative size is not a small one.
    IdV(c, "local_size_x", -1);
    // The value is printed as signed but treated as larger than the maximum, as an unsigned
    // comparison would do. The log still holds the earlier message, but that one names
    // local_size_y and cannot satisfy this search.
    EXPECT_NE(c.Log().find("local_size_x \"-1\" is greater than the maximum value"),
              std::string::npos)
        << c.Log();
}

// ---- Layout lists -----------------------------------------------------------

TEST(LayoutLists, LastMemoryAndMatrixLayoutWins) {
    Compiler c(kES310, slmSHADER_VERTEX);
    ASSERT_TRUE(c.ok());
    // std140 and packed exclude each other, as do row_major and column_major. The later one must
    // clear the earlier bit, so two bits remain from four identifiers.
    slsQUALIFIERS l =
        List(c, {Id(c, "std140"), Id(c, "row_major"), Id(c, "packed"), Id(c, "column_major")});
    EXPECT_EQ(static_cast<uint32_t>(l.layout.ids), slmLAYOUT_PACKED | slmLAYOUT_COLUMN_MAJOR);
    EXPECT_NE(l.flags & slmQUAL_LAYOUT, 0u);
    EXPECT_EQ(c.Errors(), 0) << c.Log();
}

TEST(LayoutLists, ValuesAreCopiedByTheirBits) {
    Compiler c(kES310, slmSHADER_COMPUTE);
    ASSERT_TRUE(c.ok());
    // Each addition may copy just the fields whose bits it carries. Copying the whole layout would
    // let "offset" overwrite the binding 2 that came before it with its own unset field.
    slsQUALIFIERS l = List(c, {IdV(c, "binding", 2), IdV(c, "offset", 4), IdV(c, "local_size_z", 2),
                               Id(c, "r32f"), IdV(c, "location", 5)});
    EXPECT_EQ(l.layout.binding, 2);
    EXPECT_EQ(l.layout.offset, 4);
    EXPECT_EQ(l.layout.localSizeZ, 2);
    EXPECT_EQ(l.layout.imageFormat, 3);
    EXPECT_EQ(l.layout.location, 5);
    EXPECT_EQ(static_cast<uint32_t>(l.layout.ids), slmLAYOUT_BINDING | slmLAYOUT_OFFSET |
                                                       slmLAYOUT_LOCAL_SIZE_Z |
                                                       slmLAYOUT_IMAGE_FORMAT | slmLAYOUT_LOCATION);
}

// Both identifiers go through IdV, so even words without a value receive one. The tessellation and
// geometry words used here ignore it, and their rows write 0.
struct ListErrorCase {
    const char *name;
    uint32_t kind;
    const char *first;
    int32_t firstValue;
    const char *second;
    int32_t secondValue;
    const char *error;
};

// The first row repeats one identifier with another value; the others combine two different words
// of one exclusive group. Unlike memory and matrix layouts, these do not let the last one win.
const ListErrorCase kListErrors[] = {
    {"LocationTwice", slmSHADER_VERTEX, "location", 1, "location", 2,
     "Layout location already specified"},
    {"TwoPrimitiveModes", slmSHADER_TESS_EVAL, "triangles", 0, "quads", 0,
     "declared multiple primitive modes in one layout"},
    {"TwoSpacings", slmSHADER_TESS_EVAL, "equal_spacing", 0, "fractional_even_spacing", 0,
     "declared multiple vertex spacing in one layout"},
    {"TwoOrderings", slmSHADER_TESS_EVAL, "cw", 0, "ccw", 0,
     "declared multiple vertex ordering in one layout"},
    {"TwoGeometryPrimitives", slmSHADER_GEOMETRY, "points", 0, "lines", 0,
     "Layout primitive already specified"},
};

void PrintTo(const ListErrorCase &c, std::ostream *os) {
    *os << c.name;
}

class LayoutListErrors : public ::testing::TestWithParam<ListErrorCase> {};

TEST_P(LayoutListErrors, SecondIdentifierIsRefusedAndTheListKept) {
    const ListErrorCase &t = GetParam();
    Compiler c(kES310, t.kind);
    ASSERT_TRUE(c.ok());
    slsQUALIFIERS list = IdV(c, t.first, t.firstValue);
    // A copy taken before the refused addition, against which the list is compared afterwards.
    const slsQUALIFIERS before = list;
    slsQUALIFIERS second = IdV(c, t.second, t.secondValue);
    slQualifierAddLayoutId(c.get(), &list, &second);
    EXPECT_NE(c.Log().find(t.error), std::string::npos) << c.Log();
    // Compares the layout part alone, byte for byte, so the refusal must happen before any of the
    // second identifier's fields or bits are written.
    EXPECT_EQ(0, memcmp(&before.layout, &list.layout, sizeof(list.layout)));
}

INSTANTIATE_TEST_SUITE_P(Lists, LayoutListErrors, ::testing::ValuesIn(kListErrors),
                         [](const ::testing::TestParamInfo<ListErrorCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(LayoutLists, TessellationIdentifiersCombine) {
    Compiler c(kES310, slmSHADER_TESS_EVAL);
    ASSERT_TRUE(c.ok());
    slsQUALIFIERS l = List(
        c, {Id(c, "triangles"), Id(c, "fractional_odd_spacing"), Id(c, "cw"), Id(c, "point_mode")});
    EXPECT_EQ(l.layout.tessPrimitiveMode, 0);
    EXPECT_EQ(l.layout.tessVertexSpacing, 2);
    EXPECT_EQ(l.layout.tessOrdering, 1);
    EXPECT_EQ(l.layout.tessPointMode, 1);
    // 0x149 is 0x100 + 0x40 + 0x8 + 0x1, four separate bits for the four identifiers. The number
    // is written out so that a changed bit assignment is noticed.
    EXPECT_EQ(static_cast<uint32_t>(l.layout.stageIds), 0x149u);
    EXPECT_EQ(c.Errors(), 0) << c.Log();
}

// ---- Merging type qualifiers ------------------------------------------------

struct MergeCase {
    const char *name;
    Version version;
    // An initializer_list does not own its elements. They live as long as the array of cases they
    // are written in, so a case must not be copied out and used after that array is gone.
    std::initializer_list<slsQUALIFIERS> keywords;
    const char *error; // nullptr: accepted
};

// Runs one merge sequence; returns the set.
slsQUALIFIERS RunMerge(const MergeCase &t, Compiler &c) {
    return Merge(c, t.keywords);
}

TEST(MergeTypeQualifiers, OrderAndRepetitionRules) {
    // The texts must match the compiler's messages letter for letter, including their spelling.
    const char *strict = "In ES30 or earlier version, when multiple qualifications are present, "
                         "they must follow a strit order.";
    const char *flatWait =
        "in ES30 or earlier version, flat/smooth should be followed by centroid or in or out.";
    const char *auxWait =
        "in ES30 or earlier version, centroid/sample should be followed by in or out.";
    // The ordered versions accept invariant, interpolation, auxiliary, storage, precision in that
    // sequence. ES 3.00 and desktop 3.30 refuse highp before flat, while ES 3.10 accepts it. A
    // flat or centroid followed by the wrong qualifier gets its own waiting message and not the
    // general one. Repeats are refused even on ES 3.10, except for memory qualifiers, which may be
    // repeated.
    const MergeCase cases[] = {
        {"HighpFlatInOnES300", kES300, {kHighp, kFlat, kIn}, strict},
        {"HighpFlatInOnDesktop", kGL330, {kHighp, kFlat, kIn}, strict},
        {"HighpFlatInOnES310", kES310, {kHighp, kFlat, kIn}, nullptr},
        {"FlatHighpInOnES300", kES300, {kFlat, kHighp, kIn}, flatWait},
        {"FlatHighpInOnES310", kES310, {kFlat, kHighp, kIn}, nullptr},
        {"FlatCentroidInHighp", kES300, {kFlat, kCentroid, kIn, kHighp}, nullptr},
        {"CentroidUniformOnES300", kES300, {kCentroid, kUniform}, auxWait},
        {"OutInvariantOnES300", kES300, {kOut, kInvariant}, strict},
        {"InvariantOutHighp", kES300, {kInvariant, kOut, kHighp}, nullptr},
        {"HighpHighp", kES310, {kHighp, kHighp}, "precision qualifier is set multiple times"},
        {"ConstConst", kES310, {kConst, kConst}, "storage qualifier is set multiple times"},
        {"FlatFlat", kES310, {kFlat, kFlat}, "interpolation qualifier is set multiple times"},
        {"CentroidSample",
         kES310,
         {kCentroid, kSample},
         "auxiliary qualifier is set multiple times"},
        {"InvariantTwice",
         kES310,
         {kInvariant, kInvariant},
         "variance qualifier is set multiple times"},
        {"PreciseTwice", kES310, {kPrecise, kPrecise}, "precise qualifier is set multiple times"},
        {"MemoryRepeats", kES310, {kReadonly, kCoherent, kReadonly}, nullptr},
    };
    for (const auto &t : cases) {
        Compiler c(t.version, slmSHADER_FRAGMENT);
        ASSERT_TRUE(c.ok());
        // The merged set is dropped here: this table judges messages, and the tests that follow
        // look at the contents.
        RunMerge(t, c);
        if (t.error) {
            EXPECT_NE(c.Log().find(t.error), std::string::npos) << t.name << ": " << c.Log();
        } else {
            EXPECT_EQ(c.Errors(), 0) << t.name << ": " << c.Log();
        }
    }
}

TEST(MergeTypeQualifiers, ResultCarriesEveryQualifier) {
    Compiler c(kES310, slmSHADER_FRAGMENT);
    ASSERT_TRUE(c.ok());
    slsQUALIFIERS set = Merge(c, {List(c, {IdV(c, "location", 2)}), kFlat, kCentroid, kIn, kHighp});
    EXPECT_EQ(c.Errors(), 0) << c.Log();
    // The mask leaves out slmQUAL_PRECISION_KEYWORD, which is why that flag gets a check of its
    // own below.
    EXPECT_EQ(set.flags & slmQUAL_TYPE_QUALIFIERS, slmQUAL_LAYOUT | slmQUAL_INTERPOLATION |
                                                       slmQUAL_AUXILIARY | slmQUAL_STORAGE |
                                                       slmQUAL_PRECISION);
    EXPECT_NE(set.flags & slmQUAL_PRECISION_KEYWORD, 0u);
    EXPECT_EQ(set.flags & slmQUAL_ORDER_STATE, 0u); // ES 3.10 keeps no order state
    EXPECT_EQ(set.layout.location, 2);
    EXPECT_EQ(set.interpolation, slvINTERPOLATION_FLAT);
    EXPECT_EQ(set.auxiliary, slvAUXILIARY_CENTROID);
    EXPECT_EQ(set.storage, slvSTORAGE_IN);
    EXPECT_EQ(set.precision, slvPRECISION_HIGH);
    EXPECT_EQ(set.lineNo, 3u); // position of the first qualifier
}

TEST(MergeTypeQualifiers, ErrorDropsOnlyTheOffendingQualifier) {
    Compiler c(kES310, slmSHADER_FRAGMENT);
    ASSERT_TRUE(c.ok());
    // The second precision clashes with highp and is refused, yet the following "in" must still be
    // merged. One error does not stop the set from growing.
    slsQUALIFIERS set = Merge(c, {kHighp, Keyword(slmQUAL_PRECISION, slvPRECISION_LOW), kIn});
    EXPECT_EQ(set.precision, slvPRECISION_HIGH);
    EXPECT_EQ(set.storage, slvSTORAGE_IN);
}

TEST(MergeTypeQualifiers, PatchTravelsWithItsStorage) {
    Compiler c(kES310, slmSHADER_TESS_CONTROL);
    ASSERT_TRUE(c.ok());
    // Patch is a flag beside the storage and has no field of its own, so it must be copied when
    // the storage is merged.
    slsQUALIFIERS patchOut = Keyword(slmQUAL_STORAGE | slmQUAL_PATCH, slvSTORAGE_OUT);
    slsQUALIFIERS set = Merge(c, {kHighp});
    // Calls the merge directly with true because set already holds highp; Merge would start a new
    // set.
    slQualifierMergeType(c.get(), &set, true, &patchOut);
    EXPECT_NE(set.flags & slmQUAL_PATCH, 0u); // precision before storage is fine on ES 3.10
    // A value without type qualifiers changes nothing.
    slsQUALIFIERS empty = Keyword(slmQUAL_PATCH);
    const slsQUALIFIERS before = set;
    slQualifierMergeType(c.get(), &set, true, &empty);
    // Compares the whole structure, so neither the patch flag nor the position may be taken over
    // from the ignored value.
    EXPECT_EQ(0, memcmp(&before, &set, sizeof(set)));
}

TEST(MergeTypeQualifiers, LoneCentroidBecomesInoutWhereTheDesktopBitAllows) {
    Compiler c(kGL400, slmSHADER_FRAGMENT);
    ASSERT_TRUE(c.ok());
    // Sets the extension bit under which a centroid without in or out is accepted here. The highp
    // that follows must then merge without the message about a missing in or out.
    c->extension2 |= 0x40000u;
    slsQUALIFIERS set = Merge(c, {kCentroid, kHighp});
    EXPECT_EQ(c.Errors(), 0) << c.Log();
    EXPECT_EQ(set.flags & slmQUAL_ORDER_STATE, 0u);
    EXPECT_EQ(set.precision, slvPRECISION_HIGH);
}

TEST(MergeTypeQualifiers, DuplicateLayoutItemsAndIndexWithoutLocation) {
    Compiler c(kGL330, slmSHADER_FRAGMENT);
    ASSERT_TRUE(c.ok());
    // The clash is between two closed lists. It is found by the merge and has a different message
    // from the same clash inside one list, "Layout location already specified".
    Merge(c, {List(c, {IdV(c, "location", 0)}), List(c, {IdV(c, "location", 1)})});
    EXPECT_NE(c.Log().find("layout qualifiers have duplicate items"), std::string::npos) << c.Log();

    // A second context keeps the duplicate message of the first out of the log searched here.
    Compiler d(kGL330, slmSHADER_FRAGMENT);
    ASSERT_TRUE(d.ok());
    slsQUALIFIERS set = Merge(d, {List(d, {IdV(d, "index", 1)})});
    EXPECT_NE(d.Log().find("If index is specified, location must also be specified."),
              std::string::npos)
        << d.Log();
    // An index without a location discards the layout as a whole, so the flag must be clear and
    // not just the index missing.
    EXPECT_EQ(set.flags & slmQUAL_LAYOUT, 0u);

    Compiler e(kGL330, slmSHADER_FRAGMENT);
    ASSERT_TRUE(e.ok());
    // The accepted counterpart: with location 0 present, index 1 is kept and read back as
    // blendIndex.
    set = Merge(e, {List(e, {IdV(e, "location", 0), IdV(e, "index", 1)}), kOut});
    EXPECT_EQ(e.Errors(), 0) << e.Log();
    EXPECT_EQ(set.layout.blendIndex, 1);
}

// ---- Parameter qualifiers ----------------------------------------------------

TEST(MergeParameterQualifiers, ConstInAndOrderRules) {
    const slsQUALIFIERS kInout = Keyword(slmQUAL_STORAGE, slvSTORAGE_INOUT);
    // The storage column is the expected result even after an error. For "in const" on ES 3.00 the
    // refused const leaves slvSTORAGE_IN, and for "highp in" the refused in leaves 0.
    struct Case {
        const char *name;
        Version version;
        std::initializer_list<slsQUALIFIERS> keywords;
        uint8_t storage;
        const char *error;
    } cases[] = {
        {"ConstInES300", kES300, {kConst, kIn}, slvSTORAGE_CONST_IN, nullptr},
        {"ConstInDesktop", kGL330, {kConst, kIn}, slvSTORAGE_CONST_IN, nullptr},
        {"InConstES310", kES310, {kIn, kConst}, slvSTORAGE_CONST_IN, nullptr},
        {"InConstES300",
         kES300,
         {kIn, kConst},
         slvSTORAGE_IN,
         "const-qualifier must appear first."},
        {"HighpInES300",
         kES300,
         {kHighp, kIn},
         0,
         "parameter-qualifier must appear before precision-qualifier."},
        {"HighpInES310", kES310, {kHighp, kIn}, slvSTORAGE_IN, nullptr},
        {"InOut", kES310, {kIn, kInout}, slvSTORAGE_IN, "storage qualifier is set multiple times"},
        {"HighpHighp", kES310, {kHighp, kHighp}, 0, "precision qualifier is set multiple times"},
        {"PrecisePrecise",
         kES310,
         {kPrecise, kPrecise},
         0,
         "precise qualifier is set multiple times"},
    };
    for (const auto &t : cases) {
        Compiler c(t.version, slmSHADER_VERTEX);
        ASSERT_TRUE(c.ok());
        slsQUALIFIERS set;
        // The parameter merge has no argument that marks the first qualifier, so the set must be
        // initialised before the loop. The storage 0 expected by some rows is what this call
        // leaves.
        slQualifiersInitialize(&set, 1, 0);
        for (const auto &k : t.keywords)
            slQualifierMergeParameter(c.get(), &set, &k);
        EXPECT_EQ(set.storage, t.storage) << t.name;
        if (t.error) {
            EXPECT_NE(c.Log().find(t.error), std::string::npos) << t.name << ": " << c.Log();
        } else {
            EXPECT_EQ(c.Errors(), 0) << t.name << ": " << c.Log();
        }
    }
}

// ---- Checks of a finished set ------------------------------------------------

TEST(CheckQualifiers, RefusedSets) {
    // These two storages are needed by this test alone, so they are not among the shared
    // constants.
    const slsQUALIFIERS kShared = Keyword(slmQUAL_STORAGE, slvSTORAGE_SHARED);
    const slsQUALIFIERS kVaryingIn = Keyword(slmQUAL_STORAGE, slvSTORAGE_VARYING_IN);
    // The rows hold sets that merge without complaint but are wrong as a whole. A lone centroid on
    // ES 3.00 is an example: the merge cannot know that no in or out will follow, so the final
    // check has to notice it. Invariant on a varying input depends on the version: ES 1.00 accepts
    // it and ES 3.00 does not.
    struct Case {
        const char *name;
        Version version;
        uint32_t kind;
        std::initializer_list<slsQUALIFIERS> keywords;
        const char *error;
    } cases[] = {
        {"SharedInFragment",
         kES310,
         slmSHADER_FRAGMENT,
         {kShared},
         "'shared' storage qualifer allowed for compute shader only."},
        {"SharedInCompute", kES310, slmSHADER_COMPUTE, {kShared}, nullptr},
        {"LoneCentroid", kES300, slmSHADER_FRAGMENT, {kCentroid}, "qualifier order is not met"},
        {"LoneFlat", kES300, slmSHADER_FRAGMENT, {kFlat}, "qualifier order is not met"},
        {"LoneCentroidOnES310", kES310, slmSHADER_FRAGMENT, {kCentroid}, nullptr},
        {"InvariantUniform",
         kES300,
         slmSHADER_VERTEX,
         {kInvariant, kUniform},
         "Only variables output from a shader and es20 fragment shader input can be candidates for "
         "invariance"},
        {"InvariantOut", kES300, slmSHADER_VERTEX, {kInvariant, kOut}, nullptr},
        {"InvariantVaryingInES100", kES100, slmSHADER_FRAGMENT, {kInvariant, kVaryingIn}, nullptr},
        {"InvariantVaryingInES300",
         kES300,
         slmSHADER_FRAGMENT,
         {kInvariant, kVaryingIn},
         "Only variables output from a shader and es20 fragment shader input can be candidates for "
         "invariance"},
    };
    for (const auto &t : cases) {
        Compiler c(t.version, t.kind);
        ASSERT_TRUE(c.ok());
        slsQUALIFIERS set = Merge(c, t.keywords);
        // A message from merging would blur the result, so the log must be empty of errors before
        // the check. What appears afterwards comes from slQualifierCheck.
        ASSERT_EQ(c.Errors(), 0) << t.name << ": " << c.Log();
        const qxeSTATUS status = slQualifierCheck(c.get(), &set);
        if (t.error) {
            // The check has to return the failure as well as log it, because its caller decides by
            // the status.
            EXPECT_EQ(status, slvSTATUS_COMPILE_ERROR) << t.name;
            EXPECT_NE(c.Log().find(t.error), std::string::npos) << t.name << ": " << c.Log();
        } else {
            EXPECT_EQ(status, 0) << t.name << ": " << c.Log();
        }
    }
}

TEST(CheckQualifiers, GeometryPrimitiveOnAVariable) {
    Compiler c(kES310, slmSHADER_GEOMETRY);
    ASSERT_TRUE(c.ok());
    // The layout merges with out without an error here; the refusal comes from the check, which
    // treats the set as that of a variable.
    slsQUALIFIERS set = Merge(c, {List(c, {IdV(c, "max_vertices", 3)}), kOut});
    EXPECT_EQ(slQualifierCheck(c.get(), &set), slvSTATUS_COMPILE_ERROR);
    EXPECT_NE(c.Log().find("The primitive type and vertex count identifiers are allowed only on "
                           "the interface qualifier "
                           "out, not on an output block, block member, or variable declaration."),
              std::string::npos)
        << c.Log();
}

} // namespace
