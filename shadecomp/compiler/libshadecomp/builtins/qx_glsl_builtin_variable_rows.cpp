/* Rows of the built-in constant and variable tables. */
#include <stddef.h>

#include "qx_glsl_builtins.h"
#include "qx_glsl_data_type.h"

/* Plain variable row: gate, name, symbol, precision, storage, type, array length, implementation
 * qualifier. */
#define V(a, b, name, sym, prec, qual, type, len, implq, upd)                                      \
    { a, b, name, sym, prec, qual, type, len, implq, NULL, NULL, 0, upd }
/* Member of a struct or block. */
#define M(name, sym, type)                                                                         \
    { 0, 0, name, sym, 0, 0, type, 0, 0, NULL, NULL, 0, NULL }
// Works like M but takes a storage code and writes it into both the storage and the implementation
// qualifier slot. BM("gl_Position", "#In.Position", T_VEC4, 23) therefore becomes a row with 23 in
// both places, both gate words and the precision at 0, array length 0 and no callback. Plain
// struct members go through M, which leaves both qualifiers 0.
#define BM(name, sym, type, qual)                                                                  \
    { 0, 0, name, sym, 0, qual, type, 0, qual, NULL, NULL, 0, NULL }
/* Compatibility uniform state: highp uniforms of desktop compiles. */
#define U(name, sym, type, len, upd)                                                               \
    { 0, 0x100, name, sym, 3, 2, type, len, 2, NULL, NULL, 0, upd }
// The struct form of U: gate, precision and storage are the same, the type is fixed to T_STRUCT,
// and the row also points at a member array. `count` is written by hand and nothing checks it
// against `fields`. If it is too large, a walk over the members runs past the array; if it is too
// small, the last members are hidden. `len` is the array length of the variable itself, not the
// number of members.
#define US(name, sym, len, fields, block, count, upd)                                              \
    { 0, 0x100, name, sym, 3, 2, T_STRUCT, len, 2, fields, block, count, upd }
/* Compatibility varyings (storage 6 out, 7 in; 23/24 block members). */
#define CV(a, name, sym, qual, type, len, upd)                                                     \
    { a, 0x100, name, sym, 3, qual, type, len, qual, NULL, NULL, 0, upd }

// Members of one gl_LightSource element. The array length 8 sits in the parent row, so these
// twelve rows describe all the elements together. The M rows leave both gate words 0, and the
// 0x100 gate is on the parent. Adding or removing a row here means changing the 12 passed in
// slmUNIFORM_STATE_ROWS too. spotDirection is a vec3 among vec4 neighbours, so a member's size has
// to come from its own type.
static const slsBUILT_IN_VARIABLE _LightSourceFields[] = {
    M("ambient", "#LightSource.ambient", T_VEC4),
    M("diffuse", "#LightSource.diffuse", T_VEC4),
    M("specular", "#LightSource.specular", T_VEC4),
    M("position", "#LightSource.position", T_VEC4),
    M("halfVector", "#LightSource.halfVector", T_VEC4),
    M("spotDirection", "#LightSource.spotDirection", T_VEC3),
    M("spotExponent", "#LightSource.spotExponent", T_FLOAT),
    M("spotCutoff", "#LightSource.spotCutoff", T_FLOAT),
    M("spotCosCutoff", "#LightSource.spotCosCutoff", T_FLOAT),
    M("constantAttenuation", "#LightSource.constantAttenuation", T_FLOAT),
    M("linearAttenuation", "#LightSource.linearAttenuation", T_FLOAT),
    M("quadraticAttenuation", "#LightSource.quadraticAttenuation", T_FLOAT),
};
// Members of gl_Point, all scalar floats. The parent row passes a count of 7, which must follow
// any change here, and an array length of 0, since gl_Point is a single struct.
static const slsBUILT_IN_VARIABLE _PointFields[] = {
    M("size", "#Point.size", T_FLOAT),
    M("sizeMin", "#Point.sizeMin", T_FLOAT),
    M("sizeMax", "#Point.sizeMax", T_FLOAT),
    M("fadeThresholdSize", "#Point.fadeThresholdSize", T_FLOAT),
    M("distanceConstantAttenuation", "#Point.distanceConstantAttenuation", T_FLOAT),
    M("distanceLinearAttenuation", "#Point.distanceLinearAttenuation", T_FLOAT),
    M("distanceQuadraticAttenuation", "#Point.distanceQuadraticAttenuation", T_FLOAT),
};
// Front material members. The names match those of the back material, but each symbol carries its
// own "#FrontMaterial." prefix. That is why the two sides need separate arrays and cannot share
// one. The parent row passes a count of 5.
static const slsBUILT_IN_VARIABLE _FrontMaterialFields[] = {
    M("emission", "#FrontMaterial.emission", T_VEC4),
    M("ambient", "#FrontMaterial.ambient", T_VEC4),
    M("diffuse", "#FrontMaterial.diffuse", T_VEC4),
    M("specular", "#FrontMaterial.specular", T_VEC4),
    M("shininess", "#FrontMaterial.shininess", T_FLOAT),
};
// Mirror of _FrontMaterialFields with "#BackMaterial." symbols. Keep the names, types and order of
// the two arrays in step, so that a shader can treat both sides alike.
static const slsBUILT_IN_VARIABLE _BackMaterialFields[] = {
    M("emission", "#BackMaterial.emission", T_VEC4),
    M("ambient", "#BackMaterial.ambient", T_VEC4),
    M("diffuse", "#BackMaterial.diffuse", T_VEC4),
    M("specular", "#BackMaterial.specular", T_VEC4),
    M("shininess", "#BackMaterial.shininess", T_FLOAT),
};
// A struct with a single member still needs an array, because US takes a member pointer and a
// count, here 1. The member is reached as gl_LightModel.ambient and does not become a plain vec4
// uniform.
static const slsBUILT_IN_VARIABLE _LightModelFields[] = {
    M("ambient", "#LightModel.ambient", T_VEC4),
};
// The member sceneColor exists once for each side. The symbol prefix tells the front one from the
// back one, so the prefix has to match the parent's symbol, "#FrontLightModelProduct".
static const slsBUILT_IN_VARIABLE _FrontLightModelProductFields[] = {
    M("sceneColor", "#FrontLightModelProduct.sceneColor", T_VEC4),
};
// Back side counterpart of the array above, with the same member name and type under the
// "#BackLightModelProduct." prefix. Its parent row also passes a count of 1.
static const slsBUILT_IN_VARIABLE _BackLightModelProductFields[] = {
    M("sceneColor", "#BackLightModelProduct.sceneColor", T_VEC4),
};
// Members of one element of gl_FrontLightProduct. The parent row has length 8 and the
// updateForLights callback, exactly like gl_LightSource, so light i of one array goes with light i
// of the other.
static const slsBUILT_IN_VARIABLE _FrontLightProductFields[] = {
    M("ambient", "#FrontLightProduct.ambient", T_VEC4),
    M("diffuse", "#FrontLightProduct.diffuse", T_VEC4),
    M("specular", "#FrontLightProduct.specular", T_VEC4),
};
// Back side counterpart of _FrontLightProductFields. The parent rows of both pass a count of 3, so
// a member added to one side needs the other side and both counts changed.
static const slsBUILT_IN_VARIABLE _BackLightProductFields[] = {
    M("ambient", "#BackLightProduct.ambient", T_VEC4),
    M("diffuse", "#BackLightProduct.diffuse", T_VEC4),
    M("specular", "#BackLightProduct.specular", T_VEC4),
};
// Members of gl_Fog, a vec4 color followed by four floats. Nothing here derives one value from
// another: in OpenGL scale is 1 / (end - start), so start 10 and end 60 go with 0.02, but it is
// listed as a uniform of its own. The parent row passes a count of 5.
static const slsBUILT_IN_VARIABLE _FogFields[] = {
    M("color", "#Fog.color", T_VEC4),  M("density", "#Fog.density", T_FLOAT),
    M("start", "#Fog.start", T_FLOAT), M("end", "#Fog.end", T_FLOAT),
    M("scale", "#Fog.scale", T_FLOAT),
};

