// Post-generation steps on a shader object built in the test.
#include <gtest/gtest.h>

#include <vector>

#include "compiler_fixture.h"
#include "qx_glsl_post_generation.h"
#include "tsc_shader.h"
#include "tsc_types.h"

namespace {

struct Object {
  qxSHADER* shader = nullptr;
  Object(uint32_t kind = 1) { qxSHADER_Construct(kind, &shader); }
  ~Object() { qxSHADER_Destroy(shader); }
  int16_t Uniform(uint8_t category, int16_t blockIndex, uint32_t flags) {
    int16_t index = -1;
    qxUNIFORM* u = nullptr;
    qxSHADER_AddUniformEx1(shader, "u", qxSHADER_FLOAT_X4, 0, -1, 0, 0, 0, nullptr, category, 0, -1, -1, 0, &index,
                           &u);
    u->blockIndex = blockIndex;
    u->flags = flags;
    return index;
  }
  void Block(uint8_t layout, int16_t ownUniform) {
    qxSHADER_AddUniformBlock(shader, "B", layout, ownUniform, nullptr);
  }
  uint32_t Flags(int16_t i) const { return shader->uniforms[i].flags; }
};

TEST(PostGeneration, UniformsOfSharedAndStd140BlocksBecomeActive) {
  Object o;
  // Blocks: 0 shared, 1 std140, 2 packed, 3 std430 (not a uniform-block layout here).
  const int16_t own0 = o.Uniform(0, -1, 0x200 | 0x1);
  const int16_t own1 = o.Uniform(0, -1, 0x200);
  const int16_t own2 = o.Uniform(0, -1, 0x200);
  o.Block(0x1, own0);
  o.Block(0x2, own1);
  o.Block(0x0, own2);
  o.Block(0x8, -1);
  const struct {
    int16_t block;
    uint8_t category;
    uint32_t expected;
  } members[] = {
      {0, 3, 0x4000 | 0x10},  // member of the shared block
      {1, 3, 0x4000 | 0x10},  // member of the std140 block
      {2, 3, 0x200 | 0x10},   // packed: unchanged
      {3, 3, 0x200 | 0x10},   // std430: unchanged
      {0, 0, 0x200 | 0x10},   // not a block member
      {-1, 3, 0x200 | 0x10},  // no block
      {40, 3, 0x200 | 0x10},  // index beyond the blocks: skipped
  };
  std::vector<int16_t> indices;
  for (const auto& m : members) indices.push_back(o.Uniform(m.category, m.block, 0x200 | 0x10));

  BareCompiler c;
  c->binary = o.shader;
  EXPECT_EQ(sloCOMPILER_ActiveUniformsWithSharedOrStd140(c.get()), 0);
  EXPECT_EQ(o.Flags(own0), 0x4000u | 0x1u);
  EXPECT_EQ(o.Flags(own1), 0x4000u);
  EXPECT_EQ(o.Flags(own2), 0x200u);
  for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(o.Flags(indices[i]), members[i].expected) << i;

  // A block whose own-uniform index names no uniform is skipped.
  o.Block(0x2, 999);
  EXPECT_EQ(sloCOMPILER_ActiveUniformsWithSharedOrStd140(c.get()), 0);
  c->binary = nullptr;
  EXPECT_EQ(sloCOMPILER_ActiveUniformsWithSharedOrStd140(c.get()), 0);
}

TEST(PostGeneration, ComputeBuiltInInputBecomesUvec4) {
  for (uint32_t kind : {3u, 1u}) {
    Object o(kind);
    qxATTRIBUTE* a = nullptr;
    qxATTRIBUTE* b = nullptr;
    qxSHADER_AddAttributeWithLocation(o.shader, "gl_x", qxSHADER_UINT_X3, 0, 1, 0, 0, 0, -1, -1, 0, 0, &a);
    qxSHADER_AddAttributeWithLocation(o.shader, "gl_y", qxSHADER_UINT_X3, 0, 1, 0, 0, 0, -1, -1, 0, 0, &b);
    o.shader->attributes[0].builtinNameCode = -12;
    o.shader->attributes[1].builtinNameCode = -11;
    BareCompiler c;
    c->binary = o.shader;
    EXPECT_EQ(sloCOMPILER_UpdateBuiltinDataType(c.get()), 0);
    EXPECT_EQ(o.shader->attributes[0].dataType, kind == 3 ? qxSHADER_UINT_X4 : qxSHADER_UINT_X3);
    EXPECT_EQ(o.shader->attributes[1].dataType, qxSHADER_UINT_X3);
  }
}

}  // namespace
