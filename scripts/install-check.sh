#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would:
# the Vulkan loader loads the driver through the installed manifest alone,
# a C host built with pkg-config against the installed parser opens a file
# made here, qxcompile runs from the prefix, and every installed library
# exports exactly what the build tree's does.
#   install-check.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
prefix=$(mktemp -d /tmp/tlm-install-XXXXXX)
work=$(mktemp -d /tmp/tlm-install-work-XXXXXX)
trap 'rm -rf "$prefix" "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in vulkaninfo pkg-config ffmpeg cc nm; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake --install "$build" --prefix "$prefix" --component standins >/dev/null

# 1. The driver through the installed manifest alone.
manifest="$prefix/share/vulkan/icd.d/tlm_icd.json"
[ -f "$manifest" ] || fail "no ICD manifest"
grep -q "\"library_path\": \"$prefix/lib/libicdcore.so.1\"" "$manifest" || fail "manifest path: $(cat "$manifest")"
out=$(env -u LD_LIBRARY_PATH VK_DRIVER_FILES="$manifest" VK_LOADER_LAYERS_DISABLE='~implicit~' \
      vulkaninfo --summary 2>&1) || fail "vulkaninfo: $out"
grep -Eq '^\s*deviceName\s*= Brightfold ' <<<"$out" || fail "vulkaninfo shows no device: $out"

# 2. A C host against the installed parser.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cat > "$work/host.c" <<'EOC'
#include <stdio.h>
#include <stdlib.h>
#include <ebmlreader.h>

static void *f_open(const char *name, const char *mode, void *ctx) { (void)name; return fopen((const char *)ctx, mode); }
static int32_t f_close(void *h, void *ctx) { (void)ctx; return fclose((FILE *)h); }
static uint32_t f_read(void *h, void *b, uint32_t n, void *ctx) { (void)ctx; return (uint32_t)fread(b, 1, n, (FILE *)h); }
static int32_t f_seek(void *h, int64_t off, int32_t w, void *ctx) { (void)ctx; (void)w; return fseek((FILE *)h, (long)off, SEEK_SET); }
static int64_t f_size(void *h, void *ctx) { (void)ctx; long at = ftell((FILE *)h); fseek((FILE *)h, 0, SEEK_END); long n = ftell((FILE *)h); fseek((FILE *)h, at, SEEK_SET); return n; }
static void *m_alloc(uint32_t n) { return malloc(n); }
static void m_free(void *p) { free(p); }
static uint8_t *o_request(uint32_t t, uint32_t *size, void **bufctx, void *ctx) { (void)t; (void)bufctx; (void)ctx; return malloc(*size); }

int main(int argc, char **argv) {
    void *fn = NULL;
    if (argc < 2 || ZplParserQueryInterface(MKV_API_CREATE_PARSER2, &fn) != 0 || !fn) return 2;
    int32_t (*create)(uint32_t, ParserFileOps *, ParserMemoryOps *, ParserOutputBufferOps *, void *, MkvParserHandle *) = fn;
    ZplParserQueryInterface(MKV_API_GET_NUM_TRACKS, &fn);
    int32_t (*num)(MkvParserHandle, int32_t *) = fn;
    ZplParserQueryInterface(MKV_API_DELETE_PARSER, &fn);
    int32_t (*destroy)(MkvParserHandle) = fn;
    ParserFileOps fops = {f_open, f_close, f_read, f_seek, NULL, f_size};
    ParserMemoryOps mops = {NULL, m_alloc, m_free, NULL};
    ParserOutputBufferOps oops = {o_request, NULL};
    MkvParserHandle h = NULL;
    if (create(0, &fops, &mops, &oops, argv[1], &h) != 0) return 3;
    int32_t tracks = 0;
    num(h, &tracks);
    printf("tracks %d\n", tracks);
    destroy(h);
    return 0;
}
EOC
cc -std=c11 -Wall -Werror -o "$work/host" "$work/host.c" $(pkg-config --cflags --libs ebmlreader) \
  -Wl,-rpath,"$prefix/lib" || fail "the C host does not build against the installed parser"
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440 -t 1 \
  -c:v mjpeg -c:a pcm_s16le "$work/clip.mkv" || fail "ffmpeg could not make the clip"
[ "$("$work/host" "$work/clip.mkv")" = "tracks 2" ] || fail "the host did not read two tracks"

# 3. qxcompile from the prefix, on a precompiled shader.
env -u LD_LIBRARY_PATH "$prefix/bin/qxcompile" -k 5 "$(dirname "$0")/../shadecomp/tools/samples/triangle.bin" \
  > "$work/qx.out" || fail "qxcompile from the prefix: $(cat "$work/qx.out")"

# 4. Every installed library exports what the build tree's does.
for lib in "$prefix"/lib/*.so.1 "$prefix"/lib/hw/*.so; do
  [ -e "$lib" ] || continue
  name=$(basename "$lib")
  built=$(ls "$build"/lib/"$name"* 2>/dev/null | head -1)
  [ -n "$built" ] || fail "$name is not in the build tree"
  diff <(nm -D --defined-only "$lib" | awk '{print $3}' | sort) \
       <(nm -D --defined-only "$built" | awk '{print $3}' | sort) >/dev/null || fail "$name exports differ"
done

# 5. Nothing of the tests, benchmarks or stand-ins in the product.
cmake --install "$build" --prefix "$work/product" >/dev/null
if ls "$work/product/bin" | grep -Eq '_test$|_bench$|_fuzz$'; then fail "tests installed"; fi
[ ! -e "$work/product/lib/libKAL.so" ] || fail "a stand-in is in the product"
echo "install check passed"