// The fixed-function state, 38 rows in all, pasted into the vertex, fragment and geometry tables
// so that each has its own copy. The tessellation and compute tables do not include it. The last
// row already ends with a comma, so the macro has to close a table and must not be followed by
// another comma. Each row with a nonzero array length also names an updateFor callback, and each
// row of length 0 passes NULL. A new array whose size depends on a limit should keep that pairing.
// The member arrays it names are static, so it expands only in this source file, below them.
#define slmUNIFORM_STATE_ROWS                                                                      \
    US("gl_LightSource", "#LightSource", 8, _LightSourceFields, "gl_LightSourceParameters", 12,    \
       updateForLights),                                                                           \
        U("gl_ModelViewProjectionMatrix", "#ff_MVP_Matrix", T_MAT4, 0, NULL),                      \
        U("gl_ModelViewMatrix", "#ModelViewMatrix", T_MAT4, 0, NULL),                              \
        U("gl_ProjectionMatrix", "#ProjectionMatrix", T_MAT4, 0, NULL),                            \
        U("gl_NormalMatrix", "#NormalMatrix", T_MAT3, 0, NULL),                                    \
        U("gl_TextureMatrix", "#TextureMatrix", T_MAT4, 8, updateForTextureCoord),                 \
        U("gl_ModelViewMatrixInverse", "#ModelViewMatrixInverse", T_MAT4, 0, NULL),                \
        U("gl_ProjectionMatrixInverse", "#ProjectionMatrixInverse", T_MAT4, 0, NULL),              \
        U("gl_ModelViewProjectionMatrixInverse", "#ModelViewProjectionMatrixInverse", T_MAT4, 0,   \
          NULL),                                                                                   \
        U("gl_TextureMatrixInverse", "#TextureMatrixInverse", T_MAT4, 8, updateForTextureCoord),   \
        U("gl_ModelViewMatrixTranspose", "#ModelViewMatrixTranspose", T_MAT4, 0, NULL),            \
        U("gl_ProjectionMatrixTranspose", "#ProjectionMatrixTranspose", T_MAT4, 0, NULL),          \
        U("gl_ModelViewProjectionMatrixTranspose", "#ModelViewProjectionMatrixTranspose", T_MAT4,  \
          0, NULL),                                                                                \
        U("gl_TextureMatrixTranspose", "#TextureMatrixTranspose", T_MAT4, 8,                       \
          updateForTextureCoord),                                                                  \
        U("gl_ModelViewMatrixInverseTranspose", "#ModelViewMatrixInverseTranspose", T_MAT4, 0,     \
          NULL),                                                                                   \
        U("gl_ProjectionMatrixInverseTranspose", "#ProjectionMatrixInverseTranspose", T_MAT4, 0,   \
          NULL),                                                                                   \
        U("gl_ModelViewProjectionMatrixInverseTranspose",                                          \
          "#ModelViewProjectionMatrixInverseTranspose", T_MAT4, 0, NULL),                          \
        U("gl_TextureMatrixInverseTranspose", "#TextureMatrixInverseTranspose", T_MAT4, 8,         \
          updateForTextureCoord),                                                                  \
        U("gl_NormalScale", "#NormalScale", T_MAT4, 0, NULL),                                      \
        U("gl_ClipPlane", "#ClipPlane", T_VEC4, 8, updateForClipPlanes),                           \
        US("gl_Point", "#Point", 0, _PointFields, "gl_PointParameters", 7, NULL),                  \
        US("gl_FrontMaterial", "#FrontMaterial", 0, _FrontMaterialFields,                          \
           "gl_FrontMaterialParameters", 5, NULL),                                                 \
        US("gl_BackMaterial", "#BackMaterial", 0, _BackMaterialFields,                             \
           "gl_BackMaterialParameters", 5, NULL),                                                  \
        US("gl_LightModel", "#LightModel", 0, _LightModelFields, "gl_LightModelParameters", 1,     \
           NULL),                                                                                  \
        US("gl_FrontLightModelProduct", "#FrontLightModelProduct", 0,                              \
           _FrontLightModelProductFields, "gl_FrontLightModelProductParameters", 1, NULL),         \
        US("gl_BackLightModelProduct", "#BackLightModelProduct", 0, _BackLightModelProductFields,  \
           "gl_BackLightModelProductParameters", 1, NULL),                                         \
        US("gl_FrontLightProduct", "#FrontLightProduct", 8, _FrontLightProductFields,              \
           "gl_FrontLightProductParameters", 3, updateForLights),                                  \
        US("gl_BackLightProduct", "#BackLightProduct", 8, _BackLightProductFields,                 \
           "gl_BackLightProductParameters", 3, updateForLights),                                   \
        U("gl_TextureEnvColor", "#TextureEnvColor", T_VEC4, 2, updateForTextureUnits),             \
        U("gl_EyePlaneS", "#EyePlaneS", T_VEC4, 2, updateForTextureCoord),                         \
        U("gl_EyePlaneT", "#EyePlaneT", T_VEC4, 2, updateForTextureCoord),                         \
        U("gl_EyePlaneR", "#EyePlaneR", T_VEC4, 2, updateForTextureCoord),                         \
        U("gl_EyePlaneQ", "#EyePlaneQ", T_VEC4, 2, updateForTextureCoord),                         \
        U("gl_ObjectPlaneS", "#ObjectPlaneS", T_VEC4, 2, updateForTextureCoord),                   \
        U("gl_ObjectPlaneT", "#ObjectPlaneT", T_VEC4, 2, updateForTextureCoord),                   \
        U("gl_ObjectPlaneR", "#ObjectPlaneR", T_VEC4, 2, updateForTextureCoord),                   \
        U("gl_ObjectPlaneQ", "#ObjectPlaneQ", T_VEC4, 2, updateForTextureCoord),                   \
        US("gl_Fog", "#Fog", 0, _FogFields, "gl_FogParameters", 5, NULL),

