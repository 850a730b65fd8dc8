/* Stored texts of the known shaders: each source with its comments and
 * layout removed, one blank between tokens, and a line feed only where a
 * preprocessor directive line begins or ends (the matcher requires the
 * caller's line break there). The two procedural vertex texts share their
 * tail. */
#include "qx_glsl_known_shaders.h"

/* 685 characters. */
const char slKnownProceduralVertexEsHead[] =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "attribute vec4 myVertex; attribute vec4 myVertex1; attribute vec4 myVertex2; attribute "
    "vec4 myVertex3; attribute vec4 myVertex4; uniform mediump float time; varying vec4 "
    "vVertex; varying vec4 vVertex1; varying vec4 vVertex2; varying vec4 vVertex3; varying "
    "vec4 vVertex4; float edgeTerm(vec4 v, float phase) { float ramp = clamp(v.x * 0.5 "
    "+ phase * time, 0.0, 1.0); float wave = smoothstep(-1.0, 1.0, sin(v.y * 3.0 + time "
    "+ phase)); float ridge = clamp(abs(fract(v.x * 2.0 + time * 0.5) - 0.5) * 4.0 - 1.0, "
    "-1.0, 1.0); float crest = smoothstep(0.2, 0.8, fract(v.z * 1.5 - time * 0.25 + phase)); "
    "float blendA = mix(ramp, wave, clamp(v.z * v.z, ";

/* 754 characters. */
const char slKnownProceduralVertexDesktopHead[] =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#else\n"
    "#define highp\n"
    "#define mediump\n"
    "#define lowp\n"
    "#define DESKTOP 100\n"
    "#endif\n"
    "attribute vec4 myVertex; attribute vec4 myVertex1; attribute vec4 myVertex2; attribute "
    "vec4 myVertex3; attribute vec4 myVertex4; uniform mediump float time; varying vec4 "
    "vVertex; varying vec4 vVertex1; varying vec4 vVertex2; varying vec4 vVertex3; varying "
    "vec4 vVertex4; float edgeTerm(vec4 v, float phase) { float ramp = clamp(v.x * 0.5 "
    "+ phase * time, 0.0, 1.0); float wave = smoothstep(-1.0, 1.0, sin(v.y * 3.0 + time "
    "+ phase)); float ridge = clamp(abs(fract(v.x * 2.0 + time * 0.5) - 0.5) * 4.0 - 1.0, "
    "-1.0, 1.0); float crest = smoothstep(0.2, 0.8, fract(v.z * 1.5 - time * 0.25 + phase)); "
    "float blendA = mix(ramp, wave, clamp(v.z * v.z, ";

/* 1341 characters. */
const char slKnownProceduralVertexTail[] =
    "0.0, 1.0)); float blendB = mix(ridge, crest, smoothstep(0.0, 1.0, fract(phase + time "
    "* 0.05))); return mix(blendA, blendB, clamp(0.5 + 0.5 * sin(time * 0.3 + phase * "
    "6.0), 0.0, 1.0)); } float bodyTerm(vec4 v, float phase) { float lift = smoothstep(0.0, "
    "2.0, abs(v.w - phase) + 0.25 * time); float fold = clamp(cos(v.x + v.z - time * 0.75), "
    "-0.5, 0.5) + 0.5; float swell = smoothstep(-0.5, 0.5, sin(v.y * 2.0 - time * 1.25 "
    "+ phase * 3.0)); float shelf = clamp(floor(v.w * 4.0 + time * 0.5) * 0.25 - phase, "
    "0.0, 1.0); float blendA = mix(fold, lift, smoothstep(0.1, 0.9, fract(time * 0.1 + "
    "phase))); float blendB = mix(swell, shelf, clamp(v.x * v.y + 0.5, 0.0, 1.0)); return "
    "mix(blendA, blendB, smoothstep(0.0, 1.0, fract(time * 0.2 - phase))); } void main() "
    "{ float h = edgeTerm(myVertex, 0.100000000000000000000000000000); h += bodyTerm(myVertex, "
    "0.2); h += edgeTerm(myVertex1, 0.3); h += bodyTerm(myVertex1, 0.4); h += edgeTerm(myVertex2, "
    "0.5); h += bodyTerm(myVertex2, 0.6); h += edgeTerm(myVertex3, 0.7); h += bodyTerm(myVertex3, "
    "0.8); h += edgeTerm(myVertex4, 0.9); h += bodyTerm(myVertex4, 1.0); h = h * 0.1; "
    "vVertex = myVertex; vVertex1 = myVertex1; vVertex2 = myVertex2; vVertex3 = myVertex3; "
    "vVertex4 = myVertex4; vec4 p = (myVertex + myVertex1 + myVertex2 + myVertex3 + myVertex4) "
    "* 0.2; gl_Position = vec4(p.x, p.y + h, p.z, 1.0); }";

