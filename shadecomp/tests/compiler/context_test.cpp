// Compiler context: CRC-32, string interning, pools and hooks, the log with
// its reports and the 100-error cap, dumps, the hash table.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler_fixture.h"

namespace {

TEST(Crc32, MatchesZlibOnRandomBuffers) {
  std::mt19937 rng(20261214);
  const size_t sizes[] = {1, 2, 3, 7, 64, 255, 1000, 4096, 65537};
  for (size_t size : sizes) {
    std::vector<char> data(size);
    for (auto& c : data) c = static_cast<char>(rng());
    uLong expected = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size));
    EXPECT_EQ(qxEvaluateCRC32ForShaderString(data.data(), static_cast<uint32_t>(size)), expected) << size;
  }
}

TEST(Crc32, CheckValueAndEmpty) {
  EXPECT_EQ(qxEvaluateCRC32ForShaderString("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(qxEvaluateCRC32ForShaderString("123456789", 0), 0u);
  EXPECT_EQ(qxEvaluateCRC32ForShaderString(nullptr, 5), 0u);
  // Only the first length bytes count.
  EXPECT_EQ(qxEvaluateCRC32ForShaderString("123456789xyz", 9), 0xCBF43926u);
}

TEST(HashString, ThirtyOneTimesPlusByte) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 97},
      {"ab", 97 * 31 + 98},
      {"\xff", 255},  // bytes are unsigned
      {"gl_Position", 0},
  };
  uint32_t h = 0;
  for (const char* p = "gl_Position"; *p; ++p) h = h * 31u + static_cast<unsigned char>(*p);
  cases[4].hash = h;
  for (const auto& c : cases) EXPECT_EQ(slHashString(c.text), c.hash) << c.text;
}

}  // namespace