// The member list behind each gl_PerVertex block in these tables. GL_IN_ROWS uses it for gl_in,
// and the "#Out" block rows of the vertex, tessellation and geometry tables point at the same
// array. A change here therefore reaches the input and the output blocks together, and the literal
// 2 in each of those rows has to follow it.
static const slsBUILT_IN_VARIABLE _PerVertexFields[] = {
    BM("gl_Position", "#In.Position", T_VEC4, 23),
    BM("gl_PointSize", "#In.PointSize", T_FLOAT, 23),
};

// The row has type T_STRUCT but goes through V, which sets the member array and the block name to
// NULL and the member count to 0. Code that walks the members of struct rows must therefore not
// assume a list, as it could for the US rows. The length is -1, where ordinary non-array rows use
// 0. Both gate words are 0, so the row is not tied to the 0x100 gate of the uniform state that
// follows it.
#define DEPTH_RANGE V(0, 0, "gl_DepthRange", "#DepthRange", 3, 2, T_STRUCT, -1, 2, NULL)

/* Compatibility outputs of a stage (gate word A `a`, storage `q`). */
#define COMPAT_OUTPUTS(a, q)                                                                       \
    CV(a, "gl_FrontColor", "#FrontColor", q, T_VEC4, 0, NULL),                                     \
        CV(a, "gl_BackColor", "#BackColor", q, T_VEC4, 0, NULL),                                   \
        CV(a, "gl_FrontSecondaryColor", "#FrontSecondaryColor", q, T_VEC4, 0, NULL),               \
        CV(a, "gl_BackSecondaryColor", "#BackSecondaryColor", q, T_VEC4, 0, NULL),                 \
        CV(a, "gl_TexCoord", "#TexCoord", q, T_VEC4, 8, updateForTexCoord),                        \
        CV(a, "gl_FogFragCoord", "#FogFragCoord", q, T_FLOAT, 0, NULL),                            \
        CV(a, "gl_ClipVertex", "#ClipVertex", q, T_VEC4, 0, NULL)
/* The same, as members of gl_in. */
#define COMPAT_IN_MEMBERS(b)                                                                       \
    {0, b, "gl_in.gl_FrontColor", "#FrontColor", 3, 23, T_VEC4, 0, 23, NULL, NULL, 0, NULL},       \
        {0, b, "gl_in.gl_BackColor", "#BackColor", 3, 23, T_VEC4, 0, 23, NULL, NULL, 0, NULL},     \
        {0,                                                                                        \
         b,                                                                                        \
         "gl_in.gl_FrontSecondaryColor",                                                           \
         "#FrontSecondaryColor",                                                                   \
         3,                                                                                        \
         23,                                                                                       \
         T_VEC4,                                                                                   \
         0,                                                                                        \
         23,                                                                                       \
         NULL,                                                                                     \
         NULL,                                                                                     \
         0,                                                                                        \
         NULL},                                                                                    \
        {0,                                                                                        \
         b,                                                                                        \
         "gl_in.gl_BackSecondaryColor",                                                            \
         "#BackSecondaryColor",                                                                    \
         3,                                                                                        \
         23,                                                                                       \
         T_VEC4,                                                                                   \
         0,                                                                                        \
         23,                                                                                       \
         NULL,                                                                                     \
         NULL,                                                                                     \
         0,                                                                                        \
         NULL},                                                                                    \
        {0,    b, "gl_in.gl_TexCoord", "#TexCoord", 3, 23, T_VEC4, 8, 23, NULL,                    \
         NULL, 0, updateForTexCoord},                                                              \
        {0, b,   "gl_in.gl_FogFragCoord", "#FogFragCoord", 3, 23, T_FLOAT, 0, 23, NULL, NULL,      \
         0, NULL},                                                                                 \
    {                                                                                              \
        0, b, "gl_in.gl_ClipVertex", "#ClipVertex", 3, 23, T_VEC4, 0, 23, NULL, NULL, 0, NULL      \
    }

