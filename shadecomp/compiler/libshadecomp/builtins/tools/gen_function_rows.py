#!/usr/bin/env python3
"""Writes qx_glsl_builtin_function_rows.cpp: the rows of the built-in function
tables, one row per overload and one row per line, from the GLSL 4.30 and
ESSL 3.20 built-in function lists, and each function name's rows across the
tables. The build runs it (builtins/sources.cmake)
into the build tree; the output is never checked in:

    python3 tools/gen_function_rows.py --output qx_glsl_builtin_function_rows.cpp
    python3 tools/gen_function_rows.py --counts     # rows per table
"""
import os
import sys

# Gates (extension word A / word B).
ES100 = 0x40          # ES 1.00 or desktop
ES300 = 0x20          # ES 3.00+, desktop 1.30+
ES310 = 0x200         # ES 3.10+, desktop 1.30+
ES310_ONLY = 0x20000000
DESKTOP = 0x10000000
DOUBLE = 0x8000000
HW_ATRIG = 0x80000000
EXT_TEX3D = 0x2
EXT_TEXARRAY = 0x4
EXT_EXTERNAL = 0x10
EXT_EXTERNAL_ESSL3 = 0x40000000
EXT_TEXBUFFER = 0x800000
EXT_SHADOW = 0x80
B_RECT = 0x2000
B_GL140 = 0x4000
B_TEXLOD = 0x10000

GF = ['T_FLOAT', 'T_VEC2', 'T_VEC3', 'T_VEC4']
GD = ['T_DOUBLE', 'T_DVEC2', 'T_DVEC3', 'T_DVEC4']
GI = ['T_INT', 'T_IVEC2', 'T_IVEC3', 'T_IVEC4']
GU = ['T_UINT', 'T_UVEC2', 'T_UVEC3', 'T_UVEC4']
GB = ['T_BOOL', 'T_BVEC2', 'T_BVEC3', 'T_BVEC4']
MATS = ['T_MAT2', 'T_MAT3', 'T_MAT4', 'T_MAT2X3', 'T_MAT2X4', 'T_MAT3X2', 'T_MAT3X4', 'T_MAT4X2', 'T_MAT4X3']
DMATS = [m.replace('T_MAT', 'T_DMAT') for m in MATS]
SQ = ['T_MAT2', 'T_MAT3', 'T_MAT4']
DSQ = ['T_DMAT2', 'T_DMAT3', 'T_DMAT4']


def col(m):
    """Column vector type of a matrix token (rows = second dimension)."""
    d = 'D' if 'DMAT' in m else ''
    v = 'T_DVEC' if d else 'T_VEC'
    n = m.split('MAT')[1]
    rows = n[-1] if 'X' in n else n
    return v + rows


def rowv(m):
    d = 'D' if 'DMAT' in m else ''
    v = 'T_DVEC' if d else 'T_VEC'
    n = m.split('MAT')[1]
    cols = n[0]
    return v + cols


def transposed(m):
    n = m.split('MAT')[1]
    if 'X' not in n:
        return m
    c, r = n.split('X')
    return m.split('MAT')[0] + 'MAT' + r + 'X' + c


rows = {k: [] for k in ('vs', 'nonvs', 'gs', 'common', 'ext', 'intr', 'fsintr')}


def fn(table, name, ret, params, a=0, b=0, flags=0, ev=False, gen=True, access=None):
    rows[table].append(dict(name=name, ret=ret, params=list(params), a=a, b=b, flags=flags, access=access))


def each(table, name, retf, types, paramsf, **kw):
    for t in types:
        fn(table, name, retf(t), paramsf(t), **kw)


same = lambda t: t
scal = {'T_VEC2': 'T_FLOAT', 'T_VEC3': 'T_FLOAT', 'T_VEC4': 'T_FLOAT', 'T_FLOAT': 'T_FLOAT'}


def scalar_of(t):
    for g in (GF, GD, GI, GU, GB):
        if t in g:
            return g[0]
    raise KeyError(t)


def bvec_of(t):
    for g in (GF, GD, GI, GU, GB):
        if t in g:
            return GB[g.index(t)]
    raise KeyError(t)


# ---------------------------------------------------------------------------
# Sampler families: (float, int, uint) tokens per form.
G = {
    '1D': ['T_SAMPLER1D', 'T_ISAMPLER1D', 'T_USAMPLER1D'],
    '2D': ['T_SAMPLER2D', 'T_ISAMPLER2D', 'T_USAMPLER2D'],
    '3D': ['T_SAMPLER3D', 'T_ISAMPLER3D', 'T_USAMPLER3D'],
    'Cube': ['T_SAMPLERCUBE', 'T_ISAMPLERCUBE', 'T_USAMPLERCUBE'],
    '1DArray': ['T_SAMPLER1DARRAY', 'T_ISAMPLER1DARRAY', 'T_USAMPLER1DARRAY'],
    '2DArray': ['T_SAMPLER2DARRAY', 'T_ISAMPLER2DARRAY', 'T_USAMPLER2DARRAY'],
    'CubeArray': ['T_SAMPLERCUBEARRAY', 'T_ISAMPLERCUBEARRAY', 'T_USAMPLERCUBEARRAY'],
    '2DRect': ['T_SAMPLER2DRECT', 'T_ISAMPLER2DRECT', 'T_USAMPLER2DRECT'],
    'Buffer': ['T_SAMPLERBUFFER', 'T_ISAMPLERBUFFER', 'T_USAMPLERBUFFER'],
    '2DMS': ['T_SAMPLER2DMS', 'T_ISAMPLER2DMS', 'T_USAMPLER2DMS'],
    '2DMSArray': ['T_SAMPLER2DMSARRAY', 'T_ISAMPLER2DMSARRAY', 'T_USAMPLER2DMSARRAY'],
}
RET4 = ['T_VEC4', 'T_IVEC4', 'T_UVEC4']
PRE = ['float', 'int', 'uint']
# Coordinate of texture(), offset size, projective coordinates, gradient size.
COORD = {'1D': 'T_FLOAT', '2D': 'T_VEC2', '3D': 'T_VEC3', 'Cube': 'T_VEC3', '1DArray': 'T_VEC2',
         '2DArray': 'T_VEC3', 'CubeArray': 'T_VEC4', '2DRect': 'T_VEC2'}
OFF = {'1D': 'T_INT', '2D': 'T_IVEC2', '3D': 'T_IVEC3', '1DArray': 'T_INT', '2DArray': 'T_IVEC2', '2DRect': 'T_IVEC2'}
PROJ = {'1D': ['T_VEC2', 'T_VEC4'], '2D': ['T_VEC3', 'T_VEC4'], '3D': ['T_VEC4'], '2DRect': ['T_VEC3', 'T_VEC4']}
GRAD = {'1D': 'T_FLOAT', '2D': 'T_VEC2', '3D': 'T_VEC3', 'Cube': 'T_VEC3', '1DArray': 'T_FLOAT',
        '2DArray': 'T_VEC2', 'CubeArray': 'T_VEC3', '2DRect': 'T_VEC2'}
FETCH = {'1D': 'T_INT', '2D': 'T_IVEC2', '3D': 'T_IVEC3', '1DArray': 'T_IVEC2', '2DArray': 'T_IVEC3',
         '2DRect': 'T_IVEC2', 'Buffer': 'T_INT'}
# Shadow samplers: token, coordinate (with reference), projective, offset, gradient.
SH = {
    '1DShadow': ('T_SAMPLER1DSHADOW', 'T_VEC3', 'T_VEC4', 'T_INT', 'T_FLOAT'),
    '2DShadow': ('T_SAMPLER2DSHADOW', 'T_VEC3', 'T_VEC4', 'T_IVEC2', 'T_VEC2'),
    'CubeShadow': ('T_SAMPLERCUBESHADOW', 'T_VEC4', None, None, 'T_VEC3'),
    '1DArrayShadow': ('T_SAMPLER1DARRAYSHADOW', 'T_VEC3', None, 'T_INT', 'T_FLOAT'),
    '2DArrayShadow': ('T_SAMPLER2DARRAYSHADOW', 'T_VEC4', None, 'T_IVEC2', 'T_VEC2'),
    '2DRectShadow': ('T_SAMPLER2DRECTSHADOW', 'T_VEC3', 'T_VEC4', 'T_IVEC2', 'T_VEC2'),
}


def gate_form(form):
    """Gate of the standard overloads of a sampler form."""
    if form in ('1D', '1DArray', '1DShadow', '1DArrayShadow'):
        return DESKTOP, 0
    if form in ('2DRect', '2DRectShadow'):
        return 0, B_GL140
    if form in ('CubeArray',):
        return ES310, 0
    if form == 'Buffer':
        return EXT_TEXBUFFER, 0
    return ES300, 0