/* 1705 characters. */
const char slKnownProceduralFragment[] =
    "precision mediump float; uniform float time; varying vec4 vVertex; varying vec4 vVertex1; "
    "varying vec4 vVertex2; varying vec4 vVertex3; varying vec4 vVertex4; float edgeTerm(vec4 "
    "v, float phase) { float ramp = clamp(v.x * 0.5 + phase * time, 0.0, 1.0); float wave "
    "= smoothstep(-1.0, 1.0, sin(v.y * 3.0 + time + phase)); float ridge = clamp(abs(fract(v.x "
    "* 2.0 + time * 0.5) - 0.5) * 4.0 - 1.0, -1.0, 1.0); float crest = smoothstep(0.2, "
    "0.8, fract(v.z * 1.5 - time * 0.25 + phase)); float blendA = mix(ramp, wave, clamp(v.z "
    "* v.z, 0.0, 1.0)); float blendB = mix(ridge, crest, smoothstep(0.0, 1.0, fract(phase "
    "+ time * 0.05))); return mix(blendA, blendB, clamp(0.5 + 0.5 * sin(time * 0.3 + phase "
    "* 6.0), 0.0, 1.0)); } float bodyTerm(vec4 v, float phase) { float lift = smoothstep(0.0, "
    "2.0, abs(v.w - phase) + 0.25 * time); float fold = clamp(cos(v.x + v.z - time * 0.75), "
    "-0.5, 0.5) + 0.5; float swell = smoothstep(-0.5, 0.5, sin(v.y * 2.0 - time * 1.25 "
    "+ phase * 3.0)); float shelf = clamp(floor(v.w * 4.0 + time * 0.5) * 0.25 - phase, "
    "0.0, 1.0); float blendA = mix(fold, lift, smoothstep(0.1, 0.9, fract(time * 0.1 + "
    "phase))); float blendB = mix(swell, shelf, clamp(v.x * v.y + 0.5, 0.0, 1.0)); return "
    "mix(blendA, blendB, smoothstep(0.0, 1.0, fract(time * 0.2 - phase))); } void main() "
    "{ float h = edgeTerm(vVertex, 0.10000000); h += bodyTerm(vVertex, 0.2); h += "
    "edgeTerm(vVertex1, "
    "0.3); h += bodyTerm(vVertex1, 0.4); h += edgeTerm(vVertex2, 0.5); h += bodyTerm(vVertex2, "
    "0.6); h += edgeTerm(vVertex3, 0.7); h += bodyTerm(vVertex3, 0.8); h += edgeTerm(vVertex4, "
    "0.9); h += bodyTerm(vVertex4, 1.0); h = h * 0.1; gl_FragColor = vec4(mix(vec3(0.1, "
    "0.2, 0.5), vec3(0.9, 0.8, 0.4), clamp(h, 0.0, 1.0)), 1.0); }";

/* 572 characters. */
const char slKnownEgyptIrisFragment[] =
    "precision mediump float; uniform samplerCube uniSamplerCubeRad; uniform samplerCube "
    "uniSamplerCubeRad2; uniform float uniSamplerCubeDistance; uniform float "
    "uniSamplerCubeDistance2; "
    "uniform vec3 uniViewDir; void main() { vec3 a = textureCube(uniSamplerCubeRad, "
    "uniViewDir).rgb; "
    "vec3 b = textureCube(uniSamplerCubeRad2, uniViewDir).rgb; float w = uniSamplerCubeDistance "
    "/ (uniSamplerCubeDistance + uniSamplerCubeDistance2); vec3 c = mix(a, b, w); c = "
    "clamp(c, 0.0, 1.0); float l = dot(c, vec3(0.299, 0.587, 0.11400000000000000)); gl_FragColor "
    "= vec4(c * (1.0 + l), l * l); }";