/* The compatibility outputs as members of gl_out[] (tessellation control
 * shaders write them per output vertex, as they do gl_Position). */
#define COMPAT_OUT_MEMBER(name, sym, type, len, upd)                                               \
    { 0, 0x100, "gl_out." name, sym, 3, 24, type, len, 24, NULL, NULL, 0, upd }
// The seven variables of COMPAT_OUTPUTS, in the same order and with the same symbols, but under
// gl_out names and with storage 24. The names are built by joining adjacent string literals:
// "gl_out." and "gl_TexCoord" give "gl_out.gl_TexCoord", so the name argument must be a literal
// and not a pointer. A variable added to COMPAT_OUTPUTS needs a row here as well, or tessellation
// control shaders will lack it. The macro has no trailing comma, so the table supplies one.
#define COMPAT_OUT_MEMBERS                                                                         \
    COMPAT_OUT_MEMBER("gl_FrontColor", "#FrontColor", T_VEC4, 0, NULL),                            \
        COMPAT_OUT_MEMBER("gl_BackColor", "#BackColor", T_VEC4, 0, NULL),                          \
        COMPAT_OUT_MEMBER("gl_FrontSecondaryColor", "#FrontSecondaryColor", T_VEC4, 0, NULL),      \
        COMPAT_OUT_MEMBER("gl_BackSecondaryColor", "#BackSecondaryColor", T_VEC4, 0, NULL),        \
        COMPAT_OUT_MEMBER("gl_TexCoord", "#TexCoord", T_VEC4, 8, updateForTexCoord),               \
        COMPAT_OUT_MEMBER("gl_FogFragCoord", "#FogFragCoord", T_FLOAT, 0, NULL),                   \
        COMPAT_OUT_MEMBER("gl_ClipVertex", "#ClipVertex", T_VEC4, 0, NULL)

// Vertex stage. The first row is the unnamed output block: its name is NULL, so a search by name
// has to test for that before comparing strings. gl_Position and gl_PointSize then appear as
// globals with storage 6, next to the block that also lists them. The attributes use CV with
// storage 3 in place of the varying codes. gl_Color means "#AttrColor" here but "#VaryingColor" in
// the fragment table, so a name can be resolved only together with its stage. gl_ClipDistance
// starts with length 1 and relies on updateForClipDistance for its real size.
const slsBUILT_IN_VARIABLE VSBuiltInVariables[] = {
    {0, 0, NULL, "#Out", 0, 22, T_IO_BLOCK, 0, 22, _PerVertexFields, "gl_PerVertex", 2, NULL},
    V(0, 0, "gl_Position", "#Position", 3, 6, T_VEC4, 0, 6, NULL),
    V(0, 0, "gl_PointSize", "#PointSize", 3, 6, T_FLOAT, 0, 6, NULL),
    V(0x10000000, 0, "gl_ClipDistance", "#ClipDistance", 3, 6, T_FLOAT, 1, 6,
      updateForClipDistance),
    V(0x20, 0, "gl_VertexID", "#VertexID", 3, 15, T_INT, 0, 15, NULL),
    V(0x20, 0, "gl_InstanceID", "#InstanceID", 3, 14, T_INT, 0, 14, NULL),
    CV(0, "gl_Color", "#AttrColor", 3, T_VEC4, 0, NULL),
    CV(0, "gl_SecondaryColor", "#AttrSecondaryColor", 3, T_VEC4, 0, NULL),
    CV(0, "gl_Normal", "#Normal", 3, T_VEC3, 0, NULL),
    CV(0, "gl_Vertex", "#Vertex", 3, T_VEC4, 0, NULL),
    CV(0, "gl_FogCoord", "#FogCoord", 3, T_FLOAT, 0, NULL),
    CV(0, "gl_MultiTexCoord0", "#MultiTexCoord0", 3, T_VEC4, 0, NULL),
    CV(0, "gl_MultiTexCoord1", "#MultiTexCoord1", 3, T_VEC4, 0, NULL),
    CV(0, "gl_MultiTexCoord2", "#MultiTexCoord2", 3, T_VEC4, 0, NULL),
    CV(0, "gl_MultiTexCoord3", "#MultiTexCoord3", 3, T_VEC4, 0, NULL),
    CV(0, "gl_MultiTexCoord4", "#MultiTexCoord4", 3, T_VEC4, 0, NULL),
    CV(0, "gl_MultiTexCoord5", "#MultiTexCoord5", 3, T_VEC4, 0, NULL),
    CV(0, "gl_MultiTexCoord6", "#MultiTexCoord6", 3, T_VEC4, 0, NULL),
    CV(0, "gl_MultiTexCoord7", "#MultiTexCoord7", 3, T_VEC4, 0, NULL),
    COMPAT_OUTPUTS(0, 6),
    DEPTH_RANGE,
    slmUNIFORM_STATE_ROWS};
// Taken from the array itself, so rows can be added without touching a number, unlike the member
// counts inside the rows. Now it gives 65: 19 rows written out, 7 from COMPAT_OUTPUTS, 1 from
// DEPTH_RANGE and 38 from slmUNIFORM_STATE_ROWS. It has to stay in this source file, where the
// array's size is known.
const uint32_t VSBuiltInVariableCount = sizeof(VSBuiltInVariables) / sizeof(VSBuiltInVariables[0]);