def tex(table, name, forms, extra_after, bias=False, shadow_forms=(), kind='coord'):
    """Standard overloads: `extra_after(form)` gives the parameters after the
    coordinate; kind picks the coordinate list."""
    for form in forms:
        coords = PROJ[form] if kind == 'proj' else [COORD[form]]
        for c in coords:
            for i in range(3):
                a, b = gate_form(form)
                ps = [G[form][i], c] + extra_after(form)
                if bias:
                    ps.append('T_FLOAT')
                fn(table, name, RET4[i], ps, a=a, b=b)
    for sf in shadow_forms:
        tok, c, p, o, g = SH[sf]
        cc = p if kind == 'proj' else c
        a, b = gate_form(sf)
        ps = [tok, cc] + extra_after(sf)
        if bias:
            ps.append('T_FLOAT')
        fn(table, name, 'T_FLOAT', ps, a=a, b=b)


def off_of(form):
    return OFF[form] if form in OFF else SH[form][3]


def grad_of(form):
    return GRAD[form] if form in GRAD else SH[form][4]


# ---------------------------------------------------------------------------
# Vertex texture table.
V = 'vs'
L = ES100
fn(V, 'texture1DLod', 'T_VEC4', ['T_SAMPLER1D', 'T_FLOAT', 'T_FLOAT'], a=L)
fn(V, 'texture1DProjLod', 'T_VEC4', ['T_SAMPLER1D', 'T_VEC2', 'T_FLOAT'], a=L)
fn(V, 'texture1DProjLod', 'T_VEC4', ['T_SAMPLER1D', 'T_VEC4', 'T_FLOAT'], a=L)
fn(V, 'texture2DLod', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC2', 'T_FLOAT'], a=L)
fn(V, 'texture2DProjLod', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC3', 'T_FLOAT'], a=L)
fn(V, 'texture2DProjLod', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC4', 'T_FLOAT'], a=L)
fn(V, 'texture3DLod', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC3', 'T_FLOAT'], a=L)
fn(V, 'texture3DProjLod', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC4', 'T_FLOAT'], a=L)
fn(V, 'textureCubeLod', 'T_VEC4', ['T_SAMPLERCUBE', 'T_VEC3', 'T_FLOAT'], a=L)
fn(V, 'shadow1DLod', 'T_VEC4', ['T_SAMPLER1DSHADOW', 'T_VEC3', 'T_FLOAT'], a=L)
fn(V, 'shadow1DProjLod', 'T_VEC4', ['T_SAMPLER1DSHADOW', 'T_VEC4', 'T_FLOAT'], a=L)
fn(V, 'shadow2DLod', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC3', 'T_FLOAT'], a=L)
fn(V, 'shadow2DProjLod', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC4', 'T_FLOAT'], a=L)
LOD_ROWS = list(rows[V])
fn(V, 'texture2DRect', 'T_VEC4', ['T_SAMPLER2DRECT', 'T_VEC2'], b=B_RECT)
fn(V, 'texture2DRectProj', 'T_VEC4', ['T_SAMPLER2DRECT', 'T_VEC3'], b=B_RECT)
fn(V, 'texture2DRectProj', 'T_VEC4', ['T_SAMPLER2DRECT', 'T_VEC4'], b=B_RECT)
fn(V, 'texture3DLod', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC3', 'T_FLOAT'], a=EXT_TEX3D)
fn(V, 'texture3DProjLod', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC4', 'T_FLOAT'], a=EXT_TEX3D)
fn(V, 'texture1DArrayLod', 'T_VEC4', ['T_SAMPLER1DARRAY', 'T_VEC2', 'T_FLOAT'], a=EXT_TEXARRAY)
fn(V, 'texture2DArrayLod', 'T_VEC4', ['T_SAMPLER2DARRAY', 'T_VEC3', 'T_FLOAT'], a=EXT_TEXARRAY)
fn(V, 'shadow1DArrayLod', 'T_VEC4', ['T_SAMPLER1DARRAYSHADOW', 'T_VEC3', 'T_FLOAT'], a=EXT_TEXARRAY)
fn(V, 'ftransform', 'T_VEC4', [])

# ---------------------------------------------------------------------------
# Non-vertex texture table: implicit-derivative forms.
N = 'nonvs'
for r in LOD_ROWS:
    fn(N, r['name'], r['ret'], r['params'], b=B_TEXLOD)
fn(N, 'texture2DRect', 'T_VEC4', ['T_SAMPLER2DRECT', 'T_VEC2'], b=B_RECT)
fn(N, 'texture2DRectProj', 'T_VEC4', ['T_SAMPLER2DRECT', 'T_VEC3'], b=B_RECT)
fn(N, 'texture2DRectProj', 'T_VEC4', ['T_SAMPLER2DRECT', 'T_VEC4'], b=B_RECT)
fn(N, 'texture3D', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC3', 'T_FLOAT'], a=EXT_TEX3D)
fn(N, 'texture3DProj', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC4', 'T_FLOAT'], a=EXT_TEX3D)
for gate in (EXT_TEXARRAY, DESKTOP):
    fn(N, 'texture1DArray', 'T_VEC4', ['T_SAMPLER1DARRAY', 'T_VEC2', 'T_FLOAT'], a=gate)
    fn(N, 'texture2DArray', 'T_VEC4', ['T_SAMPLER2DARRAY', 'T_VEC3', 'T_FLOAT'], a=gate)
    fn(N, 'shadow1DArray', 'T_VEC4', ['T_SAMPLER1DARRAYSHADOW', 'T_VEC3', 'T_FLOAT'], a=gate)
# texture with bias
tex(N, 'texture', ['1D', '2D', '3D', 'Cube', '1DArray', '2DArray', 'CubeArray'], lambda f: [], bias=True,
    shadow_forms=['1DShadow', '2DShadow', 'CubeShadow', '1DArrayShadow'])
fn(N, 'texture', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC3', 'T_FLOAT'], a=DESKTOP)
tex(N, 'textureProj', ['1D', '2D', '3D'], lambda f: [], bias=True, shadow_forms=['1DShadow', '2DShadow'],
    kind='proj')
tex(N, 'textureOffset', ['1D', '2D', '3D', '1DArray', '2DArray'], lambda f: [off_of(f)], bias=True,
    shadow_forms=['1DShadow', '2DShadow', '1DArrayShadow'])
tex(N, 'textureProjOffset', ['1D', '2D', '3D'], lambda f: [off_of(f)], bias=True,
    shadow_forms=['1DShadow', '2DShadow'], kind='proj')
# The legacy lookups with a bias (fragment-side forms): ESSL 1.00 has the 2D
# and cube ones (cube and 2D in the common table), desktop GLSL every one.
fn(N, 'texture1D', 'T_VEC4', ['T_SAMPLER1D', 'T_FLOAT', 'T_FLOAT'], a=DESKTOP)
fn(N, 'texture1DProj', 'T_VEC4', ['T_SAMPLER1D', 'T_VEC2', 'T_FLOAT'], a=DESKTOP)
fn(N, 'texture1DProj', 'T_VEC4', ['T_SAMPLER1D', 'T_VEC4', 'T_FLOAT'], a=DESKTOP)
fn(N, 'texture2DProj', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC3', 'T_FLOAT'], a=ES100)
fn(N, 'texture2DProj', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC4', 'T_FLOAT'], a=ES100)
fn(N, 'texture3D', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC3', 'T_FLOAT'], a=DESKTOP)
fn(N, 'texture3DProj', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC4', 'T_FLOAT'], a=DESKTOP)
fn(N, 'shadow1D', 'T_VEC4', ['T_SAMPLER1DSHADOW', 'T_VEC3', 'T_FLOAT'], a=DESKTOP)
fn(N, 'shadow2D', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC3', 'T_FLOAT'], a=DESKTOP)
fn(N, 'shadow1DProj', 'T_VEC4', ['T_SAMPLER1DSHADOW', 'T_VEC4', 'T_FLOAT'], a=DESKTOP)
fn(N, 'shadow2DProj', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC4', 'T_FLOAT'], a=DESKTOP)
fn(N, 'shadow2DRect', 'T_VEC4', ['T_SAMPLER2DRECTSHADOW', 'T_VEC3'], a=DESKTOP)
fn(N, 'shadow2DRectProj', 'T_VEC4', ['T_SAMPLER2DRECTSHADOW', 'T_VEC4'], a=DESKTOP)
for d in ('dFdx', 'dFdy', 'fwidth'):
    each(N, d, same, GF, lambda t: [t], a=0x10000021)

# ---------------------------------------------------------------------------
# Geometry table.
fn('gs', 'EmitVertex', 'T_VOID', [], a=0x104000, b=0xc0)
fn('gs', 'EndPrimitive', 'T_VOID', [], a=0x104000, b=0xc0)
fn('gs', 'EmitStreamVertex', 'T_VOID', ['T_INT'], a=0x10104000)
fn('gs', 'EndStreamPrimitive', 'T_VOID', ['T_INT'], a=0x10104000)

# ---------------------------------------------------------------------------
# Common table.
C = 'common'
for f in ('radians', 'degrees', 'sin', 'cos'):
    each(C, f, same, GF, lambda t: [t])
for f in ('sinh', 'cosh', 'tanh', 'asinh', 'atanh'):
    each(C, f, same, GF, lambda t: [t], a=ES300)
for f in ('pow',):
    each(C, f, same, GF, lambda t: [t, t])
for f in ('exp', 'log', 'exp2', 'log2', 'sqrt', 'inversesqrt'):
    each(C, f, same, GF, lambda t: [t])
for f in ('sqrt', 'inversesqrt'):
    each(C, f, same, GD, lambda t: [t], a=DOUBLE)
each(C, 'abs', same, GF, lambda t: [t])
each(C, 'abs', same, GI, lambda t: [t], a=ES300)
each(C, 'abs', same, GD, lambda t: [t], a=DOUBLE)
each(C, 'sign', same, GF, lambda t: [t])
each(C, 'sign', same, GI, lambda t: [t], a=ES300)
each(C, 'sign', same, GD, lambda t: [t], a=DOUBLE)
for f in ('floor', 'ceil', 'fract'):
    each(C, f, same, GF, lambda t: [t])
    each(C, f, same, GD, lambda t: [t], a=DOUBLE)
each(C, 'trunc', same, GF, lambda t: [t], a=ES300)
each(C, 'trunc', same, GD, lambda t: [t], a=DOUBLE)
each(C, 'mod', same, GF, lambda t: [t, t])
each(C, 'mod', same, GF[1:], lambda t: [t, 'T_FLOAT'])
each(C, 'mod', same, GD, lambda t: [t, t], a=DOUBLE)
each(C, 'mod', same, GD[1:], lambda t: [t, 'T_DOUBLE'], a=DOUBLE)
for f in ('min', 'max'):
    for g, gate in ((GF, 0), (GI, ES300), (GU, ES300), (GD, DOUBLE)):
        each(C, f, same, g, lambda t: [t, t], a=gate)
        each(C, f, same, g[1:], lambda t, s=g[0]: [t, s], a=gate)
for g, gate in ((GF, 0), (GI, ES300), (GU, ES300), (GD, DOUBLE)):
    each(C, 'clamp', same, g, lambda t: [t, t, t], a=gate)
    each(C, 'clamp', same, g[1:], lambda t, s=g[0]: [t, s, s], a=gate)
each(C, 'mix', same, GF, lambda t: [t, t, t])
each(C, 'mix', same, GF[1:], lambda t: [t, t, 'T_FLOAT'])
each(C, 'mix', same, GD, lambda t: [t, t, t], a=DOUBLE)
each(C, 'mix', same, GD[1:], lambda t: [t, t, 'T_DOUBLE'], a=DOUBLE)
each(C, 'mix', same, GF, lambda t: [t, t, bvec_of(t)], a=ES300)
each(C, 'mix', same, GD, lambda t: [t, t, bvec_of(t)], a=DOUBLE)
for g in (GI, GU, GB):
    each(C, 'mix', same, g, lambda t: [t, t, bvec_of(t)], a=ES310_ONLY)
for f in ('acos', 'asin', 'atan'):
    each(C, f, same, GF, lambda t: [t], a=HW_ATRIG)
each(C, 'atan', same, GF, lambda t: [t, t], a=HW_ATRIG)
each(C, 'acosh', same, GF, lambda t: [t], a=HW_ATRIG | ES300, flags=0x800)
each(C, 'step', same, GF, lambda t: [t, t])
each(C, 'step', same, GF[1:], lambda t: ['T_FLOAT', t])
each(C, 'step', same, GD, lambda t: [t, t], a=DOUBLE)
each(C, 'step', same, GD[1:], lambda t: ['T_DOUBLE', t], a=DOUBLE)
each(C, 'smoothstep', same, GF, lambda t: [t, t, t])
each(C, 'smoothstep', same, GF[1:], lambda t: ['T_FLOAT', 'T_FLOAT', t])
each(C, 'smoothstep', same, GD, lambda t: [t, t, t], a=DOUBLE)
each(C, 'smoothstep', same, GD[1:], lambda t: ['T_DOUBLE', 'T_DOUBLE', t], a=DOUBLE)
for f in ('isnan', 'isinf'):
    each(C, f, bvec_of, GF, lambda t: [t], a=ES300)
    each(C, f, bvec_of, GD, lambda t: [t], a=DOUBLE)
each(C, 'floatBitsToInt', lambda t: GI[GF.index(t)], GF, lambda t: [t], a=ES300)
each(C, 'floatBitsToUint', lambda t: GU[GF.index(t)], GF, lambda t: [t], a=ES300)
each(C, 'intBitsToFloat', lambda t: GF[GI.index(t)], GI, lambda t: [t], a=ES300)
each(C, 'uintBitsToFloat', lambda t: GF[GU.index(t)], GU, lambda t: [t], a=ES300)
for g, gate in ((GF, 0), (GD, DOUBLE)):
    each(C, 'length', lambda t, s=g[0]: s, g, lambda t: [t], a=gate)
    each(C, 'distance', lambda t, s=g[0]: s, g, lambda t: [t, t], a=gate)
    each(C, 'dot', lambda t, s=g[0]: s, g, lambda t: [t, t], a=gate)
    fn(C, 'cross', g[2], [g[2], g[2]], a=gate)
    each(C, 'normalize', same, g, lambda t: [t], a=gate)
    each(C, 'faceforward', same, g, lambda t: [t, t, t], a=gate)
    each(C, 'refract', same, g, lambda t, s=g[0]: [t, t, s], a=gate)
for ms, gate in ((MATS, 0), (DMATS, DOUBLE)):
    each(C, 'matrixCompMult', same, ms, lambda t: [t, t], a=gate)
for ms, gate in ((MATS, ES300), (DMATS, DOUBLE)):
    each(C, 'outerProduct', same, ms, lambda t: [col(t), rowv(t)], a=gate)
    each(C, 'transpose', transposed, ms, lambda t: [t], a=gate)
for ms, gate in ((SQ, ES300), (DSQ, DOUBLE)):
    each(C, 'determinant', lambda t: 'T_DOUBLE' if 'DMAT' in t else 'T_FLOAT', ms, lambda t: [t], a=gate)
    each(C, 'inverse', same, ms, lambda t: [t], a=gate)
for f in ('lessThan', 'lessThanEqual', 'greaterThan', 'greaterThanEqual'):
    for g, gate in ((GF, 0), (GI, 0), (GU, ES300)):
        each(C, f, bvec_of, g[1:], lambda t: [t, t], a=gate)
for f in ('equal', 'notEqual'):
    for g, gate in ((GF, 0), (GI, 0), (GU, ES300), (GB, 0)):
        each(C, f, bvec_of, g[1:], lambda t: [t, t], a=gate)
for f in ('any', 'all', 'not'):
    each(C, f, lambda t: t if f == 'not' else 'T_BOOL', GB[1:], lambda t: [t])

# Legacy texture functions.
fn(C, 'texture1D', 'T_VEC4', ['T_SAMPLER1D', 'T_FLOAT'], a=DESKTOP)
fn(C, 'texture1DProj', 'T_VEC4', ['T_SAMPLER1D', 'T_VEC2'], a=DESKTOP)
fn(C, 'texture1DProj', 'T_VEC4', ['T_SAMPLER1D', 'T_VEC4'], a=DESKTOP)
fn(C, 'texture2D', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC2'], a=ES100)
fn(C, 'texture2D', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC2', 'T_FLOAT'], a=ES100)
fn(C, 'texture2DProj', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC3'], a=ES100)
fn(C, 'texture2DProj', 'T_VEC4', ['T_SAMPLER2D', 'T_VEC4'], a=ES100)
for gate in (ES100, EXT_TEX3D):
    fn(C, 'texture3D', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC3'], a=gate)
    fn(C, 'texture3DProj', 'T_VEC4', ['T_SAMPLER3D', 'T_VEC4'], a=gate)
fn(C, 'textureCube', 'T_VEC4', ['T_SAMPLERCUBE', 'T_VEC3'], a=ES100)
fn(C, 'textureCube', 'T_VEC4', ['T_SAMPLERCUBE', 'T_VEC3', 'T_FLOAT'], a=ES100)
fn(C, 'shadow1D', 'T_VEC4', ['T_SAMPLER1DSHADOW', 'T_VEC3'], a=DESKTOP)
fn(C, 'shadow1DProj', 'T_VEC4', ['T_SAMPLER1DSHADOW', 'T_VEC4'], a=DESKTOP)
fn(C, 'shadow2D', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC3'], a=DESKTOP)
fn(C, 'shadow2DProj', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC4'], a=DESKTOP)
fn(C, 'texture2D', 'T_VEC4', ['T_SAMPLEREXTERNALOES', 'T_VEC2'], a=EXT_EXTERNAL)
fn(C, 'texture2DProj', 'T_VEC4', ['T_SAMPLEREXTERNALOES', 'T_VEC3'], a=EXT_EXTERNAL)
fn(C, 'texture2DProj', 'T_VEC4', ['T_SAMPLEREXTERNALOES', 'T_VEC4'], a=EXT_EXTERNAL)
for gate in (EXT_TEXARRAY, DESKTOP):
    fn(C, 'texture1DArray', 'T_VEC4', ['T_SAMPLER1DARRAY', 'T_VEC2'], a=gate)
    fn(C, 'texture2DArray', 'T_VEC4', ['T_SAMPLER2DARRAY', 'T_VEC3'], a=gate)
    fn(C, 'shadow1DArray', 'T_VEC4', ['T_SAMPLER1DARRAYSHADOW', 'T_VEC3'], a=gate)
    fn(C, 'shadow2DArray', 'T_VEC4', ['T_SAMPLER2DARRAYSHADOW', 'T_VEC4'], a=gate)

# Standard texture functions.
tex(C, 'texture', ['1D', '2D', '3D', 'Cube', '1DArray', '2DArray', 'CubeArray', '2DRect'], lambda f: [],
    shadow_forms=['1DShadow', '2DShadow', 'CubeShadow', '1DArrayShadow', '2DArrayShadow', '2DRectShadow'])
fn(C, 'texture', 'T_FLOAT', ['T_SAMPLERCUBEARRAYSHADOW', 'T_VEC4', 'T_FLOAT'], a=ES310)
fn(C, 'texture', 'T_VEC4', ['T_SAMPLER2DSHADOW', 'T_VEC3'], a=DESKTOP)
fn(C, 'texture', 'T_VEC4', ['T_SAMPLEREXTERNALOES', 'T_VEC2'], a=EXT_EXTERNAL_ESSL3)
tex(C, 'textureProj', ['1D', '2D', '3D'], lambda f: [], shadow_forms=['1DShadow', '2DShadow'], kind='proj')
for c in ('T_VEC3', 'T_VEC4'):
    for i in range(3):
        fn(C, 'textureProj', RET4[i], [G['2DRect'][i], c], b=B_GL140)
fn(C, 'textureProj', 'T_FLOAT', ['T_SAMPLER2DRECTSHADOW', 'T_VEC4'], b=B_GL140)
fn(C, 'textureProj', 'T_VEC4', ['T_SAMPLEREXTERNALOES', 'T_VEC3'], a=EXT_EXTERNAL_ESSL3)
fn(C, 'textureProj', 'T_VEC4', ['T_SAMPLEREXTERNALOES', 'T_VEC4'], a=EXT_EXTERNAL_ESSL3)
tex(C, 'textureLod', ['1D', '2D', '3D', 'Cube', '1DArray', '2DArray', 'CubeArray'], lambda f: ['T_FLOAT'],
    shadow_forms=['1DShadow', '2DShadow', '1DArrayShadow'])
tex(C, 'textureOffset', ['1D', '2D', '3D', '2DRect', '1DArray', '2DArray'], lambda f: [off_of(f)],
    shadow_forms=['2DRectShadow', '1DShadow', '2DShadow', '1DArrayShadow'])
# No ESSL version has the array-shadow form of textureOffset: desktop only.
fn(C, 'textureOffset', 'T_FLOAT', ['T_SAMPLER2DARRAYSHADOW', 'T_VEC4', 'T_IVEC2'], a=DESKTOP)
for form in ('1D', '2D', '3D', '2DRect', '1DArray', '2DArray', 'Buffer'):
    for i in range(3):
        a, b = gate_form(form)
        ps = [G[form][i], FETCH[form]] + ([] if form in ('2DRect', 'Buffer') else ['T_INT'])
        fn(C, 'texelFetch', RET4[i], ps, a=a, b=b)
fn(C, 'texelFetch', 'T_VEC4', ['T_SAMPLEREXTERNALOES', 'T_IVEC2', 'T_INT'], a=EXT_EXTERNAL_ESSL3)
for form in ('1D', '2D', '3D', '2DRect', '1DArray', '2DArray'):
    for i in range(3):
        a, b = gate_form(form)
        ps = [G[form][i], FETCH[form]] + ([] if form == '2DRect' else ['T_INT']) + [OFF[form]]
        fn(C, 'texelFetchOffset', RET4[i], ps, a=a, b=b)
tex(C, 'textureProjOffset', ['1D', '2D', '3D', '2DRect'], lambda f: [off_of(f)],
    shadow_forms=['2DRectShadow', '1DShadow', '2DShadow'], kind='proj')
tex(C, 'textureLodOffset', ['1D', '2D', '3D', '1DArray', '2DArray'], lambda f: ['T_FLOAT', off_of(f)],
    shadow_forms=['1DShadow', '2DShadow', '1DArrayShadow'])
tex(C, 'textureProjLod', ['1D', '2D', '3D'], lambda f: ['T_FLOAT'], shadow_forms=['1DShadow', '2DShadow'],
    kind='proj')
tex(C, 'textureProjLodOffset', ['1D', '2D', '3D'], lambda f: ['T_FLOAT', off_of(f)],
    shadow_forms=['1DShadow', '2DShadow'], kind='proj')
tex(C, 'textureGrad', ['1D', '2D', '3D', 'Cube', '2DRect', '1DArray', '2DArray', 'CubeArray'],
    lambda f: [grad_of(f), grad_of(f)],
    shadow_forms=['2DRectShadow', '1DShadow', '2DShadow', 'CubeShadow', '1DArrayShadow', '2DArrayShadow'])
tex(C, 'textureGradOffset', ['1D', '2D', '3D', '2DRect', '1DArray', '2DArray'],
    lambda f: [grad_of(f), grad_of(f), off_of(f)],
    shadow_forms=['2DRectShadow', '1DShadow', '2DShadow', '1DArrayShadow', '2DArrayShadow'])
tex(C, 'textureProjGrad', ['1D', '2D', '3D', '2DRect'], lambda f: [grad_of(f), grad_of(f)],
    shadow_forms=['2DRectShadow', '1DShadow', '2DShadow'], kind='proj')
tex(C, 'textureProjGradOffset', ['1D', '2D', '3D', '2DRect'], lambda f: [grad_of(f), grad_of(f), off_of(f)],
    shadow_forms=['2DRectShadow', '1DShadow', '2DShadow'], kind='proj')

# Inline-assembly helpers.
for f in ('tlm_texture', 'tlm_textureLod', 'tlm_textureGrad', 'tlm_textureGather'):
    for i, spare in enumerate(('T_SPARE_TYPE1', 'T_SPARE_TYPE2', 'T_SPARE_TYPE3')):
        fn(C, f, RET4[i], [spare], a=ES310, flags=0x4)
fn(C, '_tlm_arrayLengthMethod', 'T_INT', [], a=ES310, flags=0x4)

each(C, 'bitCount', lambda t: GI[(GI + GU).index(t) % 4], GI + GU, lambda t: [t], a=ES310)
for f in ('atomicCounterIncrement', 'atomicCounterDecrement', 'atomicCounter'):
    fn(C, f, 'T_UINT', ['T_ATOMIC_UINT'], a=ES310, flags=0x1)
for f in ('atomicAdd', 'atomicMin', 'atomicMax', 'atomicAnd', 'atomicOr', 'atomicXor', 'atomicExchange'):
    for t in ('T_UINT', 'T_INT'):
        fn(C, f, t, [t, t], a=ES310, flags=0x1)
for t in ('T_UINT', 'T_INT'):
    fn(C, 'atomicCompSwap', t, [t, t, t], a=ES310, flags=0x1)
for f in ('barrier', 'memoryBarrier', 'memoryBarrierAtomicCounter', 'memoryBarrierBuffer', 'memoryBarrierImage',
          'memoryBarrierShared', 'groupMemoryBarrier'):
    fn(C, f, 'T_VOID', [], a=ES310)

# ---------------------------------------------------------------------------
# Shadow extension table.
fn('ext', 'shadow2DEXT', 'T_FLOAT', ['T_SAMPLER2DSHADOW', 'T_VEC3'], a=EXT_SHADOW)
fn('ext', 'shadow2DProjEXT', 'T_FLOAT', ['T_SAMPLER2DSHADOW', 'T_VEC4'], a=EXT_SHADOW)

# ---------------------------------------------------------------------------
# Intrinsic tables.
TN = {'T_FLOAT': 'float', 'T_VEC2': 'vec2', 'T_VEC3': 'vec3', 'T_VEC4': 'vec4', 'T_DOUBLE': 'double',
      'T_DVEC2': 'dvec2', 'T_DVEC3': 'dvec3', 'T_DVEC4': 'dvec4', 'T_INT': 'int', 'T_IVEC2': 'ivec2',
      'T_IVEC3': 'ivec3', 'T_IVEC4': 'ivec4', 'T_UINT': 'uint', 'T_UVEC2': 'uvec2', 'T_UVEC3': 'uvec3',
      'T_UVEC4': 'uvec4'}


def intr(table, name, ret, params, lib, kind=69, a=0, b=0, rp=4, pp=None, storage=None, ev=False, gen=None,
         check=None, flags=0, access=None, special=None):
    rows[table].append(dict(name=name, ret=ret, params=list(params), a=a, b=b, flags=flags, access=access, lib=lib,
                            kind=kind, rp=rp, pp=pp or [4] * len(params), storage=storage or [0] * len(params),
                            ev=ev, gen=gen, check=check, special=special))


I = 'intr'
for k, t in enumerate(GF):
    intr(I, 'tan', t, [t], '_tlm_tan_%d' % (k + 1), ev=True)
for f in ('asin', 'acos'):
    for t in GF:
        intr(I, f, t, [t], '_tlm_%s_%s' % (f, TN[t]), ev=True, check='slFuncCheckForAtrigAsIntrinsic')
for k, t in enumerate(GF):
    intr(I, 'acosh', t, [t], '_tlm_acosh_%d' % (k + 1), a=ES300, ev=True, check='slFuncCheckForAtrigAsIntrinsic')
for t in GF:
    intr(I, 'atan', t, [t], '_tlm_atan_%s' % TN[t], ev=True, check='slFuncCheckForAtrigAsIntrinsic')
for t in GF:
    intr(I, 'atan', t, [t, t], '_tlm_atan2_%s' % TN[t], ev=True)
for f in ('round', 'roundEven'):
    for t in GF:
        intr(I, f, t, [t], '_tlm_%s_%s' % (f, TN[t]), a=ES300, ev=True)
    for t, ft in zip(GD, GF):
        intr(I, f, t, [t], '_tlm_%s_%s' % (f, TN[ft]), a=DOUBLE, ev=True)
for f in ('findLSB', 'findMSB'):
    for k, t in enumerate(GI + GU):
        intr(I, f, GI[k % 4], [t], '_tlm_%s_%d' % (f, k + 1), a=ES310, rp=1, pp=[3])
for k, t in enumerate(GI + GU):
    intr(I, 'bitfieldReverse', t, [t], '_tlm_bitfieldReverse_%d' % (k + 1), a=ES310, rp=3, pp=[3])
for t in GI + GU:
    intr(I, 'bitfieldExtract', t, [t, 'T_INT', 'T_INT'], '_tlm_bitfieldExtract_%s' % TN[t], a=ES310, rp=3,
         pp=[3, 4, 4])
for t in GI + GU:
    intr(I, 'bitfieldInsert', t, [t, t, 'T_INT', 'T_INT'], '_tlm_bitfieldInsert_%s' % TN[t], a=ES310, rp=3,
         pp=[3, 3, 4, 4])
for f in ('uaddCarry', 'usubBorrow'):
    for t in GU:
        intr(I, f, t, [t, t, t], '_tlm_%s_%s' % (f, TN[t]), a=ES310, rp=3, pp=[3, 3, 1], storage=[0, 0, 11])
for t, i in zip(GF + GD, GI + GI):
    intr(I, 'ldexp', t, [t, i], '_tlm_ldexp_%s' % TN[t], a=ES310 if t in GF else DOUBLE, pp=[3, 3])
for t, i in zip(GF + GD, GI + GI):
    intr(I, 'frexp', t, [t, i], '_tlm_frexp_%s' % TN[t], a=ES310 if t in GF else DOUBLE, pp=[3, 3],
         storage=[0, 11])
for f, r, p, rp, ev in (('packUnorm2x16', 'T_UINT', 'T_VEC2', 3, True), ('packSnorm2x16', 'T_UINT', 'T_VEC2', 3, True),
                        ('unpackUnorm2x16', 'T_VEC2', 'T_UINT', 3, True),
                        ('unpackSnorm2x16', 'T_VEC2', 'T_UINT', 3, True),
                        ('packHalf2x16', 'T_UINT', 'T_VEC2', 3, True), ('unpackHalf2x16', 'T_VEC2', 'T_UINT', 2, True)):
    intr(I, f, r, [p], '_tlm_%s_%s' % (f, TN[p]), a=ES300, rp=rp, pp=[3 if p == 'T_UINT' else 2], ev=ev)
for f, r, p, rp in (('packUnorm4x8', 'T_UINT', 'T_VEC4', 3), ('packSnorm4x8', 'T_UINT', 'T_VEC4', 3),
                    ('unpackUnorm4x8', 'T_VEC4', 'T_UINT', 2), ('unpackSnorm4x8', 'T_VEC4', 'T_UINT', 2)):
    intr(I, f, r, [p], '_tlm_%s_%s' % (f, TN[p]), a=ES310, rp=rp, pp=[3 if p == 'T_UINT' else 2])
intr(I, 'packDouble2x32', 'T_DOUBLE', ['T_UVEC2'], '_tlm_packDouble2x32_uvec2', a=DOUBLE)
intr(I, 'unpackDouble2x32', 'T_UVEC2', ['T_DOUBLE'], '_tlm_unpackDouble2x32_double', a=DOUBLE)
for f, g in (('umulExtended', GU), ('imulExtended', GI)):
    for t in g:
        intr(I, f, 'T_VOID', [t, t, t, t], '_tlm_%s_%s' % (f, TN[t]), a=ES310, pp=[3, 3, 3, 3],
             storage=[0, 0, 11, 11])
for t in GF:
    intr(I, 'modf', t, [t, t], '_tlm_modf_%s' % TN[t], a=ES300, storage=[0, 11])
for t, ft in zip(GD, GF):
    intr(I, 'modf', t, [t, t], '_tlm_modf_%s' % TN[ft], a=DOUBLE, storage=[0, 11])
for t in GF:
    intr(I, 'fma', t, [t, t, t], '_tlm_fma_%s' % TN[t], a=0x8000)
for t in GD:
    intr(I, 'fma', t, [t, t, t], '_tlm_fma_%s' % TN[t], a=0x8008000)
for t in GF:
    intr(I, 'reflect', t, [t, t], '_tlm_reflect_%s' % TN[t], ev=True)
for t, ft in zip(GD, GF):
    intr(I, 'reflect', t, [t, t], '_tlm_reflect_%s' % TN[ft], a=DOUBLE, ev=True)

# textureSize
SZ = {'1D': 'T_INT', '2D': 'T_IVEC2', '3D': 'T_IVEC3', 'Cube': 'T_IVEC2', 'CubeArray': 'T_IVEC3',
      '2DArray': 'T_IVEC3', '1DArray': 'T_IVEC2', '2DRect': 'T_IVEC2', 'Buffer': 'T_INT', '2DMS': 'T_IVEC2',
      '2DMSArray': 'T_IVEC3'}
SZLIB = {'1D': '1D', '2D': '2D', '3D': '3D', 'Cube': 'Cube', 'CubeArray': 'CubeArray', '2DArray': '2DArray',
         '1DArray': '1DArray', '2DRect': '2DRect', 'Buffer': 'buffer', '2DMS': '2DMS'}
for form in ('2D', '3D', 'Cube', '2DArray', 'CubeArray', '1D', '1DArray', '2DRect', 'Buffer', '2DMS'):
    for i in range(3):
        a, b = gate_form(form)
        if form == '2DMS':
            a = ES310
        lib = '_tlm_textureSize_float_1D' if form == '1D' else '_tlm_textureSize_%s_%s' % (PRE[i], SZLIB[form])
        ps = [G[form][i]] + ([] if form in ('2DRect', 'Buffer', '2DMS') else ['T_INT'])
        intr(I, 'textureSize', SZ[form], ps, lib, kind=70, a=a, b=b, rp=3, pp=[4] + [3] * (len(ps) - 1))
for sf, r, lib in (('2DShadow', 'T_IVEC2', '2DShadow'), ('CubeShadow', 'T_IVEC2', 'CubeShadow'),
                   ('2DArrayShadow', 'T_IVEC3', 'ArrayShadow'), ('1DShadow', 'T_INT', '1D'),
                   ('1DArrayShadow', 'T_IVEC2', 'ArrayShadow'), ('2DRectShadow', 'T_IVEC2', '2DRect')):
    a, b = gate_form(sf)
    tok = SH[sf][0]
    ps = [tok] + ([] if sf == '2DRectShadow' else ['T_INT'])
    intr(I, 'textureSize', r, ps, '_tlm_textureSize_float_%s' % lib, kind=70, a=a, b=b, rp=3,
         pp=[4] + [3] * (len(ps) - 1))
intr(I, 'textureSize', 'T_IVEC3', ['T_SAMPLERCUBEARRAYSHADOW', 'T_INT'], '_tlm_textureSize_float_CubeArrayShadow',
     kind=70, a=ES310, rp=3, pp=[4, 3])
intr(I, 'textureSize', 'T_IVEC2', ['T_SAMPLEREXTERNALOES', 'T_INT'], '_tlm_textureSize_float_2D', kind=70,
     a=EXT_EXTERNAL_ESSL3, rp=3, pp=[4, 3])
for i in range(3):
    intr(I, 'textureSize', 'T_IVEC3', [G['2DMSArray'][i]], '_tlm_textureSize_%s_MSArray' % PRE[i], kind=70, a=0x400,
         rp=3)
for i in range(3):
    intr(I, 'textureSize', 'T_IVEC2', [G['2DMSArray'][i]], '_tlm_textureSize_%s_2DMSArray' % PRE[i], kind=70,
         b=0x20, rp=3)

# textureGather family
GATHER_COORD = {'2D': 'T_VEC2', '2DArray': 'T_VEC3', 'Cube': 'T_VEC3', 'CubeArray': 'T_VEC4', '2DRect': 'T_VEC2'}
for form in ('2D', '2DArray', 'Cube', 'CubeArray', '2DRect'):
    kind = 72 if form == '2DRect' else 71
    a, b = (ES310, 0) if form != '2DRect' else (0, B_GL140)
    for i in range(3):
        intr(I, 'textureGather', RET4[i], [G[form][i], GATHER_COORD[form]],
             '_tlm_textureGather_%s_%s_NoComp' % (PRE[i], form), kind=kind, a=a, b=b)
        intr(I, 'textureGather', RET4[i], [G[form][i], GATHER_COORD[form], 'T_INT'],
             '_tlm_textureGather_%s_%s_WithComp' % (PRE[i], form), kind=kind, a=a, b=b)
for tok, c, lib, kind in (('T_SAMPLER2DSHADOW', 'T_VEC2', '_tlm_textureGather_2DShadow', 71),
                          ('T_SAMPLER2DARRAYSHADOW', 'T_VEC3', '_tlm_textureGather_2DArrayShadow', 71),
                          ('T_SAMPLERCUBESHADOW', 'T_VEC3', '_tlm_textureGather_CubeShadow', 71),
                          ('T_SAMPLERCUBEARRAYSHADOW', 'T_VEC4', '_tlm_textureGather_float_CubeArrayShadow', 71),
                          ('T_SAMPLER2DRECTSHADOW', 'T_VEC2', '_tlm_textureGather_2DRectShadow', 72)):
    a, b = (ES310, 0) if kind == 71 else (0, B_GL140)
    intr(I, 'textureGather', 'T_VEC4', [tok, c, 'T_FLOAT'], lib, kind=kind, a=a, b=b)
for name, kinds, offtype, gate in (('textureGatherOffset', (73, 74), 'T_IVEC2', ES310),
                                   ('textureGatherOffsets', (75, 76), 'T_SPECIAL_TYPE1', 0x8000)):
    chk = 'slFuncCheckForTextureGatherOffsets' if name == 'textureGatherOffsets' else None
    sp = 'slConstructIVEC2Array4' if name == 'textureGatherOffsets' else None
    for form in ('2D', '2DArray', '2DRect'):
        kind = kinds[1] if form == '2DRect' else kinds[0]
        a, b = (gate, 0) if form != '2DRect' else (0, B_GL140)
        for i in range(3):
            mid = '' if form == '2D' else form + '_'
            intr(I, name, RET4[i], [G[form][i], GATHER_COORD[form], offtype],
                 '_tlm_%s_%s_%sNoComp' % (name, PRE[i], mid), kind=kind, a=a, b=b, check=chk, special=sp)
            intr(I, name, RET4[i], [G[form][i], GATHER_COORD[form], offtype, 'T_INT'],
                 '_tlm_%s_%s_%sWithComp' % (name, PRE[i], mid), kind=kind, a=a, b=b, check=chk, special=sp)
    for tok, c, form in (('T_SAMPLER2DSHADOW', 'T_VEC2', '2DShadow'),
                         ('T_SAMPLER2DARRAYSHADOW', 'T_VEC3', '2DArrayShadow'),
                         ('T_SAMPLER2DRECTSHADOW', 'T_VEC2', '2DRectShadow')):
        kind = kinds[1] if form == '2DRectShadow' else kinds[0]
        a, b = (gate, 0) if form != '2DRectShadow' else (0, B_GL140)
        intr(I, name, 'T_VEC4', [tok, c, 'T_FLOAT', offtype], '_tlm_%s_float_%s' % (name, form), kind=kind, a=a,
             b=b, check=chk, special=sp)
# texelFetch of multisample samplers
for i in range(3):
    intr(I, 'texelFetch', RET4[i], [G['2DMS'][i], 'T_IVEC2', 'T_INT'], '_tlm_texelFetch_%s' % PRE[i], kind=77,
         a=ES310, gen='_GenTexelFetchCode', pp=[4, 3, 3])
for i in range(3):
    intr(I, 'texelFetch', RET4[i], [G['2DMSArray'][i], 'T_IVEC3', 'T_INT'], '_tlm_texelFetch_%s_array' % PRE[i],
         kind=77, a=0x39df580, b=0x20, gen='_GenTexelFetchCode', pp=[4, 3, 3])

# Images
IMG = [('2D', ['T_IMAGE2D', 'T_IIMAGE2D', 'T_UIMAGE2D'], 'T_IVEC2', 'T_IVEC2', '2d', '2D'),
       ('2DArray', ['T_IMAGE2DARRAY', 'T_IIMAGE2DARRAY', 'T_UIMAGE2DARRAY'], 'T_IVEC3', 'T_IVEC3', '2d_array',
        '2DARRAY'),
       ('3D', ['T_IMAGE3D', 'T_IIMAGE3D', 'T_UIMAGE3D'], 'T_IVEC3', 'T_IVEC3', '3d', '3D'),
       ('Cube', ['T_IMAGECUBE', 'T_IIMAGECUBE', 'T_UIMAGECUBE'], 'T_IVEC3', 'T_IVEC2', 'cube', 'CUBE'),
       ('CubeArray', ['T_IMAGECUBEARRAY', 'T_IIMAGECUBEARRAY', 'T_UIMAGECUBEARRAY'], 'T_IVEC3', 'T_IVEC3',
        'cube_array', None),
       ('Buffer', ['T_IMAGEBUFFER', 'T_IIMAGEBUFFER', 'T_UIMAGEBUFFER'], 'T_INT', 'T_INT', 'buffer', 'buffer')]
IPRE = ['image', 'iimage', 'uimage']
n = 0
for form, toks, coord, size, low, up in IMG:
    for i in range(3):
        n += 1
        gate = EXT_TEXBUFFER if form == 'Buffer' else ES310
        intr(I, 'imageSize', size, [toks[i]], '_tlm_image_size_%d' % n, kind=78, a=gate, rp=3)
for name, kind, acc, lib in (('imageLoad', 79, 8, '_tlm_image_load_'), ('imageStore', 80, 16, '_tlm_image_store_')):
    for form, toks, coord, size, low, up in IMG:
        for i in range(3):
            gate = EXT_TEXBUFFER if form == 'Buffer' else ES310
            suffix = IPRE[i] + form if form == 'Buffer' else '%s_%s' % (IPRE[i], low)
            if name == 'imageLoad':
                intr(I, name, RET4[i], [toks[i], coord], lib + suffix, kind=kind, a=gate, rp=3, pp=[3, 3],
                     flags=0x2, access=[acc, 0])
            else:
                intr(I, name, 'T_VOID', [toks[i], coord, RET4[i]], lib + suffix, kind=kind, a=gate, rp=0,
                     pp=[3, 3, 3], flags=0x2, access=[acc, 0, 0])
OPS = [('imageAtomicAdd', 'add'), ('imageAtomicMin', 'min'), ('imageAtomicMax', 'max'), ('imageAtomicAnd', 'and'),
       ('imageAtomicOr', 'or'), ('imageAtomicXor', 'xor'), ('imageAtomicExchange', 'xchg'),
       ('imageAtomicCompSwap', 'cmpxchg')]
for name, op in OPS:
    for form, toks, coord, size, low, up in IMG:
        if up is None:
            continue
        kinds = [(1, 'T_INT', 'int'), (2, 'T_UINT', 'uint')]
        if op == 'xchg':
            kinds.append((0, 'T_FLOAT', 'float'))
        for i, t, tn in kinds:
            gate = EXT_TEXBUFFER if form == 'Buffer' else ES310
            ps = [toks[i], coord, t] + ([t] if op == 'cmpxchg' else [])
            intr(I, name, t, ps, '_tlm_image_atomic_%s_%s_%s' % (op, up, tn), kind=81, a=gate, rp=3,
                 pp=[3] * len(ps), flags=0x3, access=[1] + [0] * (len(ps) - 1))
for k in range(1, 5):
    r = 'T_FLOAT' if k == 1 else 'T_VEC%d' % k
    for t in GF:
        ret = 'T_VEC3' if (k == 4 and t == 'T_VEC2') else r
        intr(I, 'noise%d' % k, ret, [t], '_tlm_noise%d_%s' % (k, TN[t]), a=DESKTOP, gen='_GenNoiseCode',
             check='slFuncCheckForNoiseIntrinsic')

F = 'fsintr'
for name, kind, extra in (('interpolateAtCentroid', 82, []), ('interpolateAtSample', 83, ['T_INT']),
                          ('interpolateAtOffset', 84, ['T_VEC2'])):
    for t in GF:
        intr(F, name, t, [t] + extra, '_tlm_%s_%s' % (name, TN[t]), kind=kind, a=0x80000,
             check='slFuncCheckForInterpolate')
QL = [('1D', 'T_FLOAT', '1d'), ('2D', 'T_VEC2', '2d'), ('3D', 'T_VEC3', '3d'), ('Cube', 'T_VEC3', 'cube'),
      ('1DArray', 'T_FLOAT', '1d'), ('2DArray', 'T_VEC2', '2d'), ('CubeArray', 'T_VEC3', 'cube')]
for form, c, lib in QL:
    for i in range(3):
        intr(F, 'textureQueryLod', 'T_VEC2', [G[form][i], c], '_tlm_image_query_lod_' + lib, a=ES300, rp=3)
for tok, c, lib in (('T_SAMPLER1DSHADOW', 'T_FLOAT', '1d'), ('T_SAMPLER2DSHADOW', 'T_VEC2', '2d'),
                    ('T_SAMPLERCUBESHADOW', 'T_VEC3', 'cube'), ('T_SAMPLER1DARRAYSHADOW', 'T_FLOAT', '1d'),
                    ('T_SAMPLER2DARRAYSHADOW', 'T_VEC2', '2d'), ('T_SAMPLERCUBEARRAYSHADOW', 'T_VEC3', 'cube')):
    intr(F, 'textureQueryLod', 'T_VEC2', [tok, c], '_tlm_image_query_lod_' + lib, a=ES300, rp=3)


# ---------------------------------------------------------------------------
def arr(values, width, fmt):
    v = list(values) + [0] * (width - len(values))
    return '{' + ', '.join(fmt(x) for x in v) + '}'


# Constant folds by function name (every overload of the name folds with the
# same evaluator; atan's one- and two-argument forms share one).
EVALUATORS = {
    'exp': '_EvaluateExp', 'log': '_EvaluateLog', 'exp2': '_EvaluateExp2', 'log2': '_EvaluateLog2',
    'sqrt': '_EvaluateSqrt', 'inversesqrt': '_EvaluateInverseSqrt', 'pow': '_EvaluatePow',
    'radians': '_EvaluateRadians', 'degrees': '_EvaluateDegrees', 'sin': '_EvaluateSin',
    'cos': '_EvaluateCos', 'tan': '_EvaluateTan', 'asin': '_EvaluateAsin', 'acos': '_EvaluateAcos',
    'atan': '_EvaluateAtan', 'sinh': '_EvaluateSinh', 'cosh': '_EvaluateCosh', 'tanh': '_EvaluateTanh',
    'asinh': '_EvaluateAsinh', 'acosh': '_EvaluateAcosh', 'atanh': '_EvaluateAtanh',
    'abs': '_EvaluateAbs', 'sign': '_EvaluateSign', 'floor': '_EvaluateFloor', 'trunc': '_EvaluateTrunc',
    'round': '_EvaluateRound', 'roundEven': '_EvaluateRoundEven', 'ceil': '_EvaluateCeil',
    'fract': '_EvaluateFract', 'mod': '_EvaluateMod', 'min': '_EvaluateMin', 'max': '_EvaluateMax',
    'clamp': '_EvaluateClamp', 'mix': '_EvaluateMix', 'step': '_EvaluateStep',
    'smoothstep': '_EvaluateSmoothStep', 'isnan': '_EvaluateIsNan', 'isinf': '_EvaluateIsInf',
    'length': '_EvaluateLength', 'distance': '_EvaluateDistance', 'dot': '_EvaluateDot',
    'cross': '_EvaluateCross', 'normalize': '_EvaluateNormalize', 'faceforward': '_EvaluateFaceForward',
    'reflect': '_EvaluateReflect', 'refract': '_EvaluateRefract',
    'matrixCompMult': '_EvaluateMatrixCompMult', 'outerProduct': '_EvaluateOuterProduct',
    'transpose': '_EvaluateTranspose', 'determinant': '_EvaluateDeterminant', 'inverse': '_EvaluateInverse',
    'floatBitsToInt': '_EvaluateFloatBitsToInteger', 'floatBitsToUint': '_EvaluateFloatBitsToInteger',
    'intBitsToFloat': '_EvaluateIntegerBitsToFloat', 'uintBitsToFloat': '_EvaluateIntegerBitsToFloat',
    'packSnorm2x16': '_EvaluatePackSnorm2x16', 'unpackSnorm2x16': '_EvaluateUnpackSnorm2x16',
    'packUnorm2x16': '_EvaluatePackUnorm2x16', 'unpackUnorm2x16': '_EvaluateUnpackUnorm2x16',
    'packHalf2x16': '_EvaluatePackHalf2x16', 'unpackHalf2x16': '_EvaluateUnpackHalf2x16',
    'lessThan': '_EvaluateLessThan', 'lessThanEqual': '_EvaluateLessThanEqual',
    'greaterThan': '_EvaluateGreaterThan', 'greaterThanEqual': '_EvaluateGreaterThanEqual',
    'equal': '_EvaluateEqual', 'notEqual': '_EvaluateNotEqual', 'any': '_EvaluateAny', 'all': '_EvaluateAll',
    'not': '_EvaluateNot', 'dFdx': '_EvaluateDerivatives', 'dFdy': '_EvaluateDerivatives',
    'fwidth': '_EvaluateDerivatives',
}


# Generate callbacks by function name (every overload of the name shares
# one); names missing here have none yet and their calls fail as not built.
GENERATORS = {
    'exp': '_GenExpCode', 'log': '_GenLogCode', 'exp2': '_GenExp2Code', 'log2': '_GenLog2Code',
    'sqrt': '_GenSqrtCode', 'inversesqrt': '_GenInverseSqrtCode', 'pow': '_GenPowCode',
    'radians': '_GenRadiansCode', 'degrees': '_GenDegreesCode', 'sin': '_GenSinCode', 'cos': '_GenCosCode',
    'asin': '_GenAsinCode', 'acos': '_GenAcosCode', 'atan': '_GenAtanCode', 'sinh': '_GenSinhCode',
    'cosh': '_GenCoshCode', 'tanh': '_GenTanhCode', 'asinh': '_GenAsinhCode', 'acosh': '_GenAcoshCode',
    'atanh': '_GenAtanhCode',
    'abs': '_GenAbsCode', 'sign': '_GenSignCode', 'floor': '_GenFloorCode', 'ceil': '_GenCeilCode',
    'fract': '_GenFractCode', 'trunc': '_GenTruncCode', 'mod': '_GenModCode', 'min': '_GenMinCode',
    'max': '_GenMaxCode', 'clamp': '_GenClampCode', 'mix': '_GenMixCode', 'step': '_GenStepCode',
    'smoothstep': '_GenSmoothStepCode', 'isnan': '_GenIsNanCode', 'isinf': '_GenIsInfCode',
    'length': '_GenLengthCode', 'distance': '_GenDistanceCode', 'dot': '_GenDotCode', 'cross': '_GenCrossCode',
    'normalize': '_GenNormalizeCode', 'faceforward': '_GenFaceForwardCode', 'refract': '_GenRefractCode',
    'matrixCompMult': '_GenMatrixCompMultCode', 'outerProduct': '_GenOuterProductCode',
    'transpose': '_GenTransposeCode', 'determinant': '_GenDeterminantCode', 'inverse': '_GenInverseCode',
    'lessThan': '_GenLessThanCode', 'lessThanEqual': '_GenLessThanEqualCode',
    'greaterThan': '_GenGreaterThanCode', 'greaterThanEqual': '_GenGreaterThanEqualCode',
    'equal': '_GenEqualCode', 'notEqual': '_GenNotEqualCode', 'any': '_GenAnyCode', 'all': '_GenAllCode',
    'not': '_GenNotCode', 'bitCount': '_GenBitCountCode',
    'floatBitsToInt': '_GenFloatBitsToIntCode', 'floatBitsToUint': '_GenFloatBitsToUintCode',
    'intBitsToFloat': '_GenIntBitsToFloatCode', 'uintBitsToFloat': '_GenUintBitsToFloatCode',
    'dFdx': '_GenDFdxCode', 'dFdy': '_GenDFdyCode', 'fwidth': '_GenFwidthCode',
    'ftransform': '_GenFtransformCode', 'EmitVertex': '_GenEmitVertexCode',
    'EndPrimitive': '_GenEndPrimitiveCode', 'EmitStreamVertex': '_GenEmitStreamVertexCode',
    'EndStreamPrimitive': '_GenEndStreamPrimitiveCode',
    'barrier': '_GenBarrierOpCode', 'memoryBarrier': '_GenBarrierOpCode',
    'memoryBarrierAtomicCounter': '_GenBarrierOpCode', 'memoryBarrierBuffer': '_GenBarrierOpCode',
    'memoryBarrierImage': '_GenBarrierOpCode', 'memoryBarrierShared': '_GenBarrierOpCode',
    'groupMemoryBarrier': '_GenBarrierOpCode',
    'atomicCounterIncrement': '_GenAtomicCounterCode', 'atomicCounterDecrement': '_GenAtomicCounterCode',
    'atomicCounter': '_GenAtomicCounterCode',
    'atomicAdd': '_GenAtomicOpCode', 'atomicMin': '_GenAtomicOpCode', 'atomicMax': '_GenAtomicOpCode',
    'atomicAnd': '_GenAtomicOpCode', 'atomicOr': '_GenAtomicOpCode', 'atomicXor': '_GenAtomicOpCode',
    'atomicExchange': '_GenAtomicOpCode', 'atomicCompSwap': '_GenAtomicOpCode',
}
# Texture lookups: each legacy name goes to the dispatcher of its family.
for _family, _names in (
        ('_GenTextureCode', ['texture', 'tlm_texture', 'texture1D', 'texture1DArray', 'texture2D',
                             'texture2DRect', 'texture3D', 'textureCube', 'texture2DArray', 'shadow1D',
                             'shadow2D', 'shadow2DEXT', 'shadow2DRect', 'shadow1DArray', 'shadow2DArray']),
        ('_GenTextureLodCode', ['textureLod', 'tlm_textureLod', 'texture1DLod', 'texture2DLod', 'texture3DLod',
                                'textureCubeLod', 'texture1DArrayLod', 'texture2DArrayLod', 'shadow1DLod',
                                'shadow2DLod', 'shadow1DArrayLod']),
        ('_GenTextureProjCode', ['textureProj', 'texture1DProj', 'texture2DProj', 'texture3DProj',
                                 'texture2DRectProj', 'shadow1DProj', 'shadow2DProj', 'shadow2DProjEXT',
                                 'shadow2DRectProj']),
        ('_GenTextureProjLodCode', ['textureProjLod', 'texture1DProjLod', 'texture2DProjLod',
                                    'texture3DProjLod', 'shadow1DProjLod', 'shadow2DProjLod']),
        ('_GenTextureGradCode', ['textureGrad', 'tlm_textureGrad']),
        ('_GenTextureProjGradCode', ['textureProjGrad']),
        ('_GenTextureOffsetCode', ['textureOffset']),
        ('_GenTextureProjOffsetCode', ['textureProjOffset']),
        ('_GenTextureLodOffsetCode', ['textureLodOffset']),
        ('_GenTextureProjLodOffsetCode', ['textureProjLodOffset']),
        ('_GenTextureGradOffsetCode', ['textureGradOffset']),
        ('_GenTextureProjGradOffsetCode', ['textureProjGradOffset']),
        ('_GenTexelFetchCode', ['texelFetch']),
        ('_GenTexelFetchOffsetCode', ['texelFetchOffset']),
        ('_GenTlmTextureGatherCode', ['tlm_textureGather']),
        ('_GenTlmArrayLengthMethodCode', ['_tlm_arrayLengthMethod'])):
    for _name in _names:
        GENERATORS[_name] = _family


def general_row(r):
    params = arr(r['params'], 10, lambda x: x if isinstance(x, str) else '0')
    access = arr(r['access'] or [], 10, str)
    return '    {0x%xu, 0x%xu, "%s", %s, %s, %s, %d, %s, %s, {NULL, NULL, NULL}, 0x%x},' % (
        r['a'], r['b'], r['name'], EVALUATORS.get(r['name'], 'NULL'), GENERATORS.get(r['name'], 'NULL'), r['ret'],
        len(r['params']), params, access, r['flags'])


def intr_row(r):
    params = arr(r['params'], 10, lambda x: x if isinstance(x, str) else '0')
    storage = arr(r['storage'], 10, str)
    prec = arr(r['pp'], 10, str)
    access = arr(r['access'] or [], 10, str)
    special = '{%s, NULL, NULL}' % (r['special'] or 'NULL')
    ev = EVALUATORS.get(r['name'], 'NULL') if r['ev'] else 'NULL'
    return ('    {0x%xu, 0x%xu, "%s", %s, NULL, %s, %d, %d, %s, %s, %s, %d, "%s", %s, %s, %s, 0x%x},' % (
        r['a'], r['b'], r['name'], ev, r['ret'], r['rp'], len(r['params']), params, storage, prec, r['kind'], r['lib'],
        access, special, r['check'] or 'NULL', r['flags']))


TABLES = [('vs', 'VSBuiltInFunctions', general_row, 'slsBUILT_IN_FUNCTION'),
          ('nonvs', 'NonVSBuiltInFunctions', general_row, 'slsBUILT_IN_FUNCTION'),
          ('gs', 'GSBuiltInFunctions', general_row, 'slsBUILT_IN_FUNCTION'),
          ('common', 'CommonBuiltInFunctions', general_row, 'slsBUILT_IN_FUNCTION'),
          ('ext', 'ExtensionBuiltInFunctions', general_row, 'slsBUILT_IN_FUNCTION'),
          ('intr', 'CommonIntrinsicBuiltInFunctions', intr_row, 'slsINTRINSIC_BUILT_IN_FUNCTION'),
          ('fsintr', 'FSIntrinsicBuiltInFunctions', intr_row, 'slsINTRINSIC_BUILT_IN_FUNCTION')]

if len(sys.argv) > 1 and sys.argv[1] == '--counts':
    for key, cname, _, _ in TABLES:
        print(cname, len(rows[key]))
    sys.exit(0)

out = []
out.append('// Generated by builtins/tools/gen_function_rows.py at build time; do not edit.')
out.append('/* Rows of the built-in function tables, one row per overload, from the GLSL')
out.append(' * 4.30 and ESSL 3.20 built-in function lists, with their constant folds.')
out.append(' * and their generate callbacks. */')
out.append('#include <stddef.h>')
out.append('')
out.append('#include "qx_glsl_builtin_fold.h"')
out.append('#include "qx_glsl_builtin_gen.h"')
out.append('')
for key, cname, rowf, ctype in TABLES:
    out.append('const %s %s[] = {' % (ctype, cname))
    for r in rows[key]:
        out.append(rowf(r))
    out.append('};')
    out.append('const uint32_t %sCount = %d;' % (cname[:-1], len(rows[key])))
    out.append('')
# The rows of every function name across the tables, in the order the
# loader takes the tables (a name's rows load together when a compile first
# looks the name up).
families = {}
for number, (key, _, _, _) in enumerate(TABLES):
    for index, r in enumerate(rows[key]):
        families.setdefault(r['name'], []).append((number, index))
out.append('const slsBUILT_IN_ROW_REF BuiltInFunctionFamilyRows[] = {')
firsts = {}
count = 0
for name in sorted(families):
    firsts[name] = count
    out.append('    ' + ' '.join('{%d, %d},' % ref for ref in families[name]))
    count += len(families[name])
out.append('};')
out.append('const slsBUILT_IN_FAMILY BuiltInFunctionFamilies[] = {')
for name in sorted(families):
    out.append('    {"%s", %d, %d},' % (name, firsts[name], len(families[name])))
out.append('};')
out.append('const uint32_t BuiltInFunctionFamilyCount = %d;' % len(families))
text = '\n'.join(out) + '\n'
if len(sys.argv) > 2 and sys.argv[1] == '--output':
    # Written through a temporary name so an interrupted run leaves no half file.
    tmp = sys.argv[2] + '.tmp'
    with open(tmp, 'w') as f:
        f.write(text)
    os.replace(tmp, sys.argv[2])
else:
    sys.stdout.write(text)