/* 661 characters. */
const char slKnownEgyptSkinnedVertex[] =
    "attribute mediump vec4 atrVertex; attribute highp vec4 atrBoneIndex; attribute highp "
    "vec4 atrBoneWeight; uniform highp mat4 uniModelViewProjectionMatrix; uniform highp "
    "mat3 uniBonesM[32]; uniform highp vec3 uniBonesT[32]; void main() { ivec4 i = "
    "ivec4(atrBoneIndex); "
    "vec3 v = atrVertex.xyz; vec3 p = (uniBonesM[i.x] * v + uniBonesT[i.x]) * atrBoneWeight.x; "
    "p += (uniBonesM[i.y] * v + uniBonesT[i.y]) * atrBoneWeight.y; p += (uniBonesM[i.z] "
    "* v + uniBonesT[i.z]) * atrBoneWeight.z; p += (uniBonesM[i.w] * v + uniBonesT[i.w]) "
    "* atrBoneWeight.w; p = p / max(dot(atrBoneWeight, vec4(1.0)), 0.001); gl_Position "
    "= uniModelViewProjectionMatrix * vec4(p, 1.00000000); }";

/* 1666 characters. */
const char slKnownEgyptSkinnedLitVertex[] =
    "attribute mediump vec4 atrVertex; attribute highp vec4 atrBoneIndex; attribute highp "
    "vec4 atrBoneWeight; attribute mediump vec3 atrNormal; attribute mediump vec2 "
    "atrTexcoordColor; "
    "attribute mediump vec2 atrTexcoordBump; attribute mediump vec3 atrTangent; uniform "
    "highp mat4 uniModelViewProjectionMatrix; uniform highp mat3 uniBonesM[32]; uniform "
    "highp vec3 uniBonesT[32]; uniform highp mat4 uniWorldModelMatrix; uniform highp mat3 "
    "uniWorldNormalMatrix; uniform highp vec4 uniWorldCameraPos; uniform mediump mat4 "
    "uniSunShadowMatrix; varying mediump vec2 varTexcoordColor; varying mediump vec2 "
    "varTexcoordBump; "
    "varying mediump vec3 varWorldNormal; varying mediump vec3 varWorldTangent; varying "
    "mediump vec3 varWorldBiTangent; varying mediump vec3 varWorldEyeDir; varying mediump "
    "vec4 varVertex2; void main() { ivec4 i = ivec4(atrBoneIndex); vec3 v = atrVertex.xyz; "
    "mat3 m = uniBonesM[i.x] * atrBoneWeight.x + uniBonesM[i.y] * atrBoneWeight.y; m += "
    "uniBonesM[i.z] * atrBoneWeight.z + uniBonesM[i.w] * atrBoneWeight.w; vec3 t = uniBonesT[i.x] "
    "* atrBoneWeight.x + uniBonesT[i.y] * atrBoneWeight.y; t += uniBonesT[i.z] * atrBoneWeight.z "
    "+ uniBonesT[i.w] * atrBoneWeight.w; vec4 p = vec4(m * v + t, 1.0); vec4 world = "
    "uniWorldModelMatrix "
    "* p; vec3 n = normalize(uniWorldNormalMatrix * (m * atrNormal)); vec3 tg = "
    "normalize(uniWorldNormalMatrix "
    "* (m * atrTangent)); varTexcoordColor = atrTexcoordColor; varTexcoordBump = atrTexcoordBump; "
    "varWorldNormal = n; varWorldTangent = tg; varWorldBiTangent = cross(n, tg); varWorldEyeDir "
    "= uniWorldCameraPos.xyz - world.xyz; varVertex2 = uniSunShadowMatrix * world; gl_Position "
    "= uniModelViewProjectionMatrix * p * 1.0000000000000; }";

/* 1575 characters. */
const char slKnownMiradaLitVertex[] =
    "attribute highp vec3 fm_position; attribute mediump vec3 fm_normal; attribute mediump "
    "vec3 fm_color; uniform highp mat4 fm_local_to_clip_matrix; uniform highp mat4 "
    "fm_local_to_world_matrix; "
    "uniform highp vec4 fm_view_position; uniform highp vec4 fm_light_position[2]; uniform "
    "highp vec4 fm_light_direction[2]; varying mediump vec3 v_normal; varying mediump "
    "float v_distance; varying mediump vec3 v_half_direction[2]; varying mediump vec3 "
    "v_color; varying mediump vec3 v_light_direction; void main() { vec4 world = "
    "fm_local_to_world_matrix "
    "* vec4(fm_position, 1.0); vec3 view = fm_view_position.xyz - world.xyz; v_distance "
    "= length(view); v_distance = max(v_distance, 0.01); view = view / v_distance; v_normal "
    "= normalize(mat3(fm_local_to_world_matrix) * fm_normal); vec3 l0 = "
    "normalize(fm_light_position[0].xyz "
    "- world.xyz * fm_light_position[0].w); vec3 l1 = normalize(fm_light_direction[1].xyz); "
    "v_half_direction[0] = normalize(l0 + view); v_half_direction[1] = normalize(l1 + "
    "view); v_light_direction = normalize(fm_light_direction[0].xyz) * 0.5; vec3 toLight0 "
    "= fm_light_position[0].xyz - world.xyz; float attenuation0 = 1.0 / (1.0 + 0.05 * "
    "dot(toLight0, toLight0)); float facing = max(dot(v_normal, view), 0.0); float rim "
    "= (1.0 - facing) * (1.0 - facing); float spot = smoothstep(0.5, 0.9, "
    "dot(-normalize(toLight0), "
    "normalize(fm_light_direction[0].xyz))); v_color = fm_color * (0.75 + 0.25 * attenuation0 "
    "* spot) + vec3(rim * 0.1); v_half_direction[0] = v_half_direction[0] * (0.5 + 0.5 "
    "* attenuation0); gl_Position = fm_local_to_clip_matrix * vec4(fm_position, 1.0); "
    "}";