// Fragment stage. Several names share one symbol: gl_FragColor and gl_FragData both map to
// "#Color", and gl_FragDepthEXT and gl_FragDepth both map to "#Depth" but with different gate
// words. A symbol therefore does not identify a single row. gl_FragCoord reuses the "#Position"
// symbol of the vertex output, here with input storage 7. The compatibility varyings are written
// out instead of using COMPAT_OUTPUTS, because they are inputs and gl_ClipVertex is not among
// them. A varying added to that macro has to be added here by hand.
const slsBUILT_IN_VARIABLE FSBuiltInVariables[] = {
    V(0, 0, "gl_FragCoord", "#Position", 3, 7, T_VEC4, 0, 7, NULL),
    V(0, 0, "gl_FrontFacing", "#FrontFacing", 2, 7, T_BOOL, 0, 7, NULL),
    V(0x10000000, 0, "gl_ClipDistance", "#ClipDistance", 3, 7, T_FLOAT, 1, 7,
      updateForClipDistance),
    V(0x40, 0, "gl_FragColor", "#Color", 2, 8, T_VEC4, 0, 8, NULL),
    V(0x40, 0, "gl_FragData", "#Color", 2, 8, T_VEC4, 1, 8, updateForFragData),
    V(0x4000000, 0, "gl_LastFragData", "#LastFragData", 2, 7, T_VEC4, 1, 7, updateForFragData),
    V(0, 0, "gl_PointCoord", "#PointCoord", 2, 7, T_VEC2, 0, 7, NULL),
    V(0x8, 0, "gl_FragDepthEXT", "#Depth", 3, 8, T_FLOAT, 0, 8, NULL),
    V(0x10000020, 0, "gl_FragDepth", "#Depth", 3, 8, T_FLOAT, 0, 8, NULL),
    CV(0, "gl_FrontColor", "#FrontColor", 7, T_VEC4, 0, NULL),
    CV(0, "gl_BackColor", "#BackColor", 7, T_VEC4, 0, NULL),
    CV(0, "gl_FrontSecondaryColor", "#FrontSecondaryColor", 7, T_VEC4, 0, NULL),
    CV(0, "gl_BackSecondaryColor", "#BackSecondaryColor", 7, T_VEC4, 0, NULL),
    CV(0, "gl_TexCoord", "#TexCoord", 7, T_VEC4, 8, updateForTexCoord),
    CV(0, "gl_FogFragCoord", "#FogFragCoord", 7, T_FLOAT, 0, NULL),
    CV(0, "gl_Color", "#VaryingColor", 7, T_VEC4, 0, NULL),
    CV(0, "gl_SecondaryColor", "#VaryingSecondaryColor", 7, T_VEC4, 0, NULL),
    V(0x200, 0, "gl_HelperInvocation", "#HelperInvocation", 2, 7, T_BOOL, 0, 7, NULL),
    V(0x40000, 0, "gl_SampleID", "#SampleID", 1, 7, T_INT, 0, 7, NULL),
    V(0x40000, 0, "gl_SamplePosition", "#SamplePosition", 2, 7, T_VEC2, 0, 7, NULL),
    V(0x40000, 0, "gl_SampleMaskIn", "#SampleMaskIn", 3, 7, T_INT, 1, 7, updateForSampleMask),
    V(0x40000, 0, "gl_SampleMask", "#SampleMask", 3, 6, T_INT, 1, 6, updateForSampleMask),
    V(0x40000, 0, "gl_NumSamples", "#NumSamples", 1, 2, T_INT, 0, 2, NULL),
    V(0x104000, 0, "gl_PrimitiveID", "#PrimitiveID", 3, 7, T_INT, 0, 7, NULL),
    V(0x104000, 0, "gl_Layer", "#Layer", 3, 7, T_INT, 0, 7, NULL),
    V(0x8000000, 0, "gl_ViewportIndex", "#ViewportIndex", 3, 7, T_INT, 0, 7, NULL),
    DEPTH_RANGE,
    slmUNIFORM_STATE_ROWS};
// Follows the array like the vertex count. It is also 65 at present, from 26 rows written out,
// DEPTH_RANGE and the 38 state rows. The equality with the vertex table is a coincidence, so the
// two counts must not be swapped.
const uint32_t FSBuiltInVariableCount = sizeof(FSBuiltInVariables) / sizeof(FSBuiltInVariables[0]);

// Compute stage. All the rows carry the same pair of gate words, and there are no compatibility
// rows. gl_WorkGroupSize and gl_LocalInvocationIndex have storage 0, unlike the inputs (7) and the
// uniform (2) around them. In GLSL the size is a constant taken from the shader's layout, and the
// index follows from the local id and that size: with size 8 x 4 x 1, id (3, 2, 0) gives 2 * 8 + 3
// = 19. gl_WorkGroupSize is also the one row here whose two qualifiers differ, 0 and 1, so neither
// field can stand in for the other.
const slsBUILT_IN_VARIABLE CSBuiltInVariables[] = {
    V(0x200, 0x8000, "gl_NumWorkGroups", "#num_groups", 3, 2, T_UVEC3, 0, 2, NULL),
    V(0x200, 0x8000, "gl_WorkGroupSize", "#WorkGroupSize", 3, 0, T_UVEC3, 0, 1, NULL),
    V(0x200, 0x8000, "gl_WorkGroupID", "#group_id", 3, 7, T_UVEC3, 0, 7, NULL),
    V(0x200, 0x8000, "gl_LocalInvocationID", "#local_id", 3, 7, T_UVEC3, 0, 7, NULL),
    V(0x200, 0x8000, "gl_GlobalInvocationID", "#global_id", 3, 7, T_UVEC3, 0, 7, NULL),
    V(0x200, 0x8000, "gl_LocalInvocationIndex", "#LocalInvocationIndex", 3, 0, T_UINT, 0, 0, NULL),
};
// Six rows, counted from the array. No shared macro contributes to this table, so changes to the
// compatibility or uniform state rows leave it alone.
const uint32_t CSBuiltInVariableCount = sizeof(CSBuiltInVariables) / sizeof(CSBuiltInVariables[0]);

