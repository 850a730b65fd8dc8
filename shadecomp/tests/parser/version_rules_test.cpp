// Language rules that depend on the version: each shader is parsed as its
// #version says and must be accepted or refused as that version's GLSL or
// ESSL specification says, with the message naming the rule; an accepted
// shader must also compile to code through the library's compile entry. Where
// glslang follows the GLSL or ESSL specification it judges the case too (its
// front end in this process, as glslangValidator runs it on one file; the
// tool must be installed all the same); rows where glslang departs from
// the Khronos language specification say so and are judged by it alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../glslang_tool.h"
#include "codegen/compute_spirv.h"
#include "kal.h"
#include "qx_glsl_entry.h"
#include "../log_lines.h"
#include "parse_fixture.h"
#include "tsc_caps.h"

namespace {

// Checks a table of small shaders against language rules that change from version to version.
// JudgeAll first collects glslang's verdict for every row; the test then starts the library once
// and walks the table by the same index. For each row it compares glslang's verdict with the table
// in the way the row's Judge value asks, parses the source in a fresh ParseContext, and compiles
// it again through qxCompileShader. Acceptance needs both runs to succeed and a shader object to
// exist; refusal needs the expected text in the first error line. The capability record outlives a
// row, so a row that changes its extension list has the old one put back before the next begins.
constexpr uint32_t kCompute = 3, kTessControl = 9, kTessEval = 10, kGeometry = 11;
// These are client API values, not language versions: the #version line inside a source picks the
// language. The two need not match. GeometryInputNonArrayEs320 compiles a "#version 320 es" text
// with kApiES3, while InputBlockMemberInterpolationEs320 compiles one with kApiES32.
constexpr uint32_t kApiES3 = 4, kApiES31 = 5, kApiES32 = 6;

// Says how glslang's verdict must relate to the row's own. Two values demand that they are equal
// and two that they differ, so an exception is tested as strictly as a rule: a row marked as a
// departure fails as soon as glslang agrees with it. The value also picks how glslang runs,
// because GlslangLinked sends the row through the linking path of JudgeAll. It changes nothing in
// what is asked of the compiler, which has to give the row's verdict under all four values.
enum class Judge {
    // The usual choice for a new row. If the table check then fails, either the expectation is
    // wrong or the row belongs under one of the other values, with its reason written beside it.
    Glslang,     // glslangValidator agrees with the GLSL or ESSL specification
    // The departure can go either way. FragColorAndFragDataEs100 expects an error, so glslang has
    // to accept it; GeometryCompatOutputGlsl150Compatibility expects acceptance, so glslang has to
    // refuse it. Such a row loses glslang as a witness for its verdict, which is why the comment
    // above it gives the specification's rule.
    KhronosText, // glslang departs from the GLSL or ESSL specification (see the row)
    // The compiler keeps a verdict of its own that differs from the Khronos
    // GLSL or ESSL specification, and so from glslang (the row says why).
    Compiler,
    // A rule of the whole shader that glslang checks when it links the one
    // shader (`glslangValidator -l`), not in its front end.
    GlslangLinked,
};

// Rows are filled by position. The last two fields have defaults, so an ordinary row ends at
// judge, and a row that sets alone has to write extensions out first, as in "nullptr, true". Five
// of the fields are C strings, which means that a swapped pair, or a new field put in the middle,
// can compile without a complaint and change what rows mean; new fields belong at the end, with a
// default.
struct RuleCase {
    // Only labels the failures of the row. All rows run inside one test, so a test filter can't
    // pick a row by this name, and GoogleTest doesn't check it for duplicates as it does the names
    // of parameterised tests. The suffix repeats the version in the source by convention; no code
    // reads it.
    const char *name;
    // Handed to both ParseContext and qxCompileShader. It has to name the same stage as the
    // extension in stage, which is all that glslang is told: kVertex goes with "vert", kFragment
    // with "frag", kGeometry with "geom", kTessControl with "tesc", kTessEval with "tese" and
    // kCompute with "comp". With a mismatch the two would judge a built-in such as gl_Layer or
    // gl_ViewportIndex for different stages.
    uint32_t kind;
    // Reaches the two runs by different ways: as an argument of ParseContext, and through
    // qxSetClientApiVersion before the whole compile. For a source without a #version line it is
    // also what tells desktop GLSL from ESSL, as in CommentsOnlyGlsl110 (kApiGL) against
    // FragDataAloneEs100 (kApiES2).
    uint32_t api;
    // Used by both ways of judging in JudgeAll, linked or not. The compiler never sees it.
    const char *stage; // glslangValidator's file extension
    // The text ends at its first null character, because its length is taken with strlen. Escapes
    // are resolved by C++ first: "// note \\\nfloat x" reaches the front ends as a comment that
    // ends in one backslash, a line break, and then the declaration, which is what the
    // continuation rows need. Line breaks matter for rows whose expected error has a position, and
    // a #version line has to stay first. Sizes and indices often sit on the edge of a rule: with n
    // = 2, b[n * 3 - 1] has 5 elements and the shader reads b[4], the last one.
    const char *source;
    // nullptr, not "", means accepted. An empty string would ask for a refusal with no particular
    // text, because find("") succeeds in any line, even in an empty one. A row that starts its
    // text with a position also fixes where the error is reported.
    // GeometryInputSizeAfterLayoutGlsl150 expects "(4:0)", the line of v[4], since the triangles
    // layout is already known there; GeometryInputSizeBeforeLayoutGlsl150 expects "(3:0)", the
    // line of the layout, since only then does the size 4 clash with the 3 vertices of a triangle.
    const char *error; // part of the first error line; nullptr when accepted
    // Has no default, and a row that left it out would still compile: the field would be zero,
    // which is Judge::Glslang, the first enumerator. Every row therefore states it. Moving the
    // enumerators would change the meaning of such an omission.
    Judge judge;
    // The extension names of the back end's capability record for the row
    // (the supported-extension text); nullptr: the library's defaults.
    const char *extensions = nullptr;
    // The refusal is the only error of the whole compile's log: nothing
    // else is reported because of it.
    bool alone = false;
};

// Rows are independent and are matched to glslang's verdicts by index within one run, so they may
// be added or moved freely. Rules are mostly shown from both sides of the version that brings
// them: gl_InstanceID is refused in InstanceIdGlsl130 and accepted in InstanceIdGlsl140. The
// compiled versions skip 4.20, so a rule that starts there is tested between 4.00 and 4.30, as
// QualifierOrderStrictGlsl400 and QualifierOrderFreeGlsl430 do. When a rule changes, look for its
// rows in the other stages and in ESSL as well; they are often in a different group of the table.
const RuleCase kCases[] = {
    // Initialisers convert implicitly from GLSL 1.20 on (int to float; from
    // 4.00 also to double and int to uint), constant ones too; GLSL 1.10 and
    // ESSL convert nothing, and no version converts float to int or arrays.
    {"ConstInitializerIntToFloatGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nconst float f = 3;\nvoid main() { gl_Position = vec4(f); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ConstInitializerIntToFloatGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nconst float f = 3;\nconst vec2 v = ivec2(1, 2);\n"
     "void main() { gl_Position = vec4(f, v, 1.0); }\n",
     nullptr, Judge::Glslang},
    {"ConstInitializerIntToFloatEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nconst float f = 3;\nvoid main() { gl_Position = vec4(f); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ConstInitializerFloatToIntGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nconst int i = 3.0;\nvoid main() { gl_Position = vec4(float(i)); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ConstInitializerArrayGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nconst float a[2] = int[2](1, 2);\nvoid main() { gl_Position = vec4(a[0]); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ConstInitializerIntToUintGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nconst uint u = 3;\nvoid main() { gl_Position = vec4(float(u)); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ConstInitializerToDoubleGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nconst double d = 3.1415;\nconst dvec2 e = vec2(1.5, 2.0);\n"
     "const uint u = 3;\n"
     "void main() { gl_Position = vec4(float(d), vec2(e), float(u)); }\n",
     nullptr, Judge::Glslang},
    // Struct constructor arguments convert as initialisers do.
    {"StructConstructorIntToFloatGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nstruct s1 { float f; };\nstruct s2 { s1 a; };\n"
     "void main() { s2 x = s2(s1(1)); gl_Position = vec4(x.a.f); }\n",
     "require the same typed expression", Judge::Glslang},
    {"StructConstructorIntToFloatGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nstruct s1 { float f; vec2 v; };\nstruct s2 { s1 a; int i; };\n"
     "void main() { s2 x = s2(s1(1, ivec2(2, 3)), 4);\n"
     "  gl_Position = vec4(x.a.f, x.a.v, float(x.i)); }\n",
     nullptr, Judge::Glslang},
    {"StructConstructorIntToFloatEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nstruct s1 { float f; };\n"
     "void main() { s1 x = s1(1); gl_Position = vec4(x.f); }\n",
     "require the same typed expression", Judge::Glslang},
    {"StructConstructorFloatToIntGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nstruct s1 { int i; };\n"
     "void main() { s1 x = s1(1.0); gl_Position = vec4(float(x.i)); }\n",
     "require the same typed expression", Judge::Glslang},
    {"StructConstructorToDoubleGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nstruct s1 { double d; uint u; };\n"
     "void main() { s1 x = s1(1.5, 2); gl_Position = vec4(float(x.d), float(x.u), 0.0, 1.0); }\n",
     nullptr, Judge::Glslang},
    // Members of in and out blocks may have interpolation and auxiliary
    // qualifiers of their own (the block gives in or out); members of
    // uniform and buffer blocks may not.
    {"InputBlockMemberInterpolationGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nin B { flat vec3 a; smooth vec3 b; centroid vec3 c; noperspective vec3 d;\n"
     "  flat ivec2 i; } In;\nout vec4 o;\n"
     "void main() { o = vec4(In.a + In.b + In.c + In.d, float(In.i.x)); }\n",
     nullptr, Judge::Glslang},
    {"InputBlockMemberInterpolationGlsl330", kFragment, kApiGL, "frag",
     "#version 330 core\nin block { flat vec3 a; } In;\nout vec4 o;\n"
     "void main() { o = vec4(In.a, 1.0); }\n",
     nullptr, Judge::Glslang},
    {"OutputBlockMemberInterpolationGlsl330", kVertex, kApiGL, "vert",
     "#version 330 core\nout B { flat vec3 a; centroid vec3 c; smooth centroid vec2 s; } Out;\n"
     "void main() { Out.a = vec3(1.0); Out.c = vec3(2.0); Out.s = vec2(3.0);\n"
     "  gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"BlockMemberTwoInterpolationsGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nin B { flat smooth vec3 a; } In;\nout vec4 o;\n"
     "void main() { o = vec4(In.a, 1.0); }\n",
     "interpolation qualifier is set multiple times", Judge::Glslang},
    {"InputBlockMemberInterpolationPrecisionGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nin B { flat highp ivec2 i; centroid mediump vec2 c; } In;\nout vec4 o;\n"
     "void main() { o = vec4(In.c, vec2(In.i)); }\n",
     nullptr, Judge::Glslang},
    {"UniformBlockMemberInterpolationGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform U { flat vec4 a; };\nvoid main() { gl_Position = a; }\n",
     "member 'a' of a uniform or buffer block cannot have an interpolation or auxiliary",
     Judge::Glslang},
    {"UniformBlockMemberCentroidGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform U { centroid vec4 a; };\nvoid main() { gl_Position = a; }\n",
     "member 'a' of a uniform or buffer block cannot have an interpolation or auxiliary",
     Judge::Glslang},
    {"UniformBlockMemberInterpolationEs310", kVertex, kApiES31, "vert",
     "#version 310 es\nuniform U { flat highp vec4 a; };\nvoid main() { gl_Position = a; }\n",
     "member 'a' of a uniform or buffer block cannot have an interpolation or auxiliary",
     Judge::Glslang},
    {"BufferBlockMemberInterpolationGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nlayout(std430) buffer U { smooth vec4 a; };\n"
     "void main() { gl_Position = a; }\n",
     "member 'a' of a uniform or buffer block cannot have an interpolation or auxiliary",
     Judge::Glslang},
    // The legacy lookups take a bias in fragment shaders (ESSL 1.00: the
    // 2D and cube ones; GLSL 1.10 to 1.30 and the compatibility profile:
    // every one), in no vertex shader.
    {"LegacyProjectiveBiasEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nuniform sampler2D t;\nvarying vec2 c;\n"
     "void main() { gl_FragColor = texture2DProj(t, vec3(c, 1.0), 1.0)\n"
     "  + texture2DProj(t, vec4(c, 0.0, 2.0), -0.5); }\n",
     nullptr, Judge::Glslang},
    {"LegacyProjectiveBiasVertexEs100", kVertex, kApiES2, "vert",
     "uniform sampler2D t;\nattribute vec2 c;\n"
     "void main() { gl_Position = texture2DProj(t, vec3(c, 1.0), 1.0); }\n",
     "'texture2DProj' does not have a corresponding declaration", Judge::Glslang},
    {"LegacyBiasFormsGlsl110", kFragment, kApiGL, "frag",
     "#version 110\nuniform sampler1D t;\nuniform sampler2DShadow s;\n"
     "uniform sampler1DShadow s1;\nuniform sampler3D t3;\nvarying vec2 c;\n"
     "void main() { gl_FragColor = texture1DProj(t, vec2(c.x, 1.0), 1.0)\n"
     "  + texture1DProj(t, vec4(c, 0.0, 2.0), 0.5) + shadow2DProj(s, vec4(c, 0.5, 1.0), 1.0)\n"
     "  + shadow2D(s, vec3(c, 0.5), 2.0) + shadow1D(s1, vec3(c, 0.5), 1.0)\n"
     "  + shadow1DProj(s1, vec4(c, 0.5, 1.0), 1.0) + texture3D(t3, vec3(c, 0.5), 1.0)\n"
     "  + texture3DProj(t3, vec4(c, 0.5, 1.0), 1.0); }\n",
     nullptr, Judge::Glslang},
    {"LegacyProjectiveBiasGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nuniform sampler1D t;\nuniform sampler2DShadow s;\nin vec2 c;\nout vec4 o;\n"
     "void main() { o = texture1DProj(t, vec2(c.x, 1.0), 1.0)\n"
     "  + shadow2DProj(s, vec4(c, 0.5, 1.0), 1.0); }\n",
     nullptr, Judge::Glslang},
    {"LegacyProjectiveBiasVertexGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform sampler1D t;\nattribute vec2 c;\n"
     "void main() { gl_Position = texture1DProj(t, vec2(c.x, 1.0), 1.0); }\n",
     "'texture1DProj' does not have a corresponding declaration", Judge::Glslang},
    // ESSL 1.00 leaves a called function that is declared and never
    // defined to the link, as desktop GLSL does; the compiler keeps ESSL
    // 3.00's refusal (glslang leaves that to the link too).
    {"DeclaredOnlyFunctionCallEs100", kVertex, kApiES2, "vert",
     "float f(float x);\nvoid main() { gl_Position = vec4(f(1.0)); }\n", nullptr, Judge::Glslang},
    {"DeclaredOnlyFunctionCallGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nfloat f(float x);\nvoid main() { gl_Position = vec4(f(1.0)); }\n", nullptr,
     Judge::Glslang},
    {"DeclaredOnlyFunctionCallEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nfloat f(float x);\nvoid main() { gl_Position = vec4(f(1.0)); }\n",
     "function 'f' has not been defined", Judge::Compiler},
    // The struct types of the built-in uniform state go by the names the
    // specifications give them: gl_DepthRangeParameters everywhere, the
    // compatibility ones (one gl_MaterialParameters, gl_LightProducts and
    // gl_LightModelProducts for the front and back state) where the
    // compatibility state is.
    {"BuiltInStructTypesGlsl150Compatibility", kVertex, kApiGL, "vert",
     "#version 150 compatibility\nuniform gl_LightProducts var;\n"
     "uniform gl_LightSourceParameters ls;\nuniform gl_MaterialParameters mp;\n"
     "uniform gl_FogParameters fp;\nuniform gl_PointParameters pp;\n"
     "uniform gl_LightModelParameters lm;\nuniform gl_LightModelProducts lmp;\n"
     "void main() { gl_Position = var.ambient + ls.diffuse + mp.emission + fp.color\n"
     "  + vec4(pp.size) + lm.ambient + lmp.sceneColor + vec4(mp.shininess); }\n",
     nullptr, Judge::Glslang},
    {"BuiltInStructTypeFrontBackShared110", kFragment, kApiGL, "frag",
     "#version 110\nuniform gl_MaterialParameters m;\n"
     "void main() { gl_FragColor = m.diffuse; }\n",
     nullptr, Judge::Glslang},
    {"BuiltInStructTypeGlsl150Core", kVertex, kApiGL, "vert",
     "#version 150\nuniform gl_LightProducts var;\nvoid main() { gl_Position = var.ambient; }\n",
     "type qualifier other than variance qualifier", Judge::Glslang},
    {"BuiltInStructTypeOfNoSpecification110", kVertex, kApiGL, "vert",
     "#version 110\nuniform gl_FrontLightProductParameters var;\n"
     "void main() { gl_Position = var.ambient; }\n",
     "type qualifier other than variance qualifier", Judge::Glslang},
    {"DepthRangeParametersTypeEs100", kVertex, kApiES2, "vert",
     "uniform gl_DepthRangeParameters d;\n"
     "void main() { gl_Position = vec4(d.near, d.far, d.diff, 1.0); }\n",
     nullptr, Judge::Glslang},
    {"DepthRangeParametersTypeEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nuniform gl_DepthRangeParameters d;\n"
     "void main() { gl_Position = vec4(d.near); }\n",
     nullptr, Judge::Glslang},
    {"DepthRangeParametersTypeGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform gl_DepthRangeParameters d;\n"
     "void main() { gl_Position = vec4(d.near); }\n",
     nullptr, Judge::Glslang},
    // gl_ViewportIndex: a geometry output from GLSL 4.10 (4.30 here), a
    // fragment input from 4.30; no ESSL version has it.
    {"ViewportIndexFragmentInputGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nout vec4 o;\nvoid main() { o = vec4(float(gl_ViewportIndex)); }\n", nullptr,
     Judge::Glslang},
    {"ViewportIndexFragmentInputGlsl400", kFragment, kApiGL, "frag",
     "#version 400\nout vec4 o;\nvoid main() { o = vec4(float(gl_ViewportIndex)); }\n",
     "built-in variable 'gl_ViewportIndex' needs GLSL 4.30 or later", Judge::Glslang},
    {"ViewportIndexFragmentWrittenGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nout vec4 o;\nvoid main() { gl_ViewportIndex = 1; o = vec4(1.0); }\n",
     "require a l-value expression", Judge::Glslang},
    {"ViewportIndexGeometryOutputGlsl430", kGeometry, kApiGL, "geom",
     "#version 430\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_ViewportIndex = 1; gl_Position = vec4(0.0); EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"ViewportIndexGeometryOutputGlsl400", kGeometry, kApiGL, "geom",
     "#version 400\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_ViewportIndex = 1; gl_Position = vec4(0.0); EmitVertex(); }\n",
     "built-in variable 'gl_ViewportIndex' needs GLSL 4.10 or later", Judge::Glslang},
    {"ViewportIndexVertexGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid main() { gl_Position = vec4(float(gl_ViewportIndex)); }\n",
     "undefined identifier: 'gl_ViewportIndex'", Judge::Glslang},
    {"ViewportIndexFragmentEs320", kFragment, kApiES32, "frag",
     "#version 320 es\nprecision highp float;\nout vec4 o;\n"
     "void main() { o = vec4(float(gl_ViewportIndex)); }\n",
     "undefined identifier: 'gl_ViewportIndex'", Judge::Glslang},
    // GL_ARB_tessellation_shader brings tessellation shaders, their
    // variables and constants to GLSL 1.50 and 3.30, where the back end's
    // capability record offers it (the library's default record does not).
    {"TessellationExtensionConstantsGlsl150", kTessControl, kApiGL, "tesc",
     "#version 150\n#extension GL_ARB_tessellation_shader : enable\n"
     "layout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position =\n"
     "  vec4(float(gl_MaxTessControlInputComponents + gl_MaxPatchVertices), 0.0, 0.0,\n"
     "       float(gl_PatchVerticesIn)); gl_TessLevelOuter[0] = 1.0; }\n",
     nullptr, Judge::Glslang, "GL_ARB_tessellation_shader"},
    {"TessellationExtensionEvaluationGlsl330", kTessEval, kApiGL, "tese",
     "#version 330\n#extension GL_ARB_tessellation_shader : require\n"
     "layout(triangles) in;\n"
     "void main() { gl_Position = vec4(gl_TessCoord, float(gl_MaxTessGenLevel)); }\n",
     nullptr, Judge::Glslang, "GL_ARB_tessellation_shader"},
    // (glslang declares the tessellation constants in GLSL 1.50 without the
    // extension.)
    {"TessellationConstantWithoutExtensionGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nvoid main() { gl_Position = vec4(float(gl_MaxTessGenLevel)); }\n",
     "built-in constant 'gl_MaxTessGenLevel' needs GLSL 4.00 or later", Judge::KhronosText,
     "GL_ARB_tessellation_shader"},
    {"TessellationExtensionNotOfferedGlsl150", kTessControl, kApiGL, "tesc",
     "#version 150\n#extension GL_ARB_tessellation_shader : require\n"
     "layout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = vec4(0.0); }\n",
     "Extension : GL_ARB_tessellation_shader is not provided by this compiler.", Judge::Compiler},
    // Enabled only, the extension that is not offered is a warning; a
    // feature of it used later names it as the cause of its error.
    {"TessellationExtensionEnabledNotOfferedGlsl150", kTessControl, kApiGL, "tesc",
     "#version 150\n#extension GL_ARB_tessellation_shader : enable\n"
     "layout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position =\n"
     "  vec4(float(gl_MaxTessControlInputComponents), 0.0, 0.0, 1.0); }\n",
     "(5:0) : error : built-in constant 'gl_MaxTessControlInputComponents' needs GLSL 4.00 or "
     "later: extension GL_ARB_tessellation_shader is not provided by this compiler",
     Judge::Compiler},
    // The conservative-depth layouts of gl_FragDepth (GLSL 4.20) are not
    // offered: the compiled versions skip 4.20 and 4.30 goes without them.
    {"ConservativeDepthGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nlayout(depth_unchanged) out float gl_FragDepth;\n"
     "void main() { gl_FragDepth = 0.5; }\n",
     "unrecognizable layout id 'depth_unchanged'", Judge::Compiler, nullptr, true},
    // A refused layout identifier adds nothing to the declaration, which
    // then goes on without it and reports no layout rule of its own.
    {"UnknownLayoutFragmentInputGlsl330", kFragment, kApiGL, "frag",
     "#version 330\nlayout(foo) in vec4 v;\nout vec4 o;\nvoid main() { o = v; }\n",
     "unrecognizable layout id 'foo'", Judge::Glslang, nullptr, true},
    {"InputBlockMemberInterpolationEs320", kFragment, kApiES32, "frag",
     "#version 320 es\nprecision highp float;\nin B { flat vec3 a; centroid vec3 c; } In;\n"
     "out vec4 o;\nvoid main() { o = vec4(In.a + In.c, 1.0); }\n",
     nullptr, Judge::Glslang},
    // Geometry shaders read one value per input vertex: inputs are arrays.
    {"GeometryInputNonArray150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nin vec4 v;\n"
     "void main() { gl_Position = v; EmitVertex(); }\n",
     "geometry shader input 'v' must be declared as an array", Judge::Glslang},
    {"GeometryInputArray150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nin vec4 v[];\n"
     "void main() { gl_Position = v[0]; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"GeometryInputBlockNonArray150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "in B { vec4 v; } b;\nvoid main() { gl_Position = b.v; EmitVertex(); }\n",
     "geometry shader input block \"B\" must be declared as an array", Judge::Glslang},
    {"GeometryInputUnnamedBlock150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "in B { vec4 v; };\nvoid main() { gl_Position = v; EmitVertex(); }\n",
     "geometry shader input block \"B\" must be declared as an array", Judge::Glslang},
    {"GeometryInputBlockArray150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "in B { vec4 v; } b[];\nvoid main() { gl_Position = b[0].v; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"GeometryInputNonArrayEs320", kGeometry, kApiES3, "geom",
     "#version 320 es\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "in highp vec4 v;\nvoid main() { gl_Position = v; EmitVertex(); }\n",
     "geometry shader input 'v' must be declared as an array", Judge::Glslang},
    // Tessellation shaders work on the vertices of a patch: control shader
    // inputs and outputs and evaluation shader inputs are arrays, except the
    // patch ones; so are their blocks.
    {"TessControlInputNonArrayGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nin vec4 v;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = v; }\n",
     "tessellation control shader input 'v' must be declared as an array", Judge::Glslang},
    {"TessControlSecondInputNonArrayGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nin vec4 u[], v;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = v + u[0]; }\n",
     "tessellation control shader input 'v' must be declared as an array", Judge::Glslang},
    {"TessControlOutputNonArrayGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
     "tessellation control shader output 'o' must be declared as an array", Judge::Glslang},
    {"TessControlPatchOutputGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\npatch out vec4 o;\nvoid main() { o = vec4(1.0); }\n",
     nullptr, Judge::Glslang},
    {"TessControlOutputBlockNonArrayGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nout B { vec4 v; } b;\n"
     "void main() { b.v = vec4(1.0); }\n",
     "tessellation control shader output block \"B\" must be declared as an array", Judge::Glslang},
    {"TessControlOutputBlockArrayGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nout B { vec4 v; } b[];\n"
     "void main() { b[gl_InvocationID].v = vec4(1.0); }\n",
     nullptr, Judge::Glslang},
    {"TessEvalInputNonArrayGlsl400", kTessEval, kApiGL, "tese",
     "#version 400\nlayout(triangles) in;\nin vec4 v;\nvoid main() { gl_Position = v; }\n",
     "tessellation evaluation shader input 'v' must be declared as an array", Judge::Glslang},
    {"TessEvalPatchInputGlsl400", kTessEval, kApiGL, "tese",
     "#version 400\nlayout(triangles) in;\npatch in vec4 v;\nvoid main() { gl_Position = v; }\n",
     nullptr, Judge::Glslang},
    {"TessEvalInputBlockNonArrayGlsl400", kTessEval, kApiGL, "tese",
     "#version 400\nlayout(triangles) in;\nin B { vec4 v; } b;\n"
     "void main() { gl_Position = b.v; }\n",
     "tessellation evaluation shader input block \"B\" must be declared as an array",
     Judge::Glslang},
    {"TessEvalInputNonArrayEs320", kTessEval, kApiES3, "tese",
     "#version 320 es\nlayout(triangles) in;\nin highp vec4 v;\nvoid main() { gl_Position = v; }\n",
     "tessellation evaluation shader input 'v' must be declared as an array", Judge::Glslang},
    {"TessEvalInputArrayEs320", kTessEval, kApiES3, "tese",
     "#version 320 es\nlayout(triangles) in;\nin highp vec4 v[];\n"
     "void main() { gl_Position = v[1]; }\n",
     nullptr, Judge::Glslang},
    // A control shader writes only its own vertex's outputs, and meets its
    // barrier at the top level of main.
    {"TessControlWriteOtherVertexGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nout vec4 o[];\nvoid main() { o[0] = vec4(1.0); }\n",
     "Must use identifier gl_InvocationID as the vertex index", Judge::Glslang},
    {"TessControlBarrierInBranchGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nuniform bool b;\n"
     "void main() { if (b) barrier(); }\n",
     "barrier cannot be put in control flow", Judge::Glslang},
    {"TessControlBarrierInFunctionGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nvoid f() { barrier(); }\nvoid main() { f(); }\n",
     "barrier cannot be put in functions other than main", Judge::Glslang},
    {"TessControlBarrierAfterReturnGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nuniform bool b;\n"
     "void main() { if (b) return; barrier(); }\n",
     "barrier cannot be put after return", Judge::Glslang},
    {"TessControlBarrierInMainGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\n"
     "void main() { gl_TessLevelOuter[0] = 1.0; barrier(); }\n",
     nullptr, Judge::Glslang},
    // The input primitive sizes the geometry inputs: an unsized one cannot
    // be measured before the primitive is declared.
    {"GeometryInputLengthBeforeLayoutGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin vec4 v[];\nvoid f() { float x = float(v.length()); }\n"
     "layout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = v[0]; EmitVertex(); }\n",
     "a layout must be declared before any use of the method length", Judge::Glslang},
    {"GeometryInputBeforeLayoutGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin vec4 v[];\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = v[2]; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    // Every sized geometry input has the input primitive's vertex count,
    // whichever of the two is declared first, and sized inputs agree with
    // each other (GLSL 1.50 and ESSL 3.20, geometry input layouts).
    {"GeometryInputSizeAfterLayoutGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\nin vec4 v[4];\n"
     "void main() { gl_Position = v[0]; EmitVertex(); }\n",
     "(4:0) : error : inconsistent input primitive for array size of v", Judge::Glslang},
    {"GeometryInputSizeBeforeLayoutGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin vec4 v[4];\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = v[0]; EmitVertex(); }\n",
     "(3:0) : error : inconsistent input primitive for array size of v", Judge::Glslang},
    {"GeometryInputSizeMatchesBeforeLayoutGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin vec4 v[4];\nlayout(lines_adjacency) in;\n"
     "layout(points, max_vertices = 1) out;\nin vec4 w[4];\n"
     "void main() { gl_Position = v[3] + w[0]; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"GeometryInputSecondDeclaratorSizeGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "in vec4 v[3], w[2];\nvoid main() { gl_Position = v[0] + w[0]; EmitVertex(); }\n",
     "inconsistent input primitive for array size of w", Judge::Glslang},
    {"GeometryInputBlockSizeBeforeLayoutGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin B { vec4 x; } b[2];\nlayout(points) in;\n"
     "layout(points, max_vertices = 1) out;\nvoid main() { gl_Position = b[0].x; EmitVertex(); }\n",
     "inconsistent input primitive for array size of b", Judge::Glslang},
    {"GeometryInputBlockSizeAfterLayoutEs320", kGeometry, kApiES32, "geom",
     "#version 320 es\nlayout(lines) in;\nlayout(points, max_vertices = 1) out;\n"
     "in B { highp vec4 x; } b[3];\nvoid main() { gl_Position = b[0].x; EmitVertex(); }\n",
     "inconsistent input primitive for array size of b", Judge::Glslang},
    {"GeometryInputSizeBeforeLayoutEs320", kGeometry, kApiES32, "geom",
     "#version 320 es\nin highp vec4 v[2];\nlayout(triangles) in;\n"
     "layout(points, max_vertices = 1) out;\nvoid main() { gl_Position = v[0]; EmitVertex(); }\n",
     "inconsistent input primitive for array size of v", Judge::Glslang},
    // Two inputs of different sizes contradict each other before any
    // primitive is declared; glslang leaves this to its linker.
    {"GeometryInputSizesDisagreeGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin vec4 v[2];\nin vec4 w[3];\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = v[0] + w[0]; EmitVertex(); }\n",
     "inconsistent input array sizes: 'w' has 3 elements, earlier input 'v' has 2",
     Judge::KhronosText},
    {"GeometryInputBlockSizeDisagreesGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin vec4 v[2];\nin B { vec4 x; } b[3];\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = v[0] + b[0].x; EmitVertex(); }\n",
     "inconsistent input array sizes: 'b' has 3 elements", Judge::KhronosText},
    {"GeometryInputSizesAgreeGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nin vec4 v[2];\nin vec4 w[2];\nin vec4 u[];\nlayout(lines) in;\n"
     "layout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = v[1] + w[0] + u[1]; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"GeometryOutputNonArray150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nout vec4 v;\n"
     "void main() { v = vec4(1.0); gl_Position = v; EmitVertex(); }\n",
     nullptr, Judge::Glslang},

    // The compatibility built-ins are gone from the core profile, which
    // GLSL 1.50 and later take when no profile is named.
    {"CompatAttributeGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nvoid main() { gl_Position = gl_Vertex; }\n",
     "undefined identifier: 'gl_Vertex'", Judge::Glslang},
    {"CompatOutputGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nvoid main() { gl_FrontColor = vec4(1.0); gl_Position = vec4(0.0); }\n",
     "undefined identifier: 'gl_FrontColor'", Judge::Glslang},
    {"CompatUniformGlsl150Core", kVertex, kApiGL, "vert",
     "#version 150 core\nuniform vec4 p;\nvoid main() { gl_Position = gl_ModelViewMatrix * p; }\n",
     "undefined identifier: 'gl_ModelViewMatrix'", Judge::Glslang},
    {"CompatLightsGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nvoid main() { gl_Position = gl_LightSource[0].position; }\n",
     "undefined identifier: 'gl_LightSource'", Judge::Glslang},
    {"CompatInputGlsl330", kFragment, kApiGL, "frag",
     "#version 330\nout vec4 c;\nvoid main() { c = gl_Color; }\n",
     "undefined identifier: 'gl_Color'", Judge::Glslang},
    {"CompatTexCoordGlsl330", kFragment, kApiGL, "frag",
     "#version 330\nout vec4 c;\nvoid main() { c = gl_TexCoord[0]; }\n",
     "undefined identifier: 'gl_TexCoord'", Judge::Glslang},
    {"CompatProfileGlsl150", kVertex, kApiGL, "vert",
     "#version 150 compatibility\n"
     "void main() { gl_Position = gl_ModelViewMatrix * gl_Vertex; gl_FrontColor = gl_Color; }\n",
     nullptr, Judge::Glslang},
    // Geometry shaders: the compatibility profile adds the fixed-function
    // colours, texture coordinates, fog coordinate and clip vertex to gl_in[]
    // and to the outputs; the core profile has none of them.
    {"GeometryInCompatMembersGlsl150Compatibility", kGeometry, kApiGL, "geom",
     "#version 150 compatibility\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = gl_in[0].gl_FrontColor + gl_in[1].gl_BackColor\n"
     "  + gl_in[2].gl_FrontSecondaryColor + gl_in[0].gl_BackSecondaryColor\n"
     "  + gl_in[1].gl_TexCoord[2] + gl_in[2].gl_ClipVertex * gl_in[0].gl_FogFragCoord;\n"
     "  EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"GeometryInFrontColorGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = gl_in[0].gl_FrontColor; EmitVertex(); }\n",
     "unknown field: 'gl_FrontColor'", Judge::Glslang},
    {"GeometryInTexCoordGlsl330Core", kGeometry, kApiGL, "geom",
     "#version 330 core\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = gl_in[0].gl_TexCoord[0]; EmitVertex(); }\n",
     "unknown field: 'gl_TexCoord'", Judge::Glslang},
    {"GeometryInClipVertexGlsl400Compatibility", kGeometry, kApiGL, "geom",
     "#version 400 compatibility\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = gl_in[1].gl_ClipVertex; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"GeometryCompatOutputGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_FrontColor = vec4(1.0); gl_Position = vec4(0.0); EmitVertex(); }\n",
     "undefined identifier: 'gl_FrontColor'", Judge::Glslang},
    {"GeometryClipVertexOutputGlsl400", kGeometry, kApiGL, "geom",
     "#version 400\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_ClipVertex = vec4(1.0); gl_Position = vec4(0.0); EmitVertex(); }\n",
     "undefined identifier: 'gl_ClipVertex'", Judge::Glslang},
    {"GeometryCompatOutputsGlsl400Compatibility", kGeometry, kApiGL, "geom",
     "#version 400 compatibility\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_FrontColor = gl_in[0].gl_FrontColor; gl_TexCoord[1] = vec4(1.0);\n"
     "  gl_FogFragCoord = 1.0; gl_Position = vec4(0.0); EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    // GLSL 1.50's compatibility profile declares the colour, texture and fog
    // outputs for geometry shaders as for vertex shaders; glslang gives them
    // to geometry shaders from 4.00 on only.
    {"GeometryCompatOutputGlsl150Compatibility", kGeometry, kApiGL, "geom",
     "#version 150 compatibility\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_FrontColor = gl_in[0].gl_FrontColor; gl_Position = vec4(0.0);\n"
     "  EmitVertex(); }\n",
     nullptr, Judge::KhronosText},
    // A tessellation control shader writes the compatibility outputs per
    // output vertex, as members of gl_out[] like gl_Position; they are no
    // global names there. The core profile has none of them.
    {"TessControlCompatOutputMembersGlsl400Compatibility", kTessControl, kApiGL, "tesc",
     "#version 400 compatibility\nlayout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_FrontColor = gl_in[0].gl_FrontColor;\n"
     "  gl_out[gl_InvocationID].gl_TexCoord[1] = vec4(1.0);\n"
     "  gl_out[gl_InvocationID].gl_FogFragCoord = 1.0;\n"
     "  gl_out[gl_InvocationID].gl_ClipVertex = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"TessControlCompatOutputGlobalGlsl400Compatibility", kTessControl, kApiGL, "tesc",
     "#version 400 compatibility\nlayout(vertices = 3) out;\n"
     "void main() { gl_FrontColor = vec4(1.0); }\n",
     "undefined identifier: 'gl_FrontColor'", Judge::Glslang},
    {"TessControlCompatOutputMemberGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_BackColor = vec4(1.0); }\n",
     "unknown field: 'gl_BackColor'", Judge::Glslang},
    {"TessControlTexCoordOutputWholeGlsl400Compatibility", kTessControl, kApiGL, "tesc",
     "#version 400 compatibility\nlayout(vertices = 3) out;\nuniform vec4 t[8];\n"
     "void main() { gl_out[gl_InvocationID].gl_TexCoord = t; }\n",
     "'gl_TexCoord' must be redeclared with a size before it is used as a whole array",
     Judge::Glslang},

    // %, ~, &, |, ^, << and >> are reserved in GLSL 1.10 and 1.20.
    {"ModuloGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { int a = 5 % 2; gl_Position = vec4(float(a)); }\n",
     "reserved binary operator '%'", Judge::Glslang},
    {"ModuloAssignGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { int a = 5; a %= 2; gl_Position = vec4(float(a)); }\n",
     "reserved binary operator", Judge::Glslang},
    {"BitwiseAndGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { int a = 5 & 2; gl_Position = vec4(float(a)); }\n",
     "reserved bit-wise binary operator '&'", Judge::Glslang},
    {"ShiftGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { int a = 1 << 2; gl_Position = vec4(float(a)); }\n",
     "reserved shift binary operator", Judge::Glslang},
    {"ComplementGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { int a = ~1; gl_Position = vec4(float(a)); }\n",
     "reserved unary operator '~'", Judge::Glslang},
    {"ModuloAndBitsGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { int a = 5 % 2; a %= 3; a &= 6; a = ~a << 1;\n"
     "gl_Position = vec4(float(a)); }\n",
     nullptr, Judge::Glslang},

    // in and out qualify globals from GLSL 1.30 on; parameters always.
    {"InGlobalGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nin vec4 p;\nvoid main() { gl_Position = p; }\n",
     "the 'in' qualifier of a global variable needs GLSL 1.30 or later", Judge::Glslang},
    {"OutGlobalGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nout vec4 p;\nvoid main() { p = vec4(1.0); gl_Position = p; }\n",
     "the 'out' qualifier of a global variable needs GLSL 1.30 or later", Judge::Glslang},
    {"InOutGlobalsGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nin vec4 p;\nout vec4 q;\nvoid main() { q = p; gl_Position = p; }\n", nullptr,
     Judge::Glslang},
    {"OutParameterGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid f(in float a, out float b) { b = a; }\n"
     "void main() { float b; f(1.0, b); gl_Position = vec4(b); }\n",
     nullptr, Judge::Glslang},

    // Arrays became first-class values in GLSL 1.20.
    {"ArrayConstructorGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { float a[2] = float[2](1.0, 2.0); gl_Position = vec4(a[0]); }\n",
     "array type specifiers need GLSL 1.20 or later", Judge::Glslang},
    {"ArrayConstructorGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { float a[2] = float[2](1.0, 2.0); gl_Position = vec4(a[0]); }\n",
     nullptr, Judge::Glslang},
    {"ArrayReturnTypeGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nfloat[2] f() { float a[2]; a[0] = 1.0; a[1] = 2.0; return a; }\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "array type specifiers need GLSL 1.20 or later", Judge::Glslang},
    {"ArrayLengthGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { float a[2]; gl_Position = vec4(float(a.length())); }\n",
     "the length() method of arrays needs GLSL 1.20 or later", Judge::Glslang},
    {"ArrayLengthGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { float a[2]; gl_Position = vec4(float(a.length())); }\n", nullptr,
     Judge::Glslang},
    {"ArrayAssignGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { float a[2]; float b[2]; a[0] = 1.0; a[1] = 1.0; b = a;\n"
     "gl_Position = vec4(b[0]); }\n",
     "require any typed expression except arrays", Judge::Glslang},
    {"ArrayAssignGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { float a[2]; float b[2]; a[0] = 1.0; a[1] = 1.0; b = a;\n"
     "gl_Position = vec4(b[0]); }\n",
     nullptr, Judge::Glslang},

    // Opaque types are not l-values: no out or inout parameters, no return
    // values.
    {"SamplerOutParameterGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nuniform sampler2D s;\nout vec4 c;\nvoid f(out sampler2D t) { }\n"
     "void main() { c = vec4(1.0); }\n",
     "opaque type parameter 't' can't be an out or inout parameter", Judge::Glslang},
    {"SamplerInoutParameterGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nuniform sampler2D s;\nout vec4 c;\nvoid f(inout sampler2D t) { }\n"
     "void main() { c = vec4(1.0); }\n",
     "opaque type parameter 't' can't be an out or inout parameter", Judge::Glslang},
    {"SamplerOutParameterEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nuniform sampler2D s;\nout vec4 c;\n"
     "void f(out sampler2D t) { }\nvoid main() { c = vec4(1.0); }\n",
     "opaque type parameter 't' can't be an out or inout parameter", Judge::Glslang},
    {"SamplerReturnGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nuniform sampler2D s;\nout vec4 c;\nsampler2D f() { return s; }\n"
     "void main() { c = vec4(1.0); }\n",
     "function 'f' can't return an opaque type", Judge::Glslang},
    {"SamplerInParameterGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nuniform sampler2D s;\nout vec4 c;\n"
     "vec4 f(in sampler2D t) { return texture(t, vec2(0.5)); }\nvoid main() { c = f(s); }\n",
     nullptr, Judge::Glslang},
    // A struct holding a sampler is written back through an out or inout
    // parameter, which writes the sampler, and opaque values are no
    // l-values (GLSL 1.30 on); glslang takes the declaration.
    {"StructSamplerOutParameterGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nstruct S { vec4 c; sampler2D s; };\nvoid f(out S s) {}\n"
     "void main() { gl_FragColor = vec4(1.0); }\n",
     "opaque type parameter 's' can't be an out or inout parameter", Judge::KhronosText},
    {"NestedStructSamplerInoutParameterGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nstruct T { sampler2D s; };\nstruct S { T t; };\nvoid f(inout S s) {}\n"
     "void main() { gl_FragColor = vec4(1.0); }\n",
     "opaque type parameter 's' can't be an out or inout parameter", Judge::KhronosText},

    // A struct with a sampler field is a valid uniform and in parameter: the
    // field samples like a plain sampler uniform (GLSL 1.10 on, ESSL 1.00
    // on), nested structs and struct arrays included.
    {"StructSamplerUniformAndInParameterGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nstruct S { vec4 c; sampler2D s; };\nuniform S u;\nout vec4 o;\n"
     "vec4 f(in S x) { return texture(x.s, x.c.xy) * x.c.z; }\n"
     "void main() { o = f(u) + texture(u.s, vec2(0.5)); }\n",
     nullptr, Judge::Glslang},
    {"NestedStructSamplerArrayUniformEssl300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nstruct T { mediump sampler2D s; };\n"
     "struct S { T t; float k; };\nuniform S u[2];\nout vec4 o;\n"
     "vec4 f(S x) { return texture(x.t.s, vec2(x.k)); }\n"
     "void main() { o = f(u[1]) + texture(u[0].t.s, vec2(0.25)); }\n",
     nullptr, Judge::Glslang},
    {"StructSamplerUniformGlsl110", kFragment, kApiGL, "frag",
     "#version 110\nstruct S { sampler2D s; float k; };\nuniform S u;\n"
     "void main() { gl_FragColor = texture2D(u.s, vec2(u.k)); }\n",
     nullptr, Judge::Glslang},

    // Qualifiers follow one order in ESSL 3.00 and desktop GLSL before 4.20;
    // from 4.20 on they come in any order.
    {"QualifierOrderFreeGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout highp invariant vec4 v;\nvoid main() { v = vec4(0.0); gl_Position = v; }\n",
     nullptr, Judge::Glslang},
    {"CentroidBeforeFlatGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nin centroid flat vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n", nullptr,
     Judge::Glslang},
    {"ConstAfterPrecisionGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nin float x;\nhighp const float j = 2.0;\n"
     "void main() { gl_Position = vec4(x + j); }\n",
     nullptr, Judge::Glslang},
    {"QualifierOrderStrictGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nout highp invariant vec4 v;\nvoid main() { v = vec4(0.0); gl_Position = v; }\n",
     "when multiple qualifications are present, they must follow a strit order", Judge::Glslang},
    {"CentroidBeforeFlatGlsl400", kFragment, kApiGL, "frag",
     "#version 400\nin centroid flat vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n",
     "centroid/sample should be followed by in or out", Judge::Glslang},
    {"QualifierOrderStrictEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nout highp invariant vec4 v;\n"
     "void main() { v = vec4(0.0); gl_Position = v; }\n",
     "when multiple qualifications are present, they must follow a strit order", Judge::Glslang},

    // invariant and centroid came with GLSL 1.20; in 1.10 "centroid" is a
    // plain identifier.
    {"InvariantOutputGlsl110", kVertex, kApiGL, "vert",
     "#version 110\ninvariant varying vec4 v;\nvoid main() { v = vec4(1.0); gl_Position = v; }\n",
     "the 'invariant' qualifier needs GLSL 1.20 or later", Judge::Glslang},
    {"InvariantRedeclarationGlsl110", kVertex, kApiGL, "vert",
     "#version 110\ninvariant gl_Position;\nvoid main() { gl_Position = vec4(1.0); }\n",
     "the 'invariant' qualifier needs GLSL 1.20 or later", Judge::Glslang},
    {"InvariantOutputGlsl120", kVertex, kApiGL, "vert",
     "#version 120\ninvariant varying vec4 v;\ninvariant gl_Position;\n"
     "void main() { v = vec4(1.0); gl_Position = v; }\n",
     nullptr, Judge::Glslang},
    {"CentroidVaryingGlsl110", kFragment, kApiGL, "frag",
     "#version 110\ncentroid varying vec4 v;\nvoid main() { gl_FragColor = v; }\n",
     "syntax error at 'centroid'", Judge::Glslang},
    {"CentroidVaryingGlsl120", kFragment, kApiGL, "frag",
     "#version 120\ncentroid varying vec4 v;\nvoid main() { gl_FragColor = v; }\n", nullptr,
     Judge::Glslang},
    {"CentroidIdentifierGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { float centroid = 1.0; gl_Position = vec4(centroid); }\n", nullptr,
     Judge::Glslang},

    // ftransform transforms gl_Vertex by gl_ModelViewProjectionMatrix:
    // compatibility profile only from GLSL 1.50 on.
    {"FtransformGlsl150Core", kVertex, kApiGL, "vert",
     "#version 150\nvoid main() { gl_Position = ftransform(); }\n",
     "'ftransform' : only available in the compatibility profile", Judge::Glslang},
    {"FtransformGlsl150Compatibility", kVertex, kApiGL, "vert",
     "#version 150 compatibility\nvoid main() { gl_Position = ftransform(); }\n", nullptr,
     Judge::Glslang},
    {"FtransformGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { gl_Position = ftransform(); }\n", nullptr, Judge::Glslang},

    // A backslash ending a // comment continues the comment in ESSL 3.00;
    // GLSL 1.10 and ESSL 1.00 have no line continuation, so the comment
    // ends there and the next line is code.
    {"CommentContinuationEs300", kVertex, kApiES3, "vert",
     "#version 300 es\n// note \\\nthis line is still comment\n"
     "void main() { gl_Position = vec4(1.0); }\n",
     nullptr, Judge::Glslang},
    {"CommentContinuationEs300Swallows", kVertex, kApiES3, "vert",
     "#version 300 es\n// note \\\nfloat x = 1.0;\nvoid main() { gl_Position = vec4(x); }\n",
     "undefined identifier: 'x'", Judge::Glslang},
    {"CommentBackslashGlsl110", kVertex, kApiGL, "vert",
     "#version 110\n// note \\\nfloat x = 1.0;\nvoid main() { gl_Position = vec4(x); }\n", nullptr,
     Judge::Glslang},
    {"CommentBackslashEs100", kVertex, kApiES2, "vert",
     "// note \\\nfloat x = 1.0;\nvoid main() { gl_Position = vec4(x); }\n", nullptr,
     Judge::Glslang},
    // GLSL 4.20 and ESSL 3.10 on continue lines too; the compiler honours a
    // continuation inside a // comment under ESSL 3.00 only and warns
    // elsewhere, so the next line is code.
    {"CommentContinuationGlsl430", kVertex, kApiGL, "vert",
     "#version 430\n// note \\\nfloat x = 1.0;\nvoid main() { gl_Position = vec4(x); }\n", nullptr,
     Judge::Compiler},
    {"CommentContinuationEs310", kVertex, kApiES31, "vert",
     "#version 310 es\n// note \\\nfloat x = 1.0;\nvoid main() { gl_Position = vec4(x); }\n",
     nullptr, Judge::Compiler},

    // One way of writing fragment colours. glslang leaves these to its
    // linker; the GLSL and ESSL specifications make them compile-time
    // errors ("If a shader statically assigns a value to gl_FragColor, it
    // may not assign a value to any element of gl_FragData", and from 1.30
    // on the same for user-defined outputs).
    {"FragColorAndFragDataEs100", kFragment, kApiES2, "frag",
     "void main() { gl_FragColor = vec4(1.0); gl_FragData[0] = vec4(0.0); }\n",
     "Can not assgin values to both gl_FragColor and gl_FragData", Judge::KhronosText},
    {"FragColorAndFragDataGlsl120", kFragment, kApiGL, "frag",
     "#version 120\nvoid main() { gl_FragColor = vec4(1.0); gl_FragData[0] = vec4(0.0); }\n",
     "Can not assgin values to both gl_FragColor and gl_FragData", Judge::KhronosText},
    {"FragColorAndUserOutputGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nout vec4 c;\nvoid main() { gl_FragColor = vec4(1.0); c = vec4(0.0); }\n",
     "Can not assgin values to gl_FragColor or gl_FragData if user declared output variables "
     "are in use",
     Judge::KhronosText},
    {"FragDataAndUserOutputGlsl330", kFragment, kApiGL, "frag",
     "#version 330\nout vec4 c;\nvoid main() { gl_FragData[0] = vec4(1.0); c = vec4(0.0); }\n",
     "Can not assgin values to gl_FragColor or gl_FragData if user declared output variables "
     "are in use",
     Judge::KhronosText},
    {"FragColorAloneGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nout vec4 unused;\nvoid main() { gl_FragColor = vec4(1.0); }\n", nullptr,
     Judge::Glslang},
    {"FragDataAloneEs100", kFragment, kApiES2, "frag",
     "void main() { gl_FragData[0] = vec4(1.0); }\n", nullptr, Judge::Glslang},

    // Built-in inputs arrive with the version that defines them.
    {"VertexIdGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { gl_Position = vec4(float(gl_VertexID)); }\n",
     "undefined identifier: 'gl_VertexID'", Judge::Glslang},
    {"VertexIdGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nin vec4 p;\nvoid main() { gl_Position = p + vec4(float(gl_VertexID)); }\n",
     nullptr, Judge::Glslang},
    {"InstanceIdGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nin vec4 p;\nvoid main() { gl_Position = p + vec4(float(gl_InstanceID)); }\n",
     "built-in variable 'gl_InstanceID' needs GLSL 1.40 or later", Judge::Glslang},
    {"InstanceIdGlsl140", kVertex, kApiGL, "vert",
     "#version 140\nin vec4 p;\nvoid main() { gl_Position = p + vec4(float(gl_InstanceID)); }\n",
     nullptr, Judge::Glslang},
    {"InstanceIdInHelperEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nin vec4 p;\nfloat f() { return float(gl_InstanceID + gl_VertexID); }\n"
     "void main() { gl_Position = p + vec4(f()); }\n",
     nullptr, Judge::Glslang},
    {"PrimitiveIdFragmentGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nvoid main() { gl_FragColor = vec4(float(gl_PrimitiveID)); }\n",
     "built-in variable 'gl_PrimitiveID' needs GLSL 1.50 or later", Judge::Glslang},
    {"PrimitiveIdFragmentGlsl140", kFragment, kApiGL, "frag",
     "#version 140\nout vec4 c;\nvoid main() { c = vec4(float(gl_PrimitiveID)); }\n",
     "built-in variable 'gl_PrimitiveID' needs GLSL 1.50 or later", Judge::Glslang},
    {"PrimitiveIdFragmentGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nout vec4 c;\nvoid main() { c = vec4(float(gl_PrimitiveID)); }\n", nullptr,
     Judge::Glslang},
    {"PrimitiveIdFragmentEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
     "void main() { c = vec4(float(gl_PrimitiveID)); }\n",
     "built-in variable 'gl_PrimitiveID' needs ESSL 3.10 or later", Judge::Glslang},
    // ESSL 3.10 has gl_PrimitiveID through GL_EXT_geometry_shader, which the
    // compiler enables by default when the driver lists it.
    {"PrimitiveIdFragmentEs310", kFragment, kApiES31, "frag",
     "#version 310 es\nprecision mediump float;\nout vec4 c;\n"
     "void main() { c = vec4(float(gl_PrimitiveID)); }\n",
     nullptr, Judge::Compiler},
    {"PrimitiveIdFragmentEs320", kFragment, kApiES32, "frag",
     "#version 320 es\nprecision mediump float;\nout vec4 c;\n"
     "void main() { c = vec4(float(gl_PrimitiveID)); }\n",
     nullptr, Judge::Glslang},
    {"LayerFragmentGlsl400", kFragment, kApiGL, "frag",
     "#version 400\nout vec4 c;\nvoid main() { c = vec4(float(gl_Layer)); }\n",
     "built-in variable 'gl_Layer' needs GLSL 4.30 or later", Judge::Glslang},
    {"LayerFragmentGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nout vec4 c;\nvoid main() { c = vec4(float(gl_Layer)); }\n", nullptr,
     Judge::Glslang},
    {"SampleIdGlsl330", kFragment, kApiGL, "frag",
     "#version 330\nout vec4 c;\nvoid main() { c = vec4(float(gl_SampleID)); }\n",
     "built-in variable 'gl_SampleID' needs GLSL 4.00 or later", Judge::Glslang},
    {"SampleMaskGlsl330", kFragment, kApiGL, "frag",
     "#version 330\nout vec4 c;\nvoid main() { gl_SampleMask[0] = 1; c = vec4(1.0); }\n",
     "built-in variable 'gl_SampleMask' needs GLSL 4.00 or later", Judge::Glslang},
    {"SampleIdGlsl400", kFragment, kApiGL, "frag",
     "#version 400\nout vec4 c;\nvoid main() { c = vec4(float(gl_SampleID)); }\n", nullptr,
     Judge::Glslang},
    {"HelperInvocationGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nout vec4 c;\nvoid main() { c = vec4(float(gl_HelperInvocation)); }\n",
     "built-in variable 'gl_HelperInvocation' needs GLSL 4.50 or later", Judge::Glslang},
    {"PointCoordGlsl110", kFragment, kApiGL, "frag",
     "#version 110\nvoid main() { gl_FragColor = vec4(gl_PointCoord, 0.0, 1.0); }\n",
     "built-in variable 'gl_PointCoord' needs GLSL 1.20 or later", Judge::Glslang},
    {"PointCoordGlsl120", kFragment, kApiGL, "frag",
     "#version 120\nvoid main() { gl_FragColor = vec4(gl_PointCoord, 0.0, 1.0); }\n", nullptr,
     Judge::Glslang},
    {"ClipDistanceGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { gl_ClipDistance[0] = 1.0; gl_Position = vec4(0.0); }\n",
     "built-in variable 'gl_ClipDistance' needs GLSL 1.30 or later", Judge::Glslang},
    {"ClipDistanceGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_ClipDistance[0] = 1.0; gl_Position = vec4(0.0); }\n", nullptr,
     Judge::Glslang},

    // gl_ClipDistance has no size of its own: a shader sizes it by
    // redeclaring it with a size, or implicitly by indexing it with constant
    // expressions only.
    {"ClipDistanceVariableIndexGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nuniform int n;\nvoid main() { gl_ClipDistance[n] = 1.0; gl_Position = "
     "vec4(0.0); "
     "}\n",
     "'gl_ClipDistance' must be redeclared with a size before it is indexed with a non-constant "
     "expression",
     Judge::Glslang},
    {"ClipDistanceLoopIndexGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { for (int i = 0; i < 2; ++i) gl_ClipDistance[i] = 1.0;\n"
     "gl_Position = vec4(0.0); }\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"ClipDistanceConstantThenVariableGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nuniform int n;\n"
     "void main() { gl_ClipDistance[1] = 0.0; gl_ClipDistance[n] = 1.0; gl_Position = vec4(0.0); "
     "}\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"ClipDistanceVariableIndexGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nuniform int n;\nvoid main() { gl_ClipDistance[n] = 1.0; gl_Position = "
     "vec4(0.0); "
     "}\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"ClipDistanceVariableIndexFragmentGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nuniform int n;\nvoid main() { gl_FragColor = vec4(gl_ClipDistance[n]); }\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"ClipDistanceConstantExpressionGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nconst int k = 1;\n"
     "void main() { gl_ClipDistance[k + 1] = 1.0; gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceSizedVariableIndexGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[4];\nuniform int n;\n"
     "void main() { gl_ClipDistance[n] = 1.0; gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceSizedVariableIndexGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform int n;\nout float gl_ClipDistance[2];\n"
     "void main() { gl_ClipDistance[n] = 1.0; gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceSizedFragmentGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nin float gl_ClipDistance[3];\nuniform int n;\n"
     "void main() { gl_FragColor = vec4(gl_ClipDistance[n]); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceUsedThenSizedGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid f() { gl_ClipDistance[1] = 1.0; }\nout float gl_ClipDistance[4];\n"
     "uniform int n;\nvoid main() { f(); gl_ClipDistance[n] = 0.0; gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceIndexBeyondSizeGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[2];\n"
     "void main() { gl_ClipDistance[2] = 1.0; gl_Position = vec4(0.0); }\n",
     "the index exceeds the array type size", Judge::Glslang},
    {"ClipDistanceSizedTwiceGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[2];\nout float gl_ClipDistance[2];\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_ClipDistance' starting with 'gl_' is reserved", Judge::Glslang},
    // A size below a constant index already used would leave that access
    // outside the array: the compiler refuses it, glslang takes it.
    {"ClipDistanceSizedBelowUseGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid f() { gl_ClipDistance[3] = 1.0; }\nout float gl_ClipDistance[2];\n"
     "void main() { f(); gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_ClipDistance' starting with 'gl_' is reserved", Judge::Compiler},

    // A shader clips by the clip vertex (compatibility profile) or by clip
    // distances, never both: using both, even in a function main does not
    // call, is an error (GLSL 1.30 on).
    {"ClipVertexAndClipDistanceGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_ClipVertex = vec4(1.0); gl_ClipDistance[0] = 1.0;\n"
     "  gl_Position = vec4(0.0); }\n",
     "Can not use both gl_ClipVertex and gl_ClipDistance", Judge::GlslangLinked},
    {"ClipVertexInFunctionAndClipDistanceGlsl150Compatibility", kVertex, kApiGL, "vert",
     "#version 150 compatibility\nvoid f() { gl_ClipVertex.x = 1.0; }\n"
     "void main() { gl_ClipDistance[1] = 1.0; gl_Position = vec4(0.0); }\n",
     "Can not use both gl_ClipVertex and gl_ClipDistance", Judge::GlslangLinked},
    {"ClipVertexReadAndClipDistanceGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_ClipDistance[0] = 1.0; gl_Position = gl_ClipVertex; }\n",
     "Can not use both gl_ClipVertex and gl_ClipDistance", Judge::GlslangLinked},
    {"GeometryClipVertexAndClipDistanceGlsl150Compatibility", kGeometry, kApiGL, "geom",
     "#version 150 compatibility\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_ClipVertex = vec4(1.0); gl_ClipDistance[0] = 1.0; EmitVertex(); }\n",
     "Can not use both gl_ClipVertex and gl_ClipDistance", Judge::GlslangLinked},
    {"ClipVertexAloneGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_ClipVertex = vec4(1.0); gl_Position = vec4(0.0); }\n", nullptr,
     Judge::GlslangLinked},
    {"ClipVertexWithClipDistanceDeclaredGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[2];\n"
     "void main() { gl_ClipVertex = vec4(1.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::GlslangLinked},

    // Nor can gl_ClipDistance be used as a whole array before it has a size
    // (assigned, assigned to or initialising another array); a size given
    // by a redeclaration makes it an array like any other.
    {"ClipDistanceWholeInitializerGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { float a[8] = gl_ClipDistance; gl_Position = vec4(a[0]); }\n",
     "'gl_ClipDistance' must be redeclared with a size before it is used as a whole array",
     Judge::Glslang},
    {"ClipDistanceWholeUnsizedInitializerGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_ClipDistance[1] = 1.0; float a[] = gl_ClipDistance;\n"
     "gl_Position = vec4(a[0]); }\n",
     "'gl_ClipDistance' must be redeclared with a size before it is used as a whole array",
     Judge::Glslang},
    {"ClipDistanceWholeAssignFragmentGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nvoid main() { float a[8]; a = gl_ClipDistance; gl_FragColor = vec4(a[0]); }\n",
     "'gl_ClipDistance' must be redeclared with a size before it is used as a whole array",
     Judge::Glslang},
    {"ClipDistanceWholeAssignedGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nuniform float u[8];\nvoid main() { gl_ClipDistance = u; gl_Position = "
     "vec4(0.0); }\n",
     "'gl_ClipDistance' must be redeclared with a size before it is used as a whole array",
     Judge::Glslang},
    {"ClipDistanceSizedWholeInitializerGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[4];\nuniform float u[4];\n"
     "void main() { gl_ClipDistance = u; float a[4] = gl_ClipDistance; gl_Position = vec4(a[3]); "
     "}\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceSizedWholeOtherSizeGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[4];\n"
     "void main() { float a[8] = gl_ClipDistance; gl_Position = vec4(a[0]); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"GeometryInClipDistanceWholeGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { float a[8] = gl_in[0].gl_ClipDistance; gl_Position = vec4(a[0]); "
     "EmitVertex(); }\n",
     "'gl_ClipDistance' must be redeclared with a size before it is used as a whole array",
     Judge::Glslang},
    {"GeometryInClipDistanceRedeclaredWholeGlsl430", kGeometry, kApiGL, "geom",
     "#version 430\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "in gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[2]; } gl_in[];\n"
     "void main() { float a[2] = gl_in[0].gl_ClipDistance; gl_Position = vec4(a[1]); "
     "EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceWholeArgumentGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nfloat f(float a[8]) { return a[0]; }\n"
     "void main() { gl_Position = vec4(f(gl_ClipDistance)); }\n",
     "'gl_ClipDistance' must be redeclared with a size before it is passed to a function",
     Judge::Glslang},
    {"ClipDistanceWholeOutArgumentGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid g(out float a[8]) { a[0] = 1.0; }\n"
     "void main() { g(gl_ClipDistance); gl_Position = vec4(0.0); }\n",
     "'gl_ClipDistance' must be redeclared with a size before it is passed to a function",
     Judge::Glslang},
    {"ClipDistanceSizedWholeArgumentGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[8];\nvoid g(out float a[8]) { a[0] = 1.0; }\n"
     "void main() { g(gl_ClipDistance); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceLengthGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_Position = vec4(float(gl_ClipDistance.length())); }\n",
     "'gl_ClipDistance' must be redeclared with a size before its length() is taken",
     Judge::Glslang},
    {"ClipDistanceSizedLengthGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[3];\n"
     "void main() { gl_Position = vec4(float(gl_ClipDistance.length())); }\n",
     nullptr, Judge::Glslang},
    {"TessControlOutClipDistanceLengthGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\n"
     "void main() { gl_TessLevelOuter[0] = "
     "float(gl_out[gl_InvocationID].gl_ClipDistance.length()); }\n",
     "'gl_ClipDistance' must be redeclared with a size before its length() is taken",
     Judge::Glslang},
    {"TexCoordWholeInitializerGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { vec4 t[4] = gl_TexCoord; gl_Position = t[0]; }\n",
     "'gl_TexCoord' must be redeclared with a size before it is used as a whole array",
     Judge::Glslang},
    {"TexCoordSizedWholeInitializerGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvarying vec4 gl_TexCoord[2];\n"
     "void main() { gl_TexCoord[1] = vec4(1.0); vec4 t[2] = gl_TexCoord; gl_Position = t[1]; }\n",
     nullptr, Judge::Glslang},

    // From GLSL 4.10 on a shader may redeclare the built-in output block
    // gl_PerVertex with the members it uses; a sized gl_ClipDistance there
    // sizes the array as a redeclaration of the variable would.
    {"PerVertexClipDistanceSizedGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[4]; };\n"
     "uniform int n;\nvoid main() { gl_Position = vec4(0.0); gl_ClipDistance[n] = 1.0;\n"
     "gl_ClipDistance[3] = 0.0; }\n",
     nullptr, Judge::Glslang},
    {"PerVertexClipDistanceIndexBeyondSizeGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[4]; };\n"
     "void main() { gl_Position = vec4(0.0); gl_ClipDistance[4] = 1.0; }\n",
     "the index exceeds the array type size", Judge::Glslang},
    {"PerVertexClipDistanceUnsizedVariableIndexGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[]; };\n"
     "uniform int n;\nvoid main() { gl_Position = vec4(0.0); gl_ClipDistance[n] = 1.0; }\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"PerVertexClipDistanceUnsizedConstantIndexGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[]; };\n"
     "void main() { gl_Position = vec4(0.0); gl_ClipDistance[2] = 1.0; }\n",
     nullptr, Judge::Glslang},
    {"PerVertexClipDistanceAboveMaxGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[100]; };\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "only \"gl_PerVertex\" members are allowed in the redeclaration", Judge::Glslang},
    {"PerVertexClipDistanceOtherTypeGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; vec2 gl_ClipDistance[2]; };\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "only \"gl_PerVertex\" members are allowed in the redeclaration", Judge::Glslang},
    {"PerVertexOtherMemberGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_Other; };\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "only \"gl_PerVertex\" members are allowed in the redeclaration", Judge::Glslang},
    {"PerVertexPointSizeGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_PointSize; };\n"
     "void main() { gl_Position = vec4(0.0); gl_PointSize = 1.0; }\n",
     nullptr, Judge::Glslang},
    {"PerVertexCompatMemberGlsl430Core", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; vec4 gl_FrontColor; };\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "only \"gl_PerVertex\" members are allowed in the redeclaration", Judge::Glslang},
    {"PerVertexTexCoordSizedGlsl430Compatibility", kVertex, kApiGL, "vert",
     "#version 430 compatibility\n"
     "out gl_PerVertex { vec4 gl_Position; vec4 gl_FrontColor; vec4 gl_TexCoord[2]; };\n"
     "uniform int n;\nvoid main() { gl_Position = vec4(0.0); gl_TexCoord[n] = vec4(1.0); }\n",
     nullptr, Judge::Glslang},
    {"PerVertexAfterUseGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid f() { gl_ClipDistance[3] = 1.0; }\n"
     "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[4]; };\n"
     "void main() { f(); gl_Position = vec4(0.0); }\n",
     "the redeclaration of \"gl_PerVertex\" must come before any use of its member "
     "'gl_ClipDistance'",
     Judge::Glslang},
    {"PerVertexGeometryOutputGlsl430", kGeometry, kApiGL, "geom",
     "#version 430\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "out gl_PerVertex { vec4 gl_Position; };\n"
     "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    // A redeclared gl_PerVertex holds only the members it lists: a member
    // left out cannot be used after the redeclaration, whether it is a
    // global output (the unnamed block) or a field of gl_in or gl_out.
    {"PerVertexOmittedPointSizeGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; };\n"
     "void main() { gl_Position = vec4(0.0); gl_PointSize = 1.0; }\n",
     "undefined identifier: 'gl_PointSize'", Judge::Glslang},
    {"PerVertexOmittedClipDistanceGeometryGlsl430", kGeometry, kApiGL, "geom",
     "#version 430\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "out gl_PerVertex { vec4 gl_Position; };\n"
     "void main() { gl_Position = gl_in[0].gl_Position; gl_ClipDistance[0] = 1.0; EmitVertex(); "
     "}\n",
     "undefined identifier: 'gl_ClipDistance'", Judge::Glslang},
    {"PerVertexOmittedPositionTessEvalGlsl430", kTessEval, kApiGL, "tese",
     "#version 430\nlayout(triangles) in;\nout gl_PerVertex { float gl_ClipDistance[2]; };\n"
     "void main() { gl_ClipDistance[1] = gl_in[0].gl_Position.x; gl_Position = vec4(0.0); }\n",
     "undefined identifier: 'gl_Position'", Judge::Glslang},
    {"PerVertexInputOmittedPointSizeGeometryGlsl430", kGeometry, kApiGL, "geom",
     "#version 430\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "in gl_PerVertex { vec4 gl_Position; } gl_in[];\n"
     "void main() { gl_Position = gl_in[0].gl_Position + vec4(gl_in[0].gl_PointSize); "
     "EmitVertex(); }\n",
     "unknown field: 'gl_PointSize'", Judge::Glslang},
    {"PerVertexInputOmittedPointSizeGeometryEs320", kGeometry, kApiES3, "geom",
     "#version 320 es\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "in gl_PerVertex { highp vec4 gl_Position; } gl_in[];\n"
     "void main() { gl_Position = gl_in[0].gl_Position * gl_in[1].gl_PointSize; EmitVertex(); "
     "}\n",
     "unknown field: 'gl_PointSize'", Judge::Glslang},
    {"PerVertexOutputOmittedPointSizeTessControlGlsl430", kTessControl, kApiGL, "tesc",
     "#version 430\nlayout(vertices = 3) out;\nout gl_PerVertex { vec4 gl_Position; } gl_out[];\n"
     "void main() { gl_out[gl_InvocationID].gl_PointSize = 1.0; gl_TessLevelOuter[0] = 1.0; }\n",
     "unknown field: 'gl_PointSize'", Judge::Glslang},
    {"PerVertexInputListedMembersTessControlGlsl430", kTessControl, kApiGL, "tesc",
     "#version 430\nlayout(vertices = 3) out;\n"
     "in gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[]; } gl_in[];\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position\n"
     "  + vec4(gl_in[1].gl_ClipDistance[3]); gl_TessLevelOuter[0] = 1.0; }\n",
     nullptr, Judge::Glslang},
    // gl_out keeps its instance name in a redeclaration (glslang takes the
    // block for a nameless one and refuses its member instead).
    {"PerVertexOutputWithoutInstanceTessControlGlsl430", kTessControl, kApiGL, "tesc",
     "#version 430\nlayout(vertices = 3) out;\nout gl_PerVertex { vec4 gl_Position; };\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = vec4(1.0); gl_TessLevelOuter[0] = 1.0; "
     "}\n",
     "It is a compile-time error to not include the built-in instance name in the redeclaration.",
     Judge::Glslang},
    // A member of a block is used before the block's redeclaration.
    {"PerVertexAfterUseOfOmittedMemberGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid f() { gl_PointSize = 1.0; }\n"
     "out gl_PerVertex { vec4 gl_Position; };\nvoid main() { f(); gl_Position = vec4(0.0); }\n",
     "the redeclaration of \"gl_PerVertex\" must come before any use of its member 'gl_PointSize'",
     Judge::Glslang},
    // glslang checks the rule for the output block only.
    {"PerVertexInputAfterUseTessControlGlsl430", kTessControl, kApiGL, "tesc",
     "#version 430\nlayout(vertices = 3) out;\n"
     "void f() { gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position; }\n"
     "in gl_PerVertex { vec4 gl_Position; } gl_in[];\n"
     "void main() { f(); gl_TessLevelOuter[0] = 1.0; }\n",
     "the redeclaration of \"gl_PerVertex\" must come before any use of its member 'gl_Position'",
     Judge::KhronosText},

    // gl_ClipDistance of the later stages: a member of gl_in[] (and of
    // gl_out[] in tessellation control shaders) and an output of geometry and
    // tessellation evaluation shaders, implicitly sized like that of the
    // vertex shader; desktop GLSL only.
    {"ClipDistanceGeometryGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(gl_in[1].gl_ClipDistance[3]);\n"
     "  gl_ClipDistance[2] = gl_in[0].gl_ClipDistance[1]; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceTessControlGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_ClipDistance[1] =\n"
     "  gl_in[gl_InvocationID].gl_ClipDistance[2]; gl_TessLevelOuter[0] = 1.0; }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceTessEvalGlsl400", kTessEval, kApiGL, "tese",
     "#version 400\nlayout(triangles) in;\n"
     "void main() { gl_ClipDistance[0] = gl_in[1].gl_ClipDistance[2]; gl_Position = vec4(0.0); "
     "}\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceInputVariableIndexGeometryGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "uniform int n;\nvoid main() { gl_Position = vec4(gl_in[1].gl_ClipDistance[n]); "
     "EmitVertex(); }\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"ClipDistanceOutputVariableIndexTessControlGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nuniform int n;\n"
     "void main() { gl_out[gl_InvocationID].gl_ClipDistance[n] = 1.0; gl_TessLevelOuter[0] = 1.0; "
     "}\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"ClipDistanceOutputVariableIndexGeometryGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "uniform int n;\nvoid main() { gl_Position = vec4(0.0); gl_ClipDistance[n] = 1.0; "
     "EmitVertex(); }\n",
     "'gl_ClipDistance' must be redeclared with a size", Judge::Glslang},
    {"ClipDistanceSizedOutputGeometryGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "out float gl_ClipDistance[4];\nuniform int n;\n"
     "void main() { gl_Position = vec4(0.0); gl_ClipDistance[n] = 1.0; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceSizedOutputBeyondGeometryGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "out float gl_ClipDistance[3];\n"
     "void main() { gl_Position = vec4(0.0); gl_ClipDistance[3] = 1.0; EmitVertex(); }\n",
     "the index exceeds the array type size", Judge::Glslang},
    {"ClipDistanceSizedOutputTessEvalGlsl400", kTessEval, kApiGL, "tese",
     "#version 400\nlayout(triangles) in;\nout float gl_ClipDistance[3];\nuniform int n;\n"
     "void main() { gl_ClipDistance[n] = gl_in[1].gl_ClipDistance[2]; gl_Position = vec4(0.0); "
     "}\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceSizedByBlocksGeometryGlsl430", kGeometry, kApiGL, "geom",
     "#version 430\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "in gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[3]; } gl_in[];\n"
     "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[3]; };\nuniform int n;\n"
     "void main() { gl_Position = gl_in[0].gl_Position;\n"
     "  gl_ClipDistance[n] = gl_in[1].gl_ClipDistance[n]; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceSizedInputBeyondTessControlGlsl430", kTessControl, kApiGL, "tesc",
     "#version 430\nlayout(vertices = 3) out;\n"
     "in gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[2]; } gl_in[];\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = vec4(gl_in[1].gl_ClipDistance[3]);\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     "the index exceeds the array type size", Judge::Glslang},
    {"ClipDistanceSizedOutputBlockTessControlGlsl430", kTessControl, kApiGL, "tesc",
     "#version 430\nlayout(vertices = 3) out;\n"
     "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[4]; } gl_out[];\nuniform int n;\n"
     "void main() { gl_out[gl_InvocationID].gl_ClipDistance[n] = 1.0; gl_TessLevelOuter[0] = 1.0; "
     "}\n",
     nullptr, Judge::Glslang},
    {"ClipDistanceGeometryEs320", kGeometry, kApiES3, "geom",
     "#version 320 es\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(gl_in[0].gl_ClipDistance[0]); EmitVertex(); }\n",
     "unknown field: 'gl_ClipDistance'", Judge::Glslang},
    {"ClipDistanceOutputGeometryEs320", kGeometry, kApiES3, "geom",
     "#version 320 es\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(0.0); gl_ClipDistance[0] = 1.0; EmitVertex(); }\n",
     "undefined identifier: 'gl_ClipDistance'", Judge::Glslang},

    {"PerVertexRedeclarationGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nout gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[4]; };\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "redeclaring the built-in block \"gl_PerVertex\" needs GLSL 4.10 or later", Judge::Glslang},
    // A struct field is no redeclaration of the built-in variable of its
    // name: names starting with gl_ are reserved there too (glslang does
    // not check field names).
    {"StructFieldClipDistanceGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nstruct S { float gl_ClipDistance[2]; };\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_ClipDistance' starting with 'gl_' is reserved", Judge::KhronosText},
    {"StructFieldTexCoordGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nstruct S { vec4 gl_TexCoord[2]; };\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_TexCoord' starting with 'gl_' is reserved", Judge::KhronosText},

    // invariant redeclares a variable before any use of it.
    {"InvariantAfterUseGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvarying vec4 v;\nvoid f() { v = vec4(1.0); }\ninvariant v;\n"
     "void main() { f(); gl_Position = v; }\n",
     "'invariant 'v' declaration' : must come before any use of the variable", Judge::Glslang},
    {"InvariantBuiltInAfterUseGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid f() { gl_Position = vec4(1.0); }\ninvariant gl_Position;\n"
     "void main() { f(); }\n",
     "'invariant 'gl_Position' declaration' : must come before any use", Judge::Glslang},
    {"InvariantAfterInitializerGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout vec4 v;\nvec4 g = v;\ninvariant v;\n"
     "void main() { v = vec4(1.0); gl_Position = v + g; }\n",
     "'invariant 'v' declaration' : must come before any use", Judge::Glslang},
    {"InvariantAfterUseEs100", kVertex, kApiES2, "vert",
     "varying vec4 v;\nvoid f() { v = vec4(1.0); }\ninvariant v;\n"
     "void main() { f(); gl_Position = v; }\n",
     "'invariant 'v' declaration' : must come before any use", Judge::Glslang},
    {"InvariantAfterUseEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nout vec4 v;\nvoid f() { v = vec4(1.0); }\ninvariant v;\n"
     "void main() { f(); gl_Position = v; }\n",
     "'invariant 'v' declaration' : must come before any use", Judge::Glslang},
    {"InvariantBeforeUseGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvarying vec4 v;\ninvariant v;\n"
     "void main() { v = vec4(1.0); gl_Position = v; }\n",
     nullptr, Judge::Glslang},
    {"InvariantAfterPrototypeGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvarying vec4 v;\nvoid f();\ninvariant v;\nvoid f() { v = vec4(1.0); }\n"
     "void main() { f(); gl_Position = v; }\n",
     nullptr, Judge::Glslang},
    {"InvariantBeforeUseEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nout vec4 v;\ninvariant v;\nvoid main() { v = vec4(1.0); gl_Position = v; "
     "}\n",
     nullptr, Judge::Glslang},

    // Redeclaring compatibility built-ins: gl_TexCoord with a size of at
    // most gl_MaxTextureCoords (or without one), the colours with another
    // interpolation qualifier; not in the core profile, where they are gone.
    // gl_TexCoord indexed by a non-constant expression needs a size.
    {"TexCoordSizedGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying vec4 gl_TexCoord[2];\n"
     "void main() { gl_TexCoord[1] = vec4(1.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"TexCoordUnsizedGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying vec4 gl_TexCoord[];\n"
     "void main() { gl_TexCoord[5] = vec4(1.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"TexCoordSizedAfterUseGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { gl_TexCoord[1] = vec4(1.0); gl_Position = vec4(0.0); }\n"
     "varying vec4 gl_TexCoord[4];\n",
     nullptr, Judge::Glslang},
    {"TexCoordSizedOutGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout vec4 gl_TexCoord[2];\n"
     "void main() { gl_TexCoord[1] = vec4(1.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"TexCoordSizedGlsl140", kVertex, kApiGL, "vert",
     "#version 140\nout vec4 gl_TexCoord[2];\n"
     "void main() { gl_TexCoord[0] = vec4(0.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"TexCoordSizedGlsl150Compatibility", kVertex, kApiGL, "vert",
     "#version 150 compatibility\nout vec4 gl_TexCoord[2];\n"
     "void main() { gl_TexCoord[0] = vec4(0.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"TexCoordSizedGlsl150Core", kVertex, kApiGL, "vert",
     "#version 150\nout vec4 gl_TexCoord[2];\nvoid main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_TexCoord' starting with 'gl_' is reserved", Judge::Glslang},
    {"TexCoordSizedFragmentVariableIndexGlsl120", kFragment, kApiGL, "frag",
     "#version 120\nvarying vec4 gl_TexCoord[3];\nuniform int n;\n"
     "void main() { gl_FragColor = gl_TexCoord[n]; }\n",
     nullptr, Judge::Glslang},
    {"TexCoordSizedInGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nin vec4 gl_TexCoord[2];\nvoid main() { gl_FragColor = gl_TexCoord[1]; }\n",
     nullptr, Judge::Glslang},
    // As for gl_ClipDistance, a size below a constant index already used is
    // refused by the compiler and taken by glslang.
    {"TexCoordSizedBelowUseGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid f() { gl_TexCoord[3] = vec4(1.0); }\nvarying vec4 gl_TexCoord[2];\n"
     "void main() { f(); gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_TexCoord' starting with 'gl_' is reserved", Judge::Compiler},
    {"TexCoordVariableIndexGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform int n;\nvoid main() { gl_TexCoord[n] = vec4(1.0); gl_Position = "
     "vec4(0.0); "
     "}\n",
     "'gl_TexCoord' must be redeclared with a size before it is indexed with a non-constant "
     "expression",
     Judge::Glslang},
    {"TexCoordVariableIndexFragmentGlsl120", kFragment, kApiGL, "frag",
     "#version 120\nuniform int n;\nvoid main() { gl_FragColor = gl_TexCoord[n]; }\n",
     "'gl_TexCoord' must be redeclared with a size", Judge::Glslang},
    {"TexCoordIndexBeyondSizeGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying vec4 gl_TexCoord[2];\n"
     "void main() { gl_TexCoord[2] = vec4(1.0); gl_Position = vec4(0.0); }\n",
     "the index exceeds the array type size", Judge::Glslang},
    // gl_TexCoord has at most gl_MaxTextureCoords elements, a limit glslang
    // does not check on the implicitly sized built-in.
    {"TexCoordIndexAboveMaxGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { gl_TexCoord[40] = vec4(1.0); gl_Position = vec4(0.0); }\n",
     "the index exceeds the array type size", Judge::KhronosText},
    {"TexCoordAboveMaxGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying vec4 gl_TexCoord[100];\n"
     "void main() { gl_TexCoord[1] = vec4(1.0); gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_TexCoord' starting with 'gl_' is reserved", Judge::Glslang},
    {"TexCoordOtherTypeGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying vec3 gl_TexCoord[2];\nvoid main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_TexCoord' starting with 'gl_' is reserved", Judge::Glslang},
    {"TexCoordSizedTwiceGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying vec4 gl_TexCoord[2];\nvarying vec4 gl_TexCoord[2];\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_TexCoord' starting with 'gl_' is reserved", Judge::Glslang},
    // GLSL 1.10 and 1.20 let a shader redeclare gl_TexCoord only; the
    // compiler takes a redeclaration of the colour varyings that changes
    // nothing in every desktop version.
    {"FrontColorVaryingGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying vec4 gl_FrontColor;\n"
     "void main() { gl_FrontColor = vec4(1.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Compiler},
    {"FrontColorFlatGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nflat out vec4 gl_FrontColor;\n"
     "void main() { gl_FrontColor = vec4(1.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"FrontColorFlatGlsl150Compatibility", kVertex, kApiGL, "vert",
     "#version 150 compatibility\nflat out vec4 gl_FrontColor;\n"
     "void main() { gl_FrontColor = vec4(1.0); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    {"ColorFlatFragmentGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nflat in vec4 gl_Color;\nvoid main() { gl_FragColor = gl_Color; }\n", nullptr,
     Judge::Glslang},
    {"FrontColorOtherTypeGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nflat out vec3 gl_FrontColor;\nvoid main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_FrontColor' starting with 'gl_' is reserved", Judge::Glslang},
    {"FrontColorFlatGlsl150Core", kVertex, kApiGL, "vert",
     "#version 150\nflat out vec4 gl_FrontColor;\nvoid main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_FrontColor' starting with 'gl_' is reserved", Judge::Glslang},

    // The compatibility built-ins: GLSL 1.30 has them; 1.40 has them where
    // the driver lists GL_ARB_compatibility (the library's default list
    // does); 1.50 core has none.
    {"CompatStateGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_Position = gl_ModelViewMatrix * gl_Vertex; }\n", nullptr,
     Judge::Glslang},
    {"CompatAttributeGlsl140", kVertex, kApiGL, "vert",
     "#version 140\nvoid main() { gl_FrontColor = gl_Color; gl_Position = gl_Vertex; }\n", nullptr,
     Judge::Glslang},
    {"CompatFogGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nout vec4 c;\nvoid main() { c = vec4(gl_Fog.density); }\n",
     "undefined identifier: 'gl_Fog'", Judge::Glslang},

    // ESSL fragment shaders have no default float precision. ESSL 3.00 and
    // later refuse a float variable, parameter or return type without one.
    {"NoFloatPrecisionVariableEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nout highp vec4 c;\nvoid main() { float x = 1.0; c = vec4(x); }\n",
     "missing precision for floating point type for variable: 'x'", Judge::Glslang},
    {"NoFloatPrecisionParameterEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nout highp vec4 c;\nhighp float f(float a) { return a; }\n"
     "void main() { c = vec4(f(1.0)); }\n",
     "missing precision for floating point type for variable: 'a'", Judge::Glslang},
    {"NoFloatPrecisionReturnEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nout highp vec4 c;\nfloat f(highp float a) { return a; }\n"
     "void main() { c = vec4(f(1.0)); }\n",
     "missing precision for floating point return type of function: 'f'", Judge::Glslang},
    {"DefaultFloatPrecisionEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nout vec4 c;\nfloat f(float a) { return a; }\n"
     "void main() { float x = 1.0; c = vec4(f(x)); }\n",
     nullptr, Judge::Glslang},
    // ESSL 1.00: the compiler warns and takes highp where the ESSL 1.00 text
    // refuses, so that older content without a default precision still runs.
    {"NoFloatPrecisionEs100", kFragment, kApiES2, "frag",
     "uniform float u;\nfloat f(float a) { return a; }\n"
     "void main() { float x = u; gl_FragColor = vec4(f(x)); }\n",
     nullptr, Judge::Compiler},
    {"DefaultFloatPrecisionEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nuniform float u;\nvoid main() { gl_FragColor = vec4(u); }\n",
     nullptr, Judge::Glslang},
    // Booleans and structs take no precision. The compiler refuses it on
    // desktop GLSL only (where glslang ignores it) and lets ESSL shaders
    // through (where glslang refuses it).
    {"BoolPrecisionGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { lowp bool b = true; gl_Position = vec4(float(b)); }\n",
     "Precision qualifiers cannot be applied to boolean variables", Judge::Compiler},
    {"BoolPrecisionEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nvoid main() { lowp bool b = true; gl_FragColor = vec4(float(b)); "
     "}\n",
     nullptr, Judge::Compiler},
    {"PrecisionStatementOnVectorEs100", kFragment, kApiES2, "frag",
     "precision mediump vec4;\nvoid main() { gl_FragColor = vec4(1.0); }\n",
     "syntax error at 'vec4'", Judge::Glslang},

    // Only globals without storage qualifier, const ones and (GLSL 1.20 on)
    // uniforms take initialisers: an output never does, in any version.
    {"OutputInitializerEs100", kVertex, kApiES2, "vert",
     "varying mediump float v = 1.0;\nvoid main() { gl_Position = vec4(v); }\n",
     "(1:0) : error : an output variable can not have an initializer", Judge::Glslang},
    {"OutputInitializerGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvarying float v = 1.0;\nvoid main() { gl_Position = vec4(v); }\n",
     "an output variable can not have an initializer", Judge::Glslang},
    {"OutputInitializerGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float v = 1.0;\nvoid main() { gl_Position = vec4(v); }\n",
     "an output variable can not have an initializer", Judge::Glslang},
    {"OutputSecondDeclaratorInitializerGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nout float u, v = 1.0;\nvoid main() { u = 0.0; gl_Position = vec4(v); }\n",
     "an output variable can not have an initializer", Judge::Glslang},
    {"FragmentOutputInitializerEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nout vec4 c = vec4(1.0);\nvoid main() {}\n",
     "an output variable can not have an initializer", Judge::Glslang},
    {"UniformInitializerGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform float u = 1.0;\nvoid main() { gl_Position = vec4(u); }\n", nullptr,
     Judge::Glslang},
    {"LocalInitializerGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float v;\nvoid main() { float w = 2.0; v = w; gl_Position = vec4(v); }\n",
     nullptr, Judge::Glslang},

    // Arrays in expressions. The compiler keeps == and ?: to non-array
    // operands on desktop GLSL (GLSL 1.20 allows both on arrays).
    {"ArrayEqualityEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() { float a[2] = float[2](1.0, 2.0); float b[2] = a;\n"
     "gl_Position = vec4(float(a == b)); }\n",
     nullptr, Judge::Glslang},
    {"ArrayEqualityGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { float a[2]; float b[2]; a[0] = 1.0; a[1] = 2.0; b[0] = 1.0;\n"
     "b[1] = 2.0; gl_Position = vec4(float(a == b)); }\n",
     "require any typed expression except arrays", Judge::Glslang},
    {"ArrayEqualityGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { float a[2]; float b[2]; a[0] = 1.0; a[1] = 2.0; b = a;\n"
     "gl_Position = vec4(float(a == b)); }\n",
     "Binary operator does not work on arrays.", Judge::Compiler},
    {"ArraySelectionGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform bool c;\nvoid main() { float a[2]; float b[2]; a[0] = 1.0; a[1] = "
     "2.0;\n"
     "b = a; float d[2] = c ? a : b; gl_Position = vec4(d[1]); }\n",
     "require a non-array expression", Judge::Compiler},

    // Arrays of arrays: the compiler takes them from ESSL 3.10 on and
    // refuses them in desktop GLSL, 4.30 included (where they are core).
    {"ArraysOfArraysEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() { float a[2][3]; a[1][2] = 1.0; gl_Position = vec4(a[1][2]); "
     "}\n",
     "This GLSL version can't support arrays of arrays.", Judge::Glslang},
    {"ArraysOfArraysEs310", kVertex, kApiES31, "vert",
     "#version 310 es\nvoid main() { float a[2][3]; a[1][2] = 1.0; gl_Position = vec4(a[1][2]); "
     "}\n",
     nullptr, Judge::Glslang},
    {"ArraysOfArraysGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid main() { float a[2][3]; a[1][2] = 1.0; gl_Position = vec4(a[1][2]); }\n",
     "This GLSL version can't support arrays of arrays.", Judge::Compiler},
    // An array type with an array declarator is an array of arrays as well,
    // in parameters, struct fields and block members as in variables. The
    // parameter and the field keep the type written, so their uses add no
    // error (a block after an error is not declared at all).
    {"ArrayTypeArrayParameterGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat f(float[2] x[3]) { return x[2][1]; }\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang, nullptr, true},
    {"ArrayTypeArrayParameterGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nfloat f(vec4[2] x[2]) { return x[1][0].y; }\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang, nullptr, true},
    {"ArrayTypeArrayParameterGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nfloat f(float[2] x[3]) { return x[2][1]; }\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Compiler, nullptr, true},
    {"ArrayTypeArrayParameterEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nfloat f(float[2] x[3]) { return x[2][1]; }\n"
     "void main() { gl_Position = vec4(0.0); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang, nullptr, true},
    {"ArrayTypeArrayParameterEs310", kVertex, kApiES31, "vert",
     "#version 310 es\nfloat f(float[2] x[3]) { return x[2][1]; }\n"
     "void main() { float[2] a[3]; a[2][1] = 1.0; gl_Position = vec4(f(a)); }\n",
     nullptr, Judge::Glslang},
    {"ArrayTypeArrayFieldGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nstruct S { float[2] x[3]; };\n"
     "void main() { S s; s.x[2][1] = 1.0; gl_Position = vec4(s.x[2][1]); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang, nullptr, true},
    {"ArrayTypeArrayFieldGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nstruct S { float f; vec4[2] x[2]; };\n"
     "void main() { S s; s.x[1][0] = vec4(1.0); gl_Position = s.x[1][0]; }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang, nullptr, true},
    {"ArrayTypeArrayFieldEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nstruct S { float[2] x[3]; };\n"
     "void main() { S s; s.x[2][1] = 1.0; gl_Position = vec4(s.x[2][1]); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang, nullptr, true},
    {"ArrayTypeArrayFieldEs310", kVertex, kApiES31, "vert",
     "#version 310 es\nstruct S { float[2] x[3]; };\n"
     "void main() { S s; s.x[2][1] = 1.0; gl_Position = vec4(s.x[2][1]); }\n",
     nullptr, Judge::Glslang},
    {"ArrayTypeArrayBlockMemberGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nuniform B { float[2] x[3]; };\nvoid main() { gl_Position = vec4(x[2][1]); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang},
    {"ArrayTypeArrayBlockMemberEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nuniform B { float[2] x[3]; };\n"
     "void main() { gl_Position = vec4(x[2][1]); }\n",
     "(2:0) : error : cannot declare array of array: 'x'", Judge::Glslang},
    {"ArrayTypeArrayBlockMemberEs310", kVertex, kApiES31, "vert",
     "#version 310 es\nuniform B { float[2] x[3]; };\n"
     "void main() { gl_Position = vec4(x[2][1]); }\n",
     nullptr, Judge::Glslang},
    {"ArrayTypeArrayReturnGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nfloat[2][3] f();\nvoid main() { gl_Position = vec4(0.0); }\n",
     "This GLSL version can't support arrays of arrays.", Judge::Glslang},

    // #pragma STDGL invariant(all) is an error in a fragment shader from
    // GLSL 1.20 and ESSL 3.00 on ("It is an error to use this pragma in a
    // fragment shader"); ESSL 1.00 and GLSL 1.10 have no such rule. glslang
    // takes the pragma in every stage.
    {"InvariantAllFragmentGlsl120", kFragment, kApiGL, "frag",
     "#version 120\n#pragma STDGL invariant(all)\nvoid main() { gl_FragColor = vec4(1.0); }\n",
     "(2:0) : error : #pragma STDGL invariant(all) cannot be used in a fragment shader",
     Judge::KhronosText, nullptr, true},
    {"InvariantAllFragmentGlsl330", kFragment, kApiGL, "frag",
     "#version 330\n#pragma STDGL invariant(all)\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
     "#pragma STDGL invariant(all) cannot be used in a fragment shader", Judge::KhronosText,
     nullptr, true},
    {"InvariantAllFragmentEs300", kFragment, kApiES3, "frag",
     "#version 300 es\n#pragma STDGL invariant(all)\nprecision mediump float;\nout vec4 o;\n"
     "void main() { o = vec4(1.0); }\n",
     "#pragma STDGL invariant(all) cannot be used in a fragment shader", Judge::KhronosText,
     nullptr, true},
    {"InvariantAllFragmentEs100", kFragment, kApiES2, "frag",
     "#pragma STDGL invariant(all)\nprecision mediump float;\n"
     "void main() { gl_FragColor = vec4(1.0); }\n",
     nullptr, Judge::Glslang},
    {"InvariantAllFragmentGlsl110", kFragment, kApiGL, "frag",
     "#version 110\n#pragma STDGL invariant(all)\nvoid main() { gl_FragColor = vec4(1.0); }\n",
     nullptr, Judge::Glslang},
    {"InvariantAllVertexEs300", kVertex, kApiES3, "vert",
     "#version 300 es\n#pragma STDGL invariant(all)\nout vec4 v;\n"
     "void main() { v = vec4(1.0); gl_Position = v; }\n",
     nullptr, Judge::Glslang},

    // Implicit conversions: desktop GLSL from 1.20 on (int to uint from
    // 4.00), none in ESSL.
    {"ImplicitIntToFloatGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nvoid main() { float f = 1; gl_Position = vec4(f); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ImplicitIntToFloatGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { float f = 1; vec3 v = vec3(1.0) * 2; gl_Position = vec4(v, f); "
     "}\n",
     nullptr, Judge::Glslang},
    {"ImplicitIntToFloatEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() { float f = 1; gl_Position = vec4(f); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ImplicitIntToUintGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nvoid main() { int i = 2; uint u = i; gl_Position = vec4(float(u)); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ImplicitConversionsGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nfloat g(float x) { return x; }\n"
     "void main() { int i = 2; uint u = i; float f = u; double d = f;\n"
     "gl_Position = vec4(g(i) + float(d)); }\n",
     nullptr, Judge::Glslang},
    // The conversions reach the operands of ?: and returned values.
    {"ImplicitConversionSelectionGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform bool b;\n"
     "void main() { float f = b ? 1 : 2.0; vec2 v = b ? vec2(1.0) : ivec2(2);\n"
     "  gl_Position = vec4(v, f, 1.0); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitConversionSelectionGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nuniform bool b;\nvoid main() { float f = b ? 1 : 2.0; gl_Position = vec4(f); "
     "}\n",
     "require a matching typed expression", Judge::Glslang},
    {"ImplicitIntToUintSelectionGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nuniform bool b;\n"
     "void main() { uint u = b ? 1u : 2; gl_Position = vec4(float(u)); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitConversionSelectionEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nuniform bool b;\n"
     "void main() { float f = b ? 1 : 2.0; gl_Position = vec4(f); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ImplicitConversionSelectionNoneGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform bool b;\n"
     "void main() { vec2 v = vec2(1.0); gl_Position = vec4(b ? v : vec3(1.0), 1.0); }\n",
     "require a matching typed expression", Judge::Glslang},
    {"ImplicitConversionReturnGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat f() { return 1; }\nvec2 g() { return ivec2(2); }\n"
     "void main() { gl_Position = vec4(g(), f(), 1.0); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitConversionReturnGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nfloat f() { return 1; }\nvoid main() { gl_Position = vec4(f()); }\n",
     "require the same typed return expression", Judge::Glslang},
    {"ImplicitConversionReturnNarrowingGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nint f() { return 1.0; }\nvoid main() { gl_Position = vec4(float(f())); }\n",
     "require the same typed return expression", Judge::Glslang},
    {"ImplicitConversionReturnEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nfloat f() { return 1; }\nvoid main() { gl_Position = vec4(f()); }\n",
     "require the same typed return expression", Judge::Glslang},
    // An out argument is written back: the parameter's type must convert
    // implicitly to the argument's (an inout one would need both ways).
    {"InoutArgumentConversionGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid f(inout float x) { x += 1.0; }\n"
     "void main() { int i = 0; f(i); gl_Position = vec4(1.0); }\n",
     "function: 'f' does not have a corresponding declaration", Judge::Glslang},
    {"OutArgumentConversionGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid f(out float x) { x = 1.0; }\n"
     "void main() { int i; f(i); gl_Position = vec4(float(i)); }\n",
     "function: 'f' does not have a corresponding declaration", Judge::Glslang},
    {"OutArgumentIntToFloatGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid f(out int k) { k = 3; }\n"
     "void main() { float a; f(a); gl_Position = vec4(a); }\n",
     nullptr, Judge::Glslang},
    {"OutArgumentIvecToVecSwizzleGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid f(out ivec2 k) { k = ivec2(1, 2); }\n"
     "void main() { vec4 v = vec4(0.0); f(v.zx); gl_Position = v; }\n",
     nullptr, Judge::Glslang},
    {"OutArgumentIntToUintGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid f(out int k) { k = 3; }\n"
     "void main() { uint u; f(u); gl_Position = vec4(float(u)); }\n",
     nullptr, Judge::Glslang},
    {"OutArgumentIntToUintGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nvoid f(out int k) { k = 3; }\n"
     "void main() { uint u; f(u); gl_Position = vec4(float(u)); }\n",
     "function: 'f' does not have a corresponding declaration", Judge::Glslang},
    {"OutArgumentIntToFloatEssl300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid f(out int k) { k = 3; }\n"
     "void main() { float a; f(a); gl_Position = vec4(a); }\n",
     "function: 'f' does not have a corresponding declaration", Judge::Glslang},
    {"OutArgumentShapeMismatchGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid f(out ivec2 k) { k = ivec2(1, 2); }\n"
     "void main() { vec3 v; f(v); gl_Position = vec4(v, 1.0); }\n",
     "function: 'f' does not have a corresponding declaration", Judge::Glslang},
    {"InArgumentConversionGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat f(in float x) { return x; }\n"
     "void main() { int i = 2; gl_Position = vec4(f(i)); }\n",
     nullptr, Judge::Glslang},

    // Names with two consecutive underscores are reserved; the compiler
    // refuses them in every desktop version and from ESSL 3.00 on, where
    // the Khronos GLSL and ESSL texts reserve them without an error.
    {"DoubleUnderscoreEs100", kVertex, kApiES2, "vert",
     "float a__b;\nvoid main() { gl_Position = vec4(a__b); }\n", "reserved keyword : 'a__b'",
     Judge::Glslang},
    {"DoubleUnderscoreGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nfloat a__b = 1.0;\nvoid main() { gl_Position = vec4(a__b); }\n",
     "reserved keyword : 'a__b'", Judge::Compiler},
    {"DoubleUnderscoreMacroGlsl130", kVertex, kApiGL, "vert",
     "#version 130\n#define A__B 1.0\nvoid main() { gl_Position = vec4(A__B); }\n", nullptr,
     Judge::Glslang},

    // invariant qualifies outputs (and ESSL 1.00 fragment inputs); the
    // compiler keeps that rule for the inputs of desktop GLSL 1.20 and 1.30
    // too, which the GLSL 1.20 and 1.30 texts allow there.
    {"InvariantLocalGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { invariant vec4 x = vec4(1.0); gl_Position = x; }\n",
     "Only variables output from a shader and es20 fragment shader input can be candidates for "
     "invariance",
     Judge::Glslang},
    {"InvariantInputGlsl130", kFragment, kApiGL, "frag",
     "#version 130\ninvariant in vec4 v;\nvoid main() { gl_FragColor = v; }\n",
     "Only variables output from a shader and es20 fragment shader input can be candidates for "
     "invariance",
     Judge::Compiler},
    {"InvariantInputEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\ninvariant in vec4 v;\nout vec4 c;\n"
     "void main() { c = v; }\n",
     "Only variables output from a shader and es20 fragment shader input can be candidates for "
     "invariance",
     Judge::Glslang},

    // Layout identifiers: the compiler matches them as written; glslang
    // (and the desktop GLSL text) ignore their case.
    {"LayoutIdentifierCaseGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nlayout(LOCATION = 1) in vec4 p;\nvoid main() { gl_Position = p; }\n",
     "unrecognizable layout id 'LOCATION'", Judge::Compiler},

    // A shader without main: desktop GLSL leaves it to the linker; the
    // compiler refuses an ESSL one at compile time.
    {"NoMainGlsl110", kVertex, kApiGL, "vert", "#version 110\nfloat f() { return 1.0; }\n", nullptr,
     Judge::Glslang},
    {"NoMainEs300", kVertex, kApiES3, "vert", "#version 300 es\nfloat f() { return 1.0; }\n",
     "'main' function undefined", Judge::Compiler},

    // #extension after the first declaration: the compiler refuses it in
    // every version, where glslang warns.
    {"ExtensionAfterCodeGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nfloat x;\n#extension GL_ARB_gpu_shader5 : enable\n"
     "void main() { gl_Position = vec4(x); }\n",
     "Extension directives must occur before any non-preprrocessor tokens.", Judge::Compiler},

    // A file without declarations: the grammar needs at least one external
    // declaration, so the compiler refuses it; glslang accepts it.
    {"CommentsOnlyGlsl110", kVertex, kApiGL, "vert", "// nothing here\n/* at all */\n",
     "syntax error", Judge::Compiler},

    // GLSL 1.10 and 1.20 let a shader define its own function with a
    // built-in's name and parameters, hiding the built-in; the compiler
    // refuses that redefinition in every version and takes overloads.
    {"BuiltInFunctionRedefinedGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nfloat sin(float x) { return x; }\nvoid main() { gl_Position = vec4(sin(1.0)); "
     "}\n",
     "Redefining function: : 'sin' is disallowed.", Judge::Compiler},
    {"BuiltInFunctionOverloadedGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nfloat sin(int x) { return float(x); }\n"
     "void main() { gl_Position = vec4(sin(1)); }\n",
     nullptr, Judge::Glslang},

    // Built-in constants come with the version that brings them; the
    // compatibility limits are desktop GLSL's alone.
    {"MaxClipDistancesGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { gl_Position = vec4(float(gl_MaxClipDistances)); }\n",
     "built-in constant 'gl_MaxClipDistances' needs GLSL 1.30 or later", Judge::Glslang},
    {"MaxClipDistancesGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid main() { gl_Position = vec4(float(gl_MaxClipDistances)); }\n", nullptr,
     Judge::Glslang},
    {"MaxVaryingComponentsGlsl120", kFragment, kApiGL, "frag",
     "#version 120\nvoid main() { gl_FragColor = vec4(float(gl_MaxVaryingComponents)); }\n",
     "built-in constant 'gl_MaxVaryingComponents' needs GLSL 1.30 or later", Judge::Glslang},
    {"MaxFragmentInputComponentsGlsl140", kVertex, kApiGL, "vert",
     "#version 140\nvoid main() { gl_Position = vec4(float(gl_MaxFragmentInputComponents)); }\n",
     "built-in constant 'gl_MaxFragmentInputComponents' needs GLSL 1.50 or later", Judge::Glslang},
    {"MaxVertexOutputComponentsGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nvoid main() { gl_Position = vec4(float(gl_MaxVertexOutputComponents)); }\n",
     nullptr, Judge::Glslang},
    {"MaxVaryingVectorsGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nvoid main() { gl_Position = vec4(float(gl_MaxVaryingVectors)); }\n",
     "built-in constant 'gl_MaxVaryingVectors' needs GLSL 4.10 or later", Judge::Glslang},
    {"MaxVaryingVectorsGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid main() { gl_Position = vec4(float(gl_MaxVaryingVectors)); }\n", nullptr,
     Judge::Glslang},
    {"MaxVaryingVectorsEs100", kVertex, kApiES2, "vert",
     "void main() { gl_Position = vec4(float(gl_MaxVaryingVectors)); }\n", nullptr, Judge::Glslang},
    {"MaxLightsEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() { gl_Position = vec4(float(gl_MaxLights)); }\n",
     "built-in constant 'gl_MaxLights' is not part of ESSL", Judge::Glslang},
    {"MaxTextureCoordsEs100", kFragment, kApiES2, "frag",
     "void main() { gl_FragColor = vec4(float(gl_MaxTextureCoords)); }\n",
     "built-in constant 'gl_MaxTextureCoords' is not part of ESSL", Judge::Glslang},
    // The compute, atomic-counter, image, tessellation, geometry and
    // sample-count limits come with their version (or the extension that
    // brings them earlier), not with the stage or level the compile has on.
    // glslang takes the image limits from 1.30 and the tessellation limits
    // from 1.50 without their extensions.
    {"MaxComputeWorkGroupCountGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid main() { gl_Position = vec4(float(gl_MaxComputeWorkGroupCount.x)); }\n",
     "built-in constant 'gl_MaxComputeWorkGroupCount' needs GLSL 4.30 or later", Judge::Glslang},
    {"MaxComputeWorkGroupSizeGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid main() { gl_Position = vec4(float(gl_MaxComputeWorkGroupSize.y)); }\n",
     nullptr, Judge::Glslang},
    {"MaxVertexAtomicCountersGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid main() { gl_Position = vec4(float(gl_MaxVertexAtomicCounters)); }\n",
     "built-in constant 'gl_MaxVertexAtomicCounters' needs GLSL 4.20 or later", Judge::Glslang},
    {"MaxAtomicCounterBindingsGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid main() { gl_Position = vec4(float(gl_MaxAtomicCounterBindings)); }\n",
     nullptr, Judge::Glslang},
    {"MaxImageUnitsGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid main() { gl_Position = vec4(float(gl_MaxImageUnits)); }\n",
     "built-in constant 'gl_MaxImageUnits' needs GLSL 4.20 or later", Judge::KhronosText},
    {"MaxCombinedShaderOutputResourcesGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid main() { gl_Position = vec4(float(gl_MaxCombinedShaderOutputResources)); "
     "}\n",
     "built-in constant 'gl_MaxCombinedShaderOutputResources' needs GLSL 4.30 or later",
     Judge::KhronosText},
    {"MaxTessGenLevelGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nvoid main() { gl_Position = vec4(float(gl_MaxTessGenLevel)); }\n",
     "built-in constant 'gl_MaxTessGenLevel' needs GLSL 4.00 or later", Judge::KhronosText},
    {"MaxPatchVerticesGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid main() { gl_Position = vec4(float(gl_MaxPatchVertices)); }\n", nullptr,
     Judge::Glslang},
    {"MaxGeometryOutputVerticesGlsl140", kVertex, kApiGL, "vert",
     "#version 140\nvoid main() { gl_Position = vec4(float(gl_MaxGeometryOutputVertices)); }\n",
     "built-in constant 'gl_MaxGeometryOutputVertices' needs GLSL 1.50 or later", Judge::Glslang},
    {"MaxGeometryVaryingComponentsGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nvoid main() { gl_Position = vec4(float(gl_MaxGeometryVaryingComponents)); }\n",
     nullptr, Judge::Glslang},
    {"MaxSamplesGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nvoid main() { gl_Position = vec4(float(gl_MaxSamples)); }\n",
     "built-in constant 'gl_MaxSamples' needs GLSL 4.50 or later", Judge::Glslang},
    {"MaxComputeWorkGroupCountEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() { gl_Position = vec4(float(gl_MaxComputeWorkGroupCount.x)); }\n",
     "gl_MaxComputeWorkGroupCount", Judge::Glslang},
    {"MaxComputeWorkGroupCountEs310", kVertex, kApiES31, "vert",
     "#version 310 es\nvoid main() { gl_Position = vec4(float(gl_MaxComputeWorkGroupCount.x)); }\n",
     nullptr, Judge::Glslang},
    {"MaxLightsArraySizeGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nuniform vec4 u[gl_MaxLights];\nvoid main() { gl_Position = u[0]; }\n", nullptr,
     Judge::Glslang},

    // gl_FragCoord may be declared again from GLSL 1.50 on (glslang takes it
    // in 1.40 too), as the same input vec4. Its origin_upper_left and
    // pixel_center_integer layouts are valid GLSL, but the shader object
    // cannot tell the rasteriser another convention: the compiler refuses
    // them by name instead of giving lower-left, half-integer coordinates.
    {"FragCoordRedeclaredGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nin vec4 gl_FragCoord;\nout vec4 o;\nvoid main() { o = gl_FragCoord; }\n",
     nullptr, Judge::Glslang},
    {"FragCoordRedeclaredGlsl140", kFragment, kApiGL, "frag",
     "#version 140\nin vec4 gl_FragCoord;\nout vec4 o;\nvoid main() { o = gl_FragCoord; }\n",
     "The identifier: 'gl_FragCoord' starting with 'gl_' is reserved", Judge::KhronosText},
    {"FragCoordRedeclaredTypeGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nin vec3 gl_FragCoord;\nout vec4 o;\nvoid main() { o = gl_FragCoord.xyzz; }\n",
     "The identifier: 'gl_FragCoord' starting with 'gl_' is reserved", Judge::Glslang},
    {"FragCoordRedeclaredEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nin highp vec4 gl_FragCoord;\nout vec4 o;\n"
     "void main() { o = gl_FragCoord; }\n",
     "The identifier: 'gl_FragCoord' starting with 'gl_' is reserved", Judge::Glslang},
    {"FragCoordOriginUpperLeftGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nlayout(origin_upper_left) in vec4 gl_FragCoord;\nout vec4 o;\n"
     "void main() { o = gl_FragCoord; }\n",
     "layout qualifier 'origin_upper_left' of gl_FragCoord is not supported", Judge::Compiler,
     nullptr, true},
    {"FragCoordPixelCenterIntegerGlsl330", kFragment, kApiGL, "frag",
     "#version 330\nlayout(pixel_center_integer) in vec4 gl_FragCoord;\n"
     "out vec4 o;\nvoid main() { o = gl_FragCoord; }\n",
     "layout qualifier 'pixel_center_integer' of gl_FragCoord is not supported", Judge::Compiler,
     nullptr, true},
    {"FragCoordOriginUpperLeftEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\n"
     "layout(origin_upper_left) in highp vec4 gl_FragCoord;\nout vec4 o;\n"
     "void main() { o = gl_FragCoord; }\n",
     "unrecognizable layout id 'origin_upper_left'", Judge::Glslang, nullptr, true},
    {"FragCoordPixelCenterIntegerGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nlayout(pixel_center_integer) in vec4 gl_FragCoord;\nout vec4 o;\n"
     "void main() { o = gl_FragCoord; }\n",
     "layout qualifier 'pixel_center_integer' of gl_FragCoord is not supported", Judge::Compiler},

    // Explicit locations of shader inputs and outputs: core from GLSL 3.30,
    // in 1.50 with GL_ARB_explicit_attrib_location, not before.
    {"LocationInputGlsl140", kVertex, kApiGL, "vert",
     "#version 140\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n",
     "unrecognizable layout id 'location'", Judge::Glslang},
    {"LocationInputGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n",
     "unrecognizable layout id 'location'", Judge::Glslang},
    {"LocationInputGlsl150Extension", kVertex, kApiGL, "vert",
     "#version 150\n#extension GL_ARB_explicit_attrib_location : enable\n"
     "layout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n",
     nullptr, Judge::Glslang},
    {"LocationOutputGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n",
     "unrecognizable layout id 'location'", Judge::Glslang},
    {"LocationOutputGlsl150Required", kFragment, kApiGL, "frag",
     "#version 150\n#extension GL_ARB_explicit_attrib_location : require\n"
     "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n",
     nullptr, Judge::Glslang},
    {"LocationInputGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n", nullptr,
     Judge::Glslang},
    // A desktop array declared without a size takes the size of the largest
    // constant subscript used; it cannot be indexed with a non-constant
    // expression or used as a whole before a redeclaration sizes it.
    {"ImplicitArrayConstantIndexGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\nvarying float v[];\nuniform float u[];\n"
     "void main() { a[3] = 1.0; a[1] = 2.0; v[2] = u[4];\n"
     "  gl_Position = vec4(a[3], a[1], v[2], 1.0); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitArrayVariableIndexGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform int n;\nfloat a[];\n"
     "void main() { a[n] = 1.0; gl_Position = vec4(a[0]); }\n",
     "'a' must be redeclared with a size before it is indexed with a non-constant expression",
     Judge::Glslang},
    {"ImplicitUniformArrayVariableIndexGlsl110", kFragment, kApiGL, "frag",
     "#version 110\nuniform int n;\nuniform float u[];\n"
     "void main() { gl_FragColor = vec4(u[n] + u[2]); }\n",
     "'u' must be redeclared with a size before it is indexed with a non-constant expression",
     Judge::Glslang},
    {"ImplicitArrayWholeArgumentGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat f(float b[4]) { return b[0]; }\nfloat a[];\n"
     "void main() { a[3] = 1.0; gl_Position = vec4(f(a)); }\n",
     "'a' must be redeclared with a size before it is passed to a function", Judge::Glslang},
    {"ImplicitArrayWholeAssignGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\n"
     "void main() { a[1] = 1.0; float b[2] = a; gl_Position = vec4(b[0]); }\n",
     "'a' must be redeclared with a size before it is used as a whole array", Judge::Glslang},
    // Such an array may be declared again with a size, in the same scope
    // and as the same type; the size holds from there on.
    {"ImplicitArrayRedeclaredSizeGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\nvoid f() { a[2] = 1.0; }\nfloat a[4];\nuniform int n;\n"
     "void main() { f(); a[n] = 2.0; gl_Position = vec4(a[3], float(a.length()), 0.0, 1.0); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitUniformArrayRedeclaredSizeGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nuniform float u[];\nuniform float u[4];\nuniform int n;\n"
     "void main() { gl_Position = vec4(u[n]); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitVaryingArrayRedeclaredSizeGlsl120", kFragment, kApiGL, "frag",
     "#version 120\nvarying float v[];\nvarying float v[3];\nuniform int n;\n"
     "void main() { gl_FragColor = vec4(v[n] + v[2]); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitLocalArrayRedeclaredSizeGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvoid main() { float a[]; a[1] = 2.0; float a[3]; a[2] = 1.0;\n"
     "  gl_Position = vec4(a[1] + a[2]); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitArrayRedeclaredSizeIndexBeyondGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\nfloat a[4];\nvoid main() { gl_Position = vec4(a[4]); }\n",
     "the index exceeds the array type size", Judge::Glslang},
    {"ImplicitArrayRedeclaredOtherTypeGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\nint a[4];\nvoid main() { gl_Position = vec4(1.0); }\n",
     "redeclaration of array 'a' with a different type", Judge::Glslang},
    {"ImplicitArrayRedeclaredTwiceGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\nfloat a[4];\nfloat a[4];\n"
     "void main() { gl_Position = vec4(a[0]); }\n",
     "redefined identifier: 'a'", Judge::Glslang},
    {"ImplicitArrayRedeclaredGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nfloat a[];\nfloat a[4];\nuniform int n;\n"
     "void main() { gl_Position = vec4(a[n]); }\n",
     nullptr, Judge::Glslang},
    // The size must cover every element a constant subscript already used;
    // one that leaves an element out is an error (GLSL 4.30 on say so in
    // words; before, an index at or beyond the declared size is), which
    // glslang takes.
    {"ImplicitArrayRedeclaredAtUseGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\nvoid f() { a[2] = 1.0; }\nfloat a[3];\n"
     "void main() { f(); gl_Position = vec4(a[2]); }\n",
     nullptr, Judge::Glslang},
    {"ImplicitArrayRedeclaredBelowUseGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nfloat a[];\nvoid f() { a[2] = 1.0; }\nfloat a[2];\n"
     "void main() { f(); gl_Position = vec4(a[1]); }\n",
     "(4:0) : error : array 'a' redeclared with size 2, but element 2 is already used",
     Judge::KhronosText},
    // ESSL has no arrays without a size to redeclare.
    {"UnsizedArrayRedeclaredEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nfloat a[];\nfloat a[4];\nvoid main() { gl_Position = vec4(1.0); }\n",
     "unspecified array size in variable declaration", Judge::Glslang},
    // The run-time sized last member of a storage block is no implicitly
    // sized array: any index reaches it.
    {"StorageBlockRuntimeArrayVariableIndexGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nlayout(std430, binding = 1) buffer D { float d[]; };\n"
     "uniform int n;\nlayout(location = 0) out vec4 c;\n"
     "void main() { c = vec4(d[n] + float(d.length())); }\n",
     nullptr, Judge::Glslang},
    // Vertex inputs may be arrays, and the inputs of later stages structs,
    // from GLSL 1.50 on; GLSL 1.20 has no attribute arrays, which the
    // compiler still takes (its rule names GLSL 1.10, 1.30 and 1.40 only).
    {"VertexInputArrayGlsl140", kVertex, kApiGL, "vert",
     "#version 140\nin vec4 a[2];\nvoid main() { gl_Position = a[1]; }\n",
     "vertex shader input 'a' cannot be arrays", Judge::Glslang},
    {"VertexInputArrayGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nin vec4 a[2];\nvoid main() { gl_Position = a[1]; }\n", nullptr, Judge::Glslang},
    {"VertexInputArrayGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nlayout(location = 0) in vec4 a[2];\nvoid main() { gl_Position = a[1]; }\n",
     nullptr, Judge::Glslang},
    {"AttributeArrayGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nattribute vec4 a[2];\nvoid main() { gl_Position = a[1]; }\n",
     "cannot declare the array: 'a' with the", Judge::Glslang},
    {"AttributeArrayGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nattribute vec4 a[2];\nvoid main() { gl_Position = a[1]; }\n", nullptr,
     Judge::Compiler},
    {"FragmentStructInputGlsl140", kFragment, kApiGL, "frag",
     "#version 140\nstruct S { vec4 a; };\nin S s;\nout vec4 c;\nvoid main() { c = s.a; }\n",
     "input 's' cannot be a struct", Judge::Glslang},
    {"FragmentStructInputGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nstruct S { vec4 a; };\nin S s;\nout vec4 c;\nvoid main() { c = s.a; }\n",
     nullptr, Judge::Glslang},
    // Locations on vertex outputs and fragment inputs: desktop GLSL 4.10
    // and ESSL 3.10 on; on uniforms: desktop GLSL 4.30 and ESSL 3.10 on.
    {"LocationVertexOutputGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nlayout(location = 1) out vec4 v;\n"
     "void main() { v = vec4(1.0); gl_Position = vec4(0.0); }\n",
     "vertex shader output cannot have layout qualifiers", Judge::Glslang},
    {"LocationVertexOutputGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nlayout(location = 0) out vec4 v[2];\nlayout(location = 2) flat out vec4 w;\n"
     "void main() { v[0] = vec4(1.0); v[1] = vec4(2.0); w = vec4(3.0); gl_Position = vec4(0.0); "
     "}\n",
     nullptr, Judge::Glslang},
    {"LocationFragmentInputGlsl400", kFragment, kApiGL, "frag",
     "#version 400\nlayout(location = 1) in vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n",
     "fragment shader input cannot have layout qualifiers", Judge::Glslang},
    {"LocationFragmentInputGlsl430", kFragment, kApiGL, "frag",
     "#version 430\nlayout(location = 1) in vec4 v;\nlayout(location = 0) out vec4 c;\n"
     "void main() { c = v; }\n",
     nullptr, Judge::Glslang},
    {"LocationUniformGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nlayout(location = 2) uniform vec4 u;\nvoid main() { gl_Position = u; }\n",
     "location id not applicable for uniform variable", Judge::Glslang},
    {"LocationUniformGlsl430", kVertex, kApiGL, "vert",
     "#version 430\nlayout(location = 2) uniform vec4 u;\nvoid main() { gl_Position = u; }\n",
     nullptr, Judge::Glslang},
    // Struct types are defined at the top of a declaration, never among the
    // fields of a struct or the members of a block, named or not.
    {"EmbeddedAnonymousStructGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nstruct T { struct { float f; } s; };\nvoid main() { gl_Position = vec4(0.0); "
     "}\n",
     "Embedded structure definitions are not supported", Judge::Glslang},
    {"EmbeddedNamedStructGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nstruct T { struct U { float f; } s; };\nvoid main() { gl_Position = vec4(0.0); "
     "}\n",
     "Embedded structure definitions are not supported", Judge::Glslang},
    {"EmbeddedAnonymousStructInBlockGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform B { struct { float f; } s; };\nvoid main() { gl_Position = vec4(s.f); "
     "}\n",
     "Embedded structure definitions are not supported", Judge::Glslang},
    {"EmbeddedAnonymousStructEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nstruct T { struct { float f; } s; };\n"
     "out vec4 c;\nvoid main() { c = vec4(0.0); }\n",
     "Embedded structure definitions are not supported", Judge::Glslang},
    {"StructFieldOfEarlierStructGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nstruct U { float f; };\nstruct T { U s; };\nuniform T t;\n"
     "void main() { gl_Position = vec4(t.s.f); }\n",
     nullptr, Judge::Glslang},
    {"AnonymousStructVariableGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform struct { float f; } t;\nvoid main() { gl_Position = vec4(t.f); }\n",
     nullptr, Judge::Glslang},
    // A function's array result has a size: an unsized return type is no
    // type a value can have.
    {"UnsizedArrayReturnGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvec4[] f(vec4 p[6]);\nvoid main() { gl_Position = vec4(0.0); }\n",
     "function 'f' can't return an array without size", Judge::Glslang},
    {"SizedArrayReturnGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvec4[6] f(vec4 p[6]) { return p; }\nuniform vec4 u[6];\n"
     "void main() { gl_Position = f(u)[1]; }\n",
     nullptr, Judge::Glslang},
    {"UnsizedArrayReturnEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nfloat[] f();\nvoid main() { gl_Position = vec4(0.0); }\n",
     "function 'f' can't return an array without size", Judge::Glslang},
    // Memory and matrix layouts describe uniform and buffer storage; an
    // input default layout takes none of them. Layout declarations stand
    // at global scope only.
    {"GeometryInputStd140Glsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points, std140) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
     "memory and/or matrix layout qualifier id is not applicable to inputs", Judge::Glslang},
    {"GeometryInputRowMajorGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(triangles, row_major) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
     "memory and/or matrix layout qualifier id is not applicable to inputs", Judge::Glslang},
    {"GeometryInputPackedGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(packed) in;\nlayout(lines) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
     "memory and/or matrix layout qualifier id is not applicable to inputs", Judge::Glslang},
    {"GeometryInputStd430Es320", kGeometry, kApiES32, "geom",
     "#version 320 es\nlayout(points, std430) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
     "memory and/or matrix layout qualifier id is not applicable to inputs", Judge::Glslang},
    {"TessEvalInputShared430", kTessEval, kApiGL, "tese",
     "#version 430\nlayout(triangles, shared) in;\nvoid main() { gl_Position = vec4(0.0); }\n",
     "memory and/or matrix layout qualifier id is not applicable to inputs", Judge::Glslang},
    {"UniformDefaultStd140Glsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(std140, row_major) uniform;\n"
     "layout(points, max_vertices = 1) out;\nuniform U { mat4 m; };\n"
     "void main() { gl_Position = m[0]; EmitVertex(); }\n",
     nullptr, Judge::Glslang},
    {"GeometryLayoutInFunctionGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { layout(points) in; gl_Position = vec4(0.0); EmitVertex(); }\n",
     "layout declarations are only allowed at global scope", Judge::Glslang},
    {"UniformLayoutInFunctionGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nvoid main() { layout(std140) uniform; gl_Position = vec4(0.0); }\n",
     "layout declarations are only allowed at global scope", Judge::Glslang},
    {"TessControlLayoutInFunctionGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nvoid main() { layout(vertices = 3) out; }\n",
     "layout declarations are only allowed at global scope", Judge::Glslang},
    {"ComputeLayoutInFunctionEs310", kCompute, kApiES31, "comp",
     "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() { layout(local_size_x = 1) in; "
     "}\n",
     "layout declarations are only allowed at global scope", Judge::Glslang},
    // Samplers and images are uniforms or parameters, also inside a struct.
    {"NonUniformStructWithSamplerGlsl110", kVertex, kApiGL, "vert",
     "#version 110\nstruct S { sampler2D t; float f; };\nS s;\n"
     "void main() { gl_Position = vec4(s.f); }\n",
     "a struct containing a Sampler/Image can't be declared without uniform qualifier",
     Judge::Glslang},
    {"LocalStructWithSamplerArrayGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nstruct S { float f; sampler2D t[2]; };\n"
     "void main() { S s; s.f = 1.0; gl_FragColor = vec4(s.f); }\n",
     "a struct containing a Sampler/Image can't be declared without uniform qualifier",
     Judge::Glslang},
    {"NonUniformNestedStructWithSamplerEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nstruct S { sampler2D t; };\nstruct T { S s; float f; };\n"
     "T t;\nvoid main() { gl_FragColor = vec4(t.f); }\n",
     "a struct containing a Sampler/Image can't be declared without uniform qualifier",
     Judge::Glslang},
    {"UniformStructWithSamplerGlsl110", kFragment, kApiGL, "frag",
     "#version 110\nstruct S { sampler2D t; float f; };\nuniform S s;\n"
     "vec4 g(S p) { return texture2D(p.t, vec2(p.f)); }\n"
     "void main() { gl_FragColor = g(s); }\n",
     nullptr, Judge::Glslang},
    // Built-in variables arrive with a version: before it, their names are
    // reserved, redeclarations included.
    {"ClipDistanceRedeclaredGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nvarying float gl_ClipDistance[2];\nvoid main() { gl_Position = vec4(0.0); }\n",
     "The identifier: 'gl_ClipDistance' starting with 'gl_' is reserved", Judge::Glslang},
    {"ClipDistanceRedeclaredFragmentGlsl120", kFragment, kApiGL, "frag",
     "#version 120\nvarying float gl_ClipDistance[2];\nvoid main() { gl_FragColor = vec4(0.0); }\n",
     "The identifier: 'gl_ClipDistance' starting with 'gl_' is reserved", Judge::Glslang},
    {"ClipDistanceRedeclaredGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nout float gl_ClipDistance[2];\n"
     "void main() { gl_ClipDistance[1] = 1.0; gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Glslang},
    // gl_FragCoord's redeclaration comes before any use of it.
    {"FragCoordRedeclaredAfterUseGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nout vec4 c;\nvoid f() { c = gl_FragCoord; }\nin vec4 gl_FragCoord;\n"
     "void main() { f(); }\n",
     "(4:0) : error : 'gl_FragCoord' must be redeclared before any use", Judge::Glslang},
    {"FragCoordRedeclaredBeforeUseGlsl150", kFragment, kApiGL, "frag",
     "#version 150\nin vec4 gl_FragCoord;\nout vec4 c;\nvoid main() { c = gl_FragCoord; }\n",
     nullptr, Judge::Glslang},
    // Array sizes are integral constant expressions. The compiler folds a
    // comma of constants on desktop and ESSL 1.00 (the sequence operator is
    // no constant expression) and takes a bool size as 1 or 0.
    {"ArraySizeSequenceGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform float a[(5, 3)];\nvoid main() { gl_Position = vec4(a[2]); }\n", nullptr,
     Judge::Compiler},
    {"ArraySizeSequenceEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nuniform float a[(5, 3)];\nvoid main() { gl_Position = vec4(a[0]); }\n",
     "require a constant expression", Judge::Glslang},
    {"ArraySizeBoolGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform float b[true];\nvoid main() { gl_Position = vec4(b[0]); }\n", nullptr,
     Judge::Compiler},
    {"ArraySizeFloatGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nuniform float b[2.0];\nvoid main() { gl_Position = vec4(b[0]); }\n",
     "require an integral constant expression", Judge::Glslang},
    {"ArraySizeConstantExpressionGlsl120", kVertex, kApiGL, "vert",
     "#version 120\nconst int n = 2;\nuniform float b[n * 3 - 1];\n"
     "void main() { gl_Position = vec4(b[4]); }\n",
     nullptr, Judge::Glslang},
    // A non-constant index into a sampler array needs GLSL 4.00 or ESSL
    // 3.20 (or a gpu_shader5 extension); the driver's GL_EXT_gpu_shader5
    // and GL_ARB_gpu_shader5 are on in every version.
    {"SamplerArrayVariableIndexGlsl130", kFragment, kApiGL, "frag",
     "#version 130\nuniform sampler2D t[4];\nuniform int i;\n"
     "void main() { gl_FragColor = texture(t[i], vec2(0.0)); }\n",
     nullptr, Judge::Compiler},
    {"SamplerArrayVariableIndexEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nprecision mediump float;\nuniform sampler2D t[4];\nuniform int i;\n"
     "out vec4 c;\nvoid main() { c = texture(t[i], vec2(0.0)); }\n",
     nullptr, Judge::Compiler},
    {"SamplerArrayVariableIndexGlsl400", kFragment, kApiGL, "frag",
     "#version 400\nuniform sampler2D t[4];\nuniform int i;\nout vec4 c;\n"
     "void main() { c = texture(t[i], vec2(0.0)); }\n",
     nullptr, Judge::Glslang},
    // ESSL 1.00 fragment shaders have no default float precision; the
    // compiler warns and takes highp (ESSL 3.00 on refuse it).
    {"FragmentFloatWithoutPrecisionEs100", kFragment, kApiES2, "frag",
     "void main() { float f = 1.0; gl_FragColor = vec4(f); }\n", nullptr, Judge::Compiler},
    {"FragmentFloatWithoutPrecisionEs300", kFragment, kApiES3, "frag",
     "#version 300 es\nout highp vec4 c;\nvoid main() { float f = 1.0; c = vec4(f); }\n",
     "missing precision for floating point type for variable: 'f'", Judge::Glslang},
    {"FragmentFloatDefaultPrecisionEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nvoid main() { float f = 1.0; gl_FragColor = vec4(f); }\n", nullptr,
     Judge::Glslang},
    // Before GLSL 4.00 a call that several overloads match through implicit
    // conversions is ambiguous; the compiler takes the overload with the
    // fewest conversions, the first declared among equals.
    {"AmbiguousOutConversionGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid f(vec4 a, out vec4 b) { b = a; }\n"
     "void f(vec4 a, out ivec4 b) { b = ivec4(a); }\n"
     "void main() { ivec4 x = ivec4(1); vec4 y; f(x, y); gl_Position = y; }\n",
     nullptr, Judge::Compiler},
    {"AmbiguousConversionsGlsl130", kVertex, kApiGL, "vert",
     "#version 130\nvoid f(vec4 a, vec4 b) {}\nvoid f(vec4 a, ivec4 b) {}\n"
     "void main() { ivec4 x = ivec4(1); f(x, x); gl_Position = vec4(0.0); }\n",
     nullptr, Judge::Compiler},
    {"OutConversionBestMatchGlsl400", kVertex, kApiGL, "vert",
     "#version 400\nvoid f(vec4 a, out vec4 b) { b = a; }\n"
     "void f(vec4 a, out ivec4 b) { b = ivec4(a); }\n"
     "void main() { ivec4 x = ivec4(1); vec4 y; f(x, y); gl_Position = y; }\n",
     nullptr, Judge::Glslang},
    // A desktop member of a uniform or in/out block declared without a size
    // takes the size of its largest constant subscript: it cannot be indexed
    // with a non-constant expression or measured. A storage block's last
    // member is sized at run time and can.
    {"BlockMemberUnsizedVariableIndexGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform int n;\nout B { float a[]; } b;\n"
     "void main() { b.a[n] = 1.0; gl_Position = vec4(0.0); }\n",
     "'a' must be redeclared with a size before it is indexed with a non-constant expression",
     Judge::Glslang},
    {"BlockMemberUnsizedLengthGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nout B { float a[]; } b;\n"
     "void main() { b.a[2] = float(b.a.length()); gl_Position = vec4(0.0); }\n",
     "'a' must be redeclared with a size before its length() is taken", Judge::Glslang},
    {"UnnamedUniformBlockMemberUnsizedIndexGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform int n;\nuniform B { float a[]; };\n"
     "void main() { gl_Position = vec4(a[n]); }\n",
     "'a' must be redeclared with a size before it is indexed with a non-constant expression",
     Judge::Glslang},
    {"InputBlockMemberUnsizedIndexGlsl150", kGeometry, kApiGL, "geom",
     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nuniform int n;\n"
     "in B { float a[]; } b[];\nvoid main() { gl_Position = vec4(b[0].a[n]); EmitVertex(); }\n",
     "'a' must be redeclared with a size before it is indexed with a non-constant expression",
     Judge::Glslang},
    {"BlockMemberUnsizedConstantIndexGlsl150", kVertex, kApiGL, "vert",
     "#version 150\nuniform B { float a[]; };\nvoid main() { gl_Position = vec4(a[3]); }\n",
     nullptr, Judge::Glslang},
    // A tessellation control shader's outputs have one element per output
    // vertex: their length is the declared vertex count, known only after
    // the declaration.
    {"TessControlOutLengthBeforeVerticesGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nint outa[gl_out.length()];\nlayout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = vec4(0.0); }\n",
     "the output vertex count (layout(vertices = n) out) must be declared before", Judge::Glslang},
    {"TessControlOutputLengthBeforeVerticesGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nout vec4 o[];\nvoid f() { float x = float(o.length()); }\n"
     "layout(vertices = 3) out;\n"
     "void main() { f(); gl_out[gl_InvocationID].gl_Position = vec4(0.0); }\n",
     "the output vertex count (layout(vertices = n) out) must be declared before", Judge::Glslang},
    {"TessControlOutLengthIsVerticesGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nint outa[gl_out.length()];\n"
     "void main() { outa[2] = 1; gl_out[gl_InvocationID].gl_Position = vec4(float(outa[2])); }\n",
     nullptr, Judge::Glslang},
    {"TessControlOutLengthIndexBeyondGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 3) out;\nint outa[gl_out.length()];\n"
     "void main() { outa[3] = 1; gl_out[gl_InvocationID].gl_Position = vec4(0.0); }\n",
     "the index exceeds the array type size", Judge::Glslang},
    {"TessControlOutputLengthAfterVerticesGlsl400", kTessControl, kApiGL, "tesc",
     "#version 400\nlayout(vertices = 4) out;\nout vec4 o[];\n"
     "void main() { float x = float(o.length() + gl_in.length());\n"
     "  gl_out[gl_InvocationID].gl_Position = vec4(x); }\n",
     nullptr, Judge::Glslang},
    // Lines continue with a backslash from ESSL 3.00 and GLSL 4.20; the
    // compiler joins them in every version.
    {"LineContinuationEs100", kFragment, kApiES2, "frag",
     "precision mediump float;\nvoid main() { float f = 1.0 + \\\n 2.0; gl_FragColor = vec4(f); "
     "}\n",
     nullptr, Judge::Compiler},
    {"LineContinuationGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nvoid main() { float f = 1.0 + \\\n 2.0; gl_Position = vec4(f); }\n", nullptr,
     Judge::Compiler},
    {"LineContinuationEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() { float f = 1.0 + \\\n 2.0; gl_Position = vec4(f); }\n", nullptr,
     Judge::Glslang},
    // Layout qualifiers describe interfaces: uniform, buffer, in and out
    // declarations take them, plain and constant variables do not, and an
    // input default layout takes no location or binding.
    {"LayoutOnLocalVariableGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nvoid main() { layout(location = 0) vec4 x = vec4(0.0); gl_Position = x; }\n",
     "layout qualifiers apply to uniform, buffer, in and out declarations only", Judge::Glslang},
    {"LayoutOnPlainGlobalGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nlayout(std140) float g;\nvoid main() { gl_Position = vec4(g); }\n",
     "layout qualifiers apply to uniform, buffer, in and out declarations only", Judge::Glslang},
    {"LayoutOnConstantEs310", kVertex, kApiES31, "vert",
     "#version 310 es\nlayout(location = 1) const float k = 1.0;\n"
     "void main() { gl_Position = vec4(k); }\n",
     "layout qualifiers apply to uniform, buffer, in and out declarations only", Judge::Glslang},
    {"LayoutOnLocalVariableEs300", kVertex, kApiES3, "vert",
     "#version 300 es\nvoid main() { layout(location = 0) vec4 x = vec4(0.0); gl_Position = x; }\n",
     "layout qualifiers apply to uniform, buffer, in and out declarations only", Judge::Glslang},
    {"LayoutOnStructDeclarationGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nlayout(std140) struct S { float a; };\nuniform S s;\n"
     "void main() { gl_Position = vec4(s.a); }\n",
     nullptr, Judge::Glslang},
    {"LayoutOnInputGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n", nullptr,
     Judge::Glslang},
    {"InputDefaultLocationGlsl330", kVertex, kApiGL, "vert",
     "#version 330\nlayout(location = 1) in;\nvoid main() { gl_Position = vec4(0.0); }\n",
     "location id is not applicable to input default layout", Judge::Glslang},
    {"GeometryInputDefaultBindingGlsl430", kGeometry, kApiGL, "geom",
     "#version 430\nlayout(points, binding = 1) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
     "binding is not applicable to input default layout", Judge::Glslang},
    // Shared variables belong to the work group: declared at global scope.
    {"LocalSharedGlsl430", kCompute, kApiGL, "comp",
     "#version 430\nlayout(local_size_x = 1) in;\nvoid main() { shared float t; }\n",
     "the 'shared' qualifier can be used to declare global variables only", Judge::Glslang},
    {"GlobalSharedEs310", kCompute, kApiES31, "comp",
     "#version 310 es\nlayout(local_size_x = 1) in;\nshared float t;\nvoid main() { t = 1.0; }\n",
     nullptr, Judge::Glslang},
};

// glslang's verdict on every row: its front end in this process
// (ParseGlslang), as a plain `glslangValidator s.<stage>` judges a file (it
// links nothing), with glslang's built-in tables built once instead of
// once per row.
std::map<size_t, int> JudgeAll() {
    // Keyed by the row's index in kCases, the one thing that joins a verdict to its row later. A
    // refusal is stored as a nonzero status and not left out, so the map ends with exactly one
    // entry for each row.
    std::map<size_t, int> verdicts;
    // Works because kCases is a true array in this scope; on a pointer the same division would
    // give a wrong number. The count follows the table, so adding a row needs no change here.
    const size_t count = sizeof kCases / sizeof kCases[0];
    // Judges the whole table before the test starts the compiler library, so no row's capability
    // changes or client API setting can be in force while glslang runs.
    for (size_t i = 0; i < count; ++i) {
        // New for each row and dropped at the end of the turn: only the status is kept. When the
        // table check fails, glslang's own words are therefore not in the output, and the row's
        // source has to be given to glslangValidator by hand to read them.
        std::string log;
        // Linking can't simply be used for every row. DeclaredOnlyFunctionCallGlsl110 calls a
        // function without a body and NoMainGlsl110 has no main; both expect acceptance, which the
        // front end gives and a link would not. The other way round,
        // ClipVertexAndClipDistanceGlsl130 breaks a rule that glslang checks while linking, so the
        // front end alone would accept it and the table check would fail.
        verdicts[i] = kCases[i].judge == Judge::GlslangLinked
                          ? JudgeGlslang(kCases[i].source, kCases[i].stage, &log)
                          : ParseGlslang(kCases[i].source, kCases[i].stage, &log);
    }
    // Holds statuses only, not yet checked for sense: a value that is no verdict at all is caught
    // in the test's loop, where the row's name is known.
    return verdicts;
}

// One test walks the whole table, so the library is started and finished once and not once for
// each row. That makes the choice of macro matter. EXPECT is used for verdicts and messages, so a
// wrong row is reported and the rest still run. ASSERT is used for conditions without which a row
// can't be judged, and it ends the test for all rows that follow. Keep that split when adding
// checks: an ASSERT on a verdict would hide every later failure.
TEST(VersionRules, EachVersionAcceptsAndRefusesAsItsSpecificationSays) {
    // Comes before JudgeAll, so a machine without the tool fails at once with a plain cause
    // instead of after the whole table has been judged.
    ASSERT_TRUE(GlslangValidatorFound());
    // Filled in one pass and constant from here on. The verdicts depend only on the sources and
    // stages, so nothing that the loop does to the compiler can alter them.
    const std::map<size_t, int> judged = JudgeAll();
    // The same expression as in JudgeAll, over the same array, so the two loops cover the same
    // indices from 0 to count - 1.
    const size_t count = sizeof kCases / sizeof kCases[0];
    // Makes sure that every index of the loop has an entry before the first lookup. It says
    // nothing about the verdicts themselves; their values are checked row by row.
    ASSERT_EQ(judged.size(), count) << "glslangValidator did not judge every file";
    // The library's defaults: language capabilities with the driver's
    // extension lists.
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // The library stays initialised across all turns, so whatever a row sets in it is still set
    // for the next one. The client API version is set anew in each turn, and the extension list is
    // put back in each turn; any further setting that a row may change needs one of the two
    // treatments.
    for (size_t i = 0; i < count; ++i) {
        const RuleCase &c = kCases[i];
        // Adds the row's name to every failure reported until the end of this turn. Without it the
        // messages would give only line numbers of this loop, which are the same for all rows.
        SCOPED_TRACE(c.name);
        // at() and not operator[]: the map is const, and a missing index would throw instead of
        // quietly giving 0, which would read as "accepted".
        const int status = judged.at(i);
        // Only these three statuses count as a verdict. Any other value, a negative one for
        // instance, stops the test here, since the next line would turn it into a refusal and rows
        // that expect an error would pass on it.
        ASSERT_TRUE(status == 0 || status == 1 || status == 2) << "glslang exit " << status;
        // Both 1 and 2 become a refusal; the checks below do not tell them apart.
        const bool glslangAccepts = status == 0;
        // Compares two truth values, glslang's acceptance and the table's (no expected error).
        // InstanceIdGlsl140 has no error, so glslang has to accept: true equals true.
        // InstanceIdGlsl130 has one, so glslang has to refuse: false equals false. The two other
        // branches ask for the opposite. AttributeArrayGlsl120 is marked Compiler and has no
        // error, so glslang has to refuse it: false differs from true. A failure here concerns the
        // table and not the compiler, and the row's compile is still checked afterwards.
        if (c.judge == Judge::Glslang || c.judge == Judge::GlslangLinked)
            EXPECT_EQ(glslangAccepts, c.error == nullptr) << "the table disagrees with glslang";
        else if (c.judge == Judge::KhronosText)
            EXPECT_NE(glslangAccepts, c.error == nullptr)
                << "glslang now follows the GLSL or ESSL specification: judge the row by it";
        else
            EXPECT_NE(glslangAccepts, c.error == nullptr)
                << "glslang agrees with the compiler's own verdict: check the row's reason";

        // Saves the pointer, not a copy of the text, and does so for every row, so that the line
        // that puts it back needs no condition. It has to be read before the row's own list is
        // set, or the row's list would be taken for the default.
        const char *const defaultExtensions = qxGetGLSLCaps()->esExtensions;
        // Replaces the whole list and adds nothing to it: during
        // TessellationExtensionEvaluationGlsl330 the record offers GL_ARB_tessellation_shader and
        // no other extension. The field serves desktop rows too, whatever its name suggests. The
        // text is a string literal of the table, so the pointer stays valid for as long as the
        // record holds it. It is set before the context is made and stays until the compile has
        // returned, so that both runs work with the same list.
        if (c.extensions)
            qxGetGLSLCaps()->esExtensions = c.extensions;
        // A new context for each row, so errors, declarations and log lines of one shader can't
        // reach the next. It is separate from the compile further down, which starts again from
        // the source; comparing the two shows whether a verdict comes from the parse or from a
        // later step.
        ParseContext ctx(c.kind, c.api);
        // A context that could not be set up would give a failed parse for any source, which a row
        // that expects an error could mistake for its refusal.
        ASSERT_TRUE(ctx.ok());
        // Kept for the next line, which reads a negative value as failure. Unlike the whole
        // compile, the parse is not held to exactly 0.
        const qxeSTATUS parsed = ctx.Parse(c.source);
        // Needs both halves: a status that is not negative does not by itself rule out errors
        // counted on the way. Even when this is true the shader may still be refused, because some
        // rules are checked only in the whole compile; NoMainEs300, which lacks a main, is such a
        // case.
        const bool parsedOk = parsed >= 0 && ctx->errorCount == 0;
        // The whole compile: an accepted shader becomes a back-end object;
        // rules checked after the parse (main present) show here.
        ASSERT_EQ(qxSetClientApiVersion(c.api), 0);
        // Has to start as null, because the test later reads "not null" as "an object was made".
        // With an indeterminate start, a compile that fails without touching the pointer could
        // look like a success and lead to the destruction of an object that never existed.
        qxSHADER *shader = nullptr;
        // Starts as null for the same reason: a compile that hands back no log leaves it so, and
        // the copy below turns that into an empty string.
        char *log = nullptr;
        // Takes no API argument: it works under the client API version set by the call just
        // before, so that call has to stay ahead of it. The length leaves out the terminating null
        // character. The source is compiled from scratch, and its log normally repeats what the
        // context has already reported, which matters where errors are counted.
        const qxeSTATUS compiled = qxCompileShader(
            c.kind, static_cast<uint32_t>(std::strlen(c.source)), c.source, &shader, &log);
        // Comes straight after the compile, ahead of every check. Otherwise the next row would
        // inherit the list: TessellationExtensionNotOfferedGlsl150 directly follows a row that
        // offers GL_ARB_tessellation_shader and expects that extension to be refused. For rows
        // without a list of their own this writes back the pointer that is already there.
        qxGetGLSLCaps()->esExtensions = defaultExtensions;
        // Copies the text before the library's buffer is released below, as the copy is searched,
        // counted and printed until the end of the turn. The test for null is needed because a
        // std::string can't be built from a null pointer.
        const std::string compileLog = log ? log : "";
        // Has to be taken before the object is destroyed. Afterwards the pointer still holds its
        // old value, but the checks should need no more than this flag.
        const bool made = shader != nullptr;
        // Also runs for rows that expect a refusal: if the compiler makes an object all the same,
        // the row fails further down, but the object is released first.
        if (shader)
            qxSHADER_Destroy(shader);
        // The buffer belongs to the library's allocator and is given back to it, not to free() or
        // delete. From here on use compileLog and not log.
        qxoOS_Free(nullptr, log);
        // Stays empty if neither log has an error line. A row that expects an error then fails its
        // text check, since no text from the table is found in an empty string.
        std::string firstError;
        // The order matters: the parse's log is searched first, and the compile's log only serves
        // when the parse reported no error. Errors found after the parse, such as the missing main
        // of NoMainEs300, are picked up in the second round. Because of this order the expected
        // text describes the earliest error and not a later one that follows from it.
        for (const std::string &text : {ctx.Log(), compileLog}) {
            for (const std::string &line : LogLines(text))
                if (line.find("error") != std::string::npos) {
                    // Keeps the whole line with its position, so that expected texts which begin
                    // with "(2:0) : error : " can be matched as well as bare message parts.
                    firstError = line;
                    // Leaves the inner loop only. The test after that loop is what ends the search
                    // through the logs.
                    break;
                }
            // Without this the compile's log would be searched as well, and its first error would
            // replace the one already found in the parse's log.
            if (!firstError.empty())
                break;
        }
        // For rows about recovery: after one refused declaration the compiler has to go on without
        // blaming the lines that use it. In ArrayTypeArrayParameterGlsl120 the parameter "float[2]
        // x[3]" is refused, and x[2][1] in the body must add no second error.
        if (c.alone) {
            // Counted in the compile's log alone. Both runs see the same source, so counting both
            // logs would find an error of the parse twice and could never give 1 for it.
            size_t errors = 0;
            // Knows two forms of error line. rfind with start 0 can match at the very beginning
            // only, so it is a test for a line that starts with "error : ", an error without a
            // position. The other form has the position in front, as in "(2:0) : error : cannot
            // declare array of array: 'x'". The comparison yields 0 or 1 for each line, so a line
            // is never counted twice. The patterns are narrower than the bare word used for
            // finding the first error, so a warning that mentions an error is not counted.
            for (const std::string &line : LogLines(compileLog))
                errors += line.rfind("error : ", 0) == 0 ||
                          line.find(") : error : ") != std::string::npos;
            // Zero fails as well as two, so alone makes sense only on rows that expect a refusal.
            // The count says nothing about which error it was; the text check below does that.
            EXPECT_EQ(errors, 1u) << compileLog;
        }
        // The row's own expectation chooses the branch, not glslang's verdict. That is why rows
        // marked Compiler or KhronosText are tested here in just the same way as all others.
        if (c.error == nullptr) {
            // The logs are printed but not required to be empty, as some accepted rows draw a
            // warning: NoFloatPrecisionEs100 compiles although the compiler warns that no default
            // precision is given.
            EXPECT_TRUE(parsedOk) << ctx.Log();
            // Asks for exactly 0, where the parse is content with any status that is not negative.
            EXPECT_EQ(compiled, 0) << compileLog;
            // Checked apart from the status, so that a compile which reports success but delivers
            // no object is noticed.
            EXPECT_TRUE(made);
        } else {
            // Either run may do the refusing: the row fails only if the parse and the compile both
            // succeed. Asking the parse itself to fail would be wrong for rules that are checked
            // after it, such as the presence of main in NoMainEs300.
            EXPECT_FALSE(parsedOk && compiled == 0) << "accepted";
            // A refused shader must leave no object behind, whatever status came back; otherwise a
            // caller that looks at the pointer alone would go on with it.
            EXPECT_FALSE(made) << compileLog;
            // Looks for the table's text anywhere in the line, so a row can give just the part
            // that names the rule. Both logs are printed on failure, because the line found may
            // come from either of them.
            EXPECT_NE(firstError.find(c.error), std::string::npos) << ctx.Log() << compileLog;
        }
    }
    // Pairs with the one qxInitializeCompiler before the loop, so it has to stay outside the loop:
    // ending the library after a row would leave the rows that follow without it. By now each
    // shader object and log has been released within its own turn.
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

} // namespace