/* 2392 characters. */
const char slKnownShader2499Fragment[] =
    "precision mediump float; uniform vec4 fm_exposure; uniform vec4 fm_light_ambient_color; "
    "uniform vec4 fm_light_color[2]; uniform vec4 fm_light_direction[2]; uniform vec4 "
    "fm_delta_diffuse_color; uniform vec4 fm_delta_specular_color; uniform vec4 "
    "fm_delta_specular_exponent; "
    "uniform vec4 fm_ambient_diffuse_color; uniform vec4 fm_render_pass_fog_parameters; "
    "uniform vec4 fm_render_pass_fog_color; varying vec3 v_normal; varying float v_distance; "
    "varying vec3 v_half_direction[2]; varying vec3 v_color; varying vec3 v_light_direction; "
    "void main() { vec3 n = normalize(v_normal); vec3 base = v_color * fm_delta_diffuse_color.rgb; "
    "vec3 color = fm_light_ambient_color.rgb * fm_ambient_diffuse_color.rgb * v_color; "
    "float d0 = max(dot(n, normalize(v_light_direction)), 0.0); float d1 = max(dot(n, "
    "-fm_light_direction[1].xyz), 0.0); float s0 = pow(max(dot(n, normalize(v_half_direction[0])), "
    "0.0), fm_delta_specular_exponent.x); float s1 = pow(max(dot(n, "
    "normalize(v_half_direction[1])), "
    "0.0), fm_delta_specular_exponent.x); color += fm_light_color[0].rgb * (base * d0 "
    "+ fm_delta_specular_color.rgb * s0); color += fm_light_color[1].rgb * (base * d1 "
    "+ fm_delta_specular_color.rgb * s1); float fogStart = fm_render_pass_fog_parameters.x; "
    "float fogRange = fm_render_pass_fog_parameters.y - fogStart; float fog = clamp((v_distance "
    "- fogStart) / fogRange, 0.0, 1.0) * fm_render_pass_fog_parameters.z; color = mix(color, "
    "fm_render_pass_fog_color.rgb, fog); vec3 exposed = vec3(1.0) - exp(-color * fm_exposure.x); "
    "float luma = dot(exposed, vec3(0.2126, 0.7152, 0.0722)); exposed = mix(vec3(luma), "
    "exposed, clamp(fm_exposure.y, 0.0, 1.0)); exposed = pow(exposed, vec3(1.0 / "
    "max(fm_exposure.z, "
    "0.10000000000000000000000000000000000))); float vignette = clamp(1.0 - 0.5 * fog "
    "* fog, 0.0, 1.0); vec3 warm = exposed * vec3(1.05, 1.0, 0.95); vec3 cool = exposed "
    "* vec3(0.95, 1.0, 1.05); float temperature = clamp(0.5 + 0.5 * (fm_light_color[0].a "
    "- fm_light_color[1].a), 0.0, 1.0); exposed = mix(cool, warm, temperature) * vignette; "
    "float peak = max(max(exposed.r, exposed.g), exposed.b); exposed = exposed / max(peak, "
    "1.0); float grain = fract(sin(dot(n.xy, vec2(12.9898, 78.233))) * 43758.5453) * 0.01; "
    "exposed = clamp(exposed + vec3(grain - 0.005), 0.0, 1.0); exposed = exposed + "
    "fm_light_ambient_color.a "
    "* fm_ambient_diffuse_color.a * (vec3(1.0) - exposed) * 0.05; gl_FragColor = vec4(exposed, "
    "fm_exposure.w); }";