/* gl_ClipDistance of desktop GLSL (the desktop-language bit of word A): a
 * float array sized by the clip-distance limit. As a member of gl_in or
 * gl_out ("gl_in.<member>" rows) it joins that block; otherwise it is a
 * global output of the stage's unnamed gl_PerVertex block. */
#define CLIP_DISTANCE(name, sym, qual)                                                             \
    V(0x10000000, 0, name, sym, 3, qual, T_FLOAT, 1, qual, updateForClipDistance)

// The input block and its members for the stages that read gl_in. `a` gates the block and
// gl_Position, while `pa` gates gl_PointSize separately: the geometry table passes 0x104000 and
// 0x204000, so point size can be absent while the block is present. gl_ClipDistance ignores both
// arguments and keeps the desktop gate of CLIP_DISTANCE. `len` is the array length of the block
// row and is not repeated on the members, which stay at 0 or 1. The block row comes first, before
// the members that refer to it, and the caller adds the final comma.
#define GL_IN_ROWS(a, pa, len)                                                                     \
    {a, 0, "gl_in", "#In", 0, 21, T_IO_BLOCK, len, 21, _PerVertexFields, "gl_PerVertex", 2, NULL}, \
        V(a, 0, "gl_in.gl_Position", "#In_Position", 3, 23, T_VEC4, 0, 23, NULL),                  \
        V(pa, 0, "gl_in.gl_PointSize", "#In_PointSize", 3, 23, T_FLOAT, 0, 23, NULL),              \
        CLIP_DISTANCE("gl_in.gl_ClipDistance", "#In_ClipDistance", 23)

// Tessellation control stage. The tessellation levels and bounding boxes have storage 19 but
// implementation qualifier 6, so the two fields must be read for different purposes.
// gl_BoundingBoxEXT and gl_BoundingBox share a symbol, a gate and all other fields, so they are
// two spellings of one variable and should change together. Input and output members such as
// gl_in.gl_FrontColor and gl_out.gl_FrontColor also share the symbol "#FrontColor", and only the
// storage, 23 or 24, separates them. The patchDefault rows have no gl_ prefix and carry their own
// second gate word.
const slsBUILT_IN_VARIABLE TCSBuiltInVariables[] = {
    GL_IN_ROWS(0, 0, 32),
    V(0, 0, "gl_PatchVerticesIn", "#TcsPatchVerticesIn", 3, 2, T_INT, 0, 2, NULL),
    V(0, 0, "gl_PrimitiveID", "#PrimitiveID", 3, 7, T_INT, 0, 7, NULL),
    V(0, 0, "gl_InvocationID", "#InvocationID", 3, 7, T_INT, 0, 7, NULL),
    COMPAT_IN_MEMBERS(0x100),
    V(0, 0, "gl_TessLevelOuter", "#TessLevelOuter", 3, 19, T_FLOAT, 4, 6, NULL),
    V(0, 0, "gl_TessLevelInner", "#TessLevelInner", 3, 19, T_FLOAT, 2, 6, NULL),
    V(0, 0x1000, "patchDefaultOuterLevel", "#sh_PatchDefaultOuterLevel", 3, 2, T_FLOAT, 4, 2, NULL),
    V(0, 0x1000, "patchDefaultInnerLevel", "#sh_PatchDefaultInnerLevel", 3, 2, T_FLOAT, 2, 2, NULL),
    {0, 0, "gl_out", "#Out", 0, 22, T_IO_BLOCK, 32, 22, _PerVertexFields, "gl_PerVertex", 2, NULL},
    V(0, 0, "gl_out.gl_Position", "#Position", 3, 24, T_VEC4, 0, 24, NULL),
    V(0, 0, "gl_out.gl_PointSize", "#PointSize", 3, 24, T_FLOAT, 0, 24, NULL),
    CLIP_DISTANCE("gl_out.gl_ClipDistance", "#ClipDistance", 24),
    COMPAT_OUT_MEMBERS,
    V(0x1000000, 0, "gl_BoundingBoxEXT", "#BoundingBox", 3, 19, T_VEC4, 2, 6, NULL),
    V(0x1000000, 0, "gl_BoundingBox", "#BoundingBox", 3, 19, T_VEC4, 2, 6, NULL),
};
// Gives 31 now: 4 rows from GL_IN_ROWS, 7 each from COMPAT_IN_MEMBERS and COMPAT_OUT_MEMBERS, and
// 13 written out or made by CLIP_DISTANCE.
const uint32_t TCSBuiltInVariableCount =
    sizeof(TCSBuiltInVariables) / sizeof(TCSBuiltInVariables[0]);

// Tessellation evaluation stage. It reads the levels that the control stage writes: names, symbols
// and lengths 4 and 2 are the same, but the storage is 20 and the implementation qualifier 7 in
// place of 19 and 6. Keep those rows matched across the two tables, since they describe the same
// data. gl_PatchVerticesIn, in contrast, has a separate symbol in each stage. Outputs are plain
// globals with an unnamed block, as in the vertex table, because this stage writes one vertex per
// invocation and has no gl_out array.
const slsBUILT_IN_VARIABLE TESBuiltInVariables[] = {
    GL_IN_ROWS(0, 0, 32),
    V(0, 0, "gl_PatchVerticesIn", "#TesPatchVerticesIn", 3, 2, T_INT, 0, 2, NULL),
    V(0, 0, "gl_PrimitiveID", "#PrimitiveID", 3, 7, T_INT, 0, 7, NULL),
    V(0, 0, "gl_TessCoord", "#TessCoord", 3, 7, T_VEC3, 0, 7, NULL),
    V(0, 0, "gl_TessLevelOuter", "#TessLevelOuter", 3, 20, T_FLOAT, 4, 7, NULL),
    V(0, 0, "gl_TessLevelInner", "#TessLevelInner", 3, 20, T_FLOAT, 2, 7, NULL),
    COMPAT_IN_MEMBERS(0x100),
    {0, 0, NULL, "#Out", 0, 22, T_IO_BLOCK, 0, 22, _PerVertexFields, "gl_PerVertex", 2, NULL},
    V(0, 0, "gl_Position", "#Position", 3, 6, T_VEC4, 0, 6, NULL),
    V(0, 0, "gl_PointSize", "#PointSize", 3, 6, T_FLOAT, 0, 6, NULL),
    CLIP_DISTANCE("gl_ClipDistance", "#ClipDistance", 6),
    COMPAT_OUTPUTS(0, 6),
};
// Gives 27 now. The macros GL_IN_ROWS, COMPAT_IN_MEMBERS and COMPAT_OUTPUTS bring 18 of these, so
// an edit to one of them changes this count together with those of the other tables that use it.
const uint32_t TESBuiltInVariableCount =
    sizeof(TESBuiltInVariables) / sizeof(TESBuiltInVariables[0]);

// Geometry stage. Inputs come in two styles: members of gl_in, and separate arrays such as
// gl_PositionIn with length 6 and second gate word 0xc0. gl_PositionIn and gl_in.gl_Position share
// the symbol "#In_Position", whereas the color arrays have symbols of their own. gl_PrimitiveIDIn
// is the input and gl_PrimitiveID the output, with different symbols, so they must not be merged.
// "#FrontColor" and the other compatibility symbols occur once as a gl_in member (23) and once as
// an output (6), so matching a symbol without its storage finds the input row first.
const slsBUILT_IN_VARIABLE GSBuiltInVariables[] = {
    GL_IN_ROWS(0x104000, 0x204000, -1),
    V(0x104000, 0xc0, "gl_PrimitiveIDIn", "#PrimitiveIDIn", 3, 7, T_INT, 0, 7, NULL),
    V(0, 0xc0, "gl_PositionIn", "#In_Position", 3, 7, T_VEC4, 6, 7, NULL),
    V(0, 0xc0, "gl_FrontColorIn", "#FrontColorIn", 3, 7, T_VEC4, 6, 7, NULL),
    V(0, 0xc0, "gl_BackColorIn", "#BackColorIn", 3, 7, T_VEC4, 6, 7, NULL),
    V(0, 0xc0, "gl_FrontSecondaryColorIn", "#FrontSecondaryColorIn", 3, 7, T_VEC4, 6, 7, NULL),
    V(0, 0xc0, "gl_BackSecondaryColorIn", "#BackSecondaryColorIn", 3, 7, T_VEC4, 6, 7, NULL),
    V(0x104000, 0, "gl_InvocationID", "#InvocationID", 3, 7, T_INT, 0, 7, NULL),
    COMPAT_IN_MEMBERS(0x100),
    {0x104000, 0, NULL, "#Out", 0, 22, T_IO_BLOCK, 0, 22, _PerVertexFields, "gl_PerVertex", 2,
     NULL},
    V(0x104000, 0xc0, "gl_Position", "#Position", 3, 6, T_VEC4, 0, 6, NULL),
    V(0x204000, 0xc0, "gl_PointSize", "#PointSize", 3, 6, T_FLOAT, 0, 6, NULL),
    CLIP_DISTANCE("gl_ClipDistance", "#ClipDistance", 6),
    V(0x104000, 0xc0, "gl_PrimitiveID", "#PrimitiveID", 3, 6, T_INT, 0, 6, NULL),
    V(0x104000, 0xc0, "gl_Layer", "#Layer", 3, 6, T_INT, 0, 6, NULL),
    V(0x8000000, 0, "gl_ViewportIndex", "#ViewportIndex", 3, 6, T_INT, 0, 6, NULL),
    COMPAT_OUTPUTS(0, 6),
    V(0, 0xc0, "gl_VerticesIn", "#GsVerticesIn", 3, 2, T_INT, 0, 2, NULL),
    DEPTH_RANGE,
    slmUNIFORM_STATE_ROWS};
// Gives 72 now, 38 of them from slmUNIFORM_STATE_ROWS. As that macro also feeds the vertex and
// fragment tables, one row added to it raises three counts by 1.
const uint32_t GSBuiltInVariableCount = sizeof(GSBuiltInVariables) / sizeof(GSBuiltInVariables[0]);

/* Limits: the value is refreshed from the capability word named in the
 * comment at every compile (x4: the word times 4). */
#define K(name, a, b)                                                                              \
    { name, T_INT, 2, 1, {0, 0, 0, 0}, a, b }
// An unsigned constant whose value is written in the row, where K starts at 0 and waits for the
// refresh. The value goes in the first of the four slots and the rest stay 0, matching a component
// count of 1. The second gate word is fixed at 0x80000, so these names share one gate.
#define KU(name, v)                                                                                \
    { name, T_UINT, 2, 1, {v, 0, 0, 0}, 0, 0x80000 }

// Not const, because the limits are written into these rows at each compile; a K row read before
// that holds 0. The size is a fixed macro: too many rows fail to compile, but too few compile
// quietly and leave zeroed entries with a NULL name at the end, so change
// slmBUILT_IN_CONSTANT_COUNT with the list. The two work group limits are T_IVEC3 and use three
// value slots, so they cannot go through K. The nonzero ray flags are single bits meant to be
// combined: opaque 1 with terminate-on-first-hit 4 gives 5.
slsBUILT_IN_CONSTANT BuiltInConstants[slmBUILT_IN_CONSTANT_COUNT] = {
    K("gl_MaxVertexAttribs", 0, 0),
    K("gl_MaxVertexUniformVectors", 0, 0),
    K("gl_MaxVertexOutputVectors", 0, 0),
    K("gl_MaxFragmentInputVectors", 0, 0),
    K("gl_MaxVertexTextureImageUnits", 0, 0),
    K("gl_MaxCombinedTextureImageUnits", 0, 0),
    K("gl_MaxTextureImageUnits", 0, 0),
    K("gl_MaxFragmentUniformVectors", 0, 0),
    K("gl_MaxDrawBuffers", 0, 0),
    K("gl_MaxSamples", 0x40000, 0),
    K("gl_MinProgramTexelOffset", 0x20, 0),
    K("gl_MaxProgramTexelOffset", 0x20, 0),
    K("gl_MaxImageUnits", 0x200, 0),
    K("gl_MaxVertexImageUniforms", 0x200, 0),
    K("gl_MaxFragmentImageUniforms", 0x200, 0),
    K("gl_MaxComputeImageUniforms", 0x200, 0x8000),
    K("gl_MaxCombinedImageUniforms", 0x200, 0),
    K("gl_MaxCombinedShaderOutputResources", 0x200, 0),
    {"gl_MaxComputeWorkGroupCount", T_IVEC3, 3, 3, {0, 0, 0, 0}, 0x200, 0x8000},
    {"gl_MaxComputeWorkGroupSize", T_IVEC3, 3, 3, {0, 0, 0, 0}, 0x200, 0x8000},
    K("gl_MaxComputeUniformComponents", 0x200, 0x8000),
    K("gl_MaxComputeTextureImageUnits", 0x200, 0x8000),
    K("gl_MaxComputeAtomicCounters", 0x200, 0x8000),
    K("gl_MaxComputeAtomicCounterBuffers", 0x200, 0x8000),
    K("gl_MaxVertexAtomicCounters", 0x200, 0),
    K("gl_MaxFragmentAtomicCounters", 0x200, 0),
    K("gl_MaxCombinedAtomicCounters", 0x200, 0),
    K("gl_MaxAtomicCounterBindings", 0x200, 0),
    K("gl_MaxVertexAtomicCounterBuffers", 0x200, 0),
    K("gl_MaxFragmentAtomicCounterBuffers", 0x200, 0),
    K("gl_MaxCombinedAtomicCounterBuffers", 0x200, 0),
    K("gl_MaxAtomicCounterBufferSize", 0x200, 0),
    K("gl_MaxVaryingVectors", 0, 0),
    K("gl_MaxTessControlInputComponents", 0x1c000, 0),
    K("gl_MaxTessControlOutputComponents", 0x1c000, 0),
    K("gl_MaxTessControlTextureImageUnits", 0x1c000, 0),
    K("gl_MaxTessControlImageUniforms", 0x1c000, 0),
    K("gl_MaxTessControlUniformComponents", 0x1c000, 0),
    K("gl_MaxTessControlTotalOutputComponents", 0x1c000, 0),
    K("gl_MaxTessControlAtomicCounters", 0x1c000, 0),
    K("gl_MaxTessControlAtomicCounterBuffers", 0x1c000, 0),
    K("gl_MaxTessEvaluationInputComponents", 0x1c000, 0),
    K("gl_MaxTessEvaluationOutputComponents", 0x1c000, 0),
    K("gl_MaxTessEvaluationTextureImageUnits", 0x1c000, 0),
    K("gl_MaxTessEvaluationImageUniforms", 0x1c000, 0),
    K("gl_MaxTessEvaluationUniformComponents", 0x1c000, 0),
    K("gl_MaxTessEvaluationAtomicCounters", 0x1c000, 0),
    K("gl_MaxTessEvaluationAtomicCounterBuffers", 0x1c000, 0),
    K("gl_MaxTessPatchComponents", 0x1c000, 0),
    K("gl_MaxPatchVertices", 0x1c000, 0),
    K("gl_MaxTessGenLevel", 0x1c000, 0),
    K("gl_MaxGeometryInputComponents", 0x104000, 0),
    K("gl_MaxGeometryOutputComponents", 0x104000, 0),
    K("gl_MaxGeometryImageUniforms", 0x104000, 0),
    K("gl_MaxGeometryTextureImageUnits", 0x104000, 0),
    K("gl_MaxGeometryOutputVertices", 0x104000, 0),
    K("gl_MaxGeometryTotalOutputComponents", 0x104000, 0),
    K("gl_MaxGeometryUniformComponents", 0x104000, 0),
    K("gl_MaxGeometryAtomicCounters", 0x104000, 0),
    K("gl_MaxGeometryAtomicCounterBuffers", 0x104000, 0),
    K("gl_MaxLights", 0, 0),
    {"gl_MaxClipDistances", T_INT, 2, 1, {8, 0, 0, 0}, 0, 0},
    K("gl_MaxClipPlanes", 0, 0),
    K("gl_MaxFragmentUniformComponents", 0, 0),
    K("gl_MaxTextureCoords", 0, 0),
    K("gl_MaxTextureUnits", 0, 0),
    K("gl_MaxVaryingComponents", 0, 0),
    K("gl_MaxVaryingFloats", 0, 0),
    K("gl_MaxVertexUniformComponents", 0, 0),
    K("gl_MaxFragmentInputComponents", 0, 0),
    K("gl_MaxVertexOutputComponents", 0, 0),
    K("gl_MaxGeometryVaryingComponents", 0x104000, 0),
    KU("gl_RayFlagsNoneEXT", 0),
    KU("gl_RayFlagsOpaqueEXT", 1),
    KU("gl_RayFlagsNoOpaqueEXT", 2),
    KU("gl_RayFlagsTerminateOnFirstHitEXT", 4),
    KU("gl_RayFlagsSkipClosestHitShaderEXT", 8),
    KU("gl_RayFlagsCullBackFacingTrianglesEXT", 16),
    KU("gl_RayFlagsCullFrontFacingTrianglesEXT", 32),
    KU("gl_RayFlagsCullOpaqueEXT", 64),
    KU("gl_RayFlagsCullNoOpaqueEXT", 128),
    KU("gl_RayQueryCommittedIntersectionNoneEXT", 0),
    KU("gl_RayQueryCommittedIntersectionTriangleEXT", 1),
    KU("gl_RayQueryCommittedIntersectionGeneratedEXT", 0),
    KU("gl_RayQueryCandidateIntersectionAABBEXT", 1),
};
