# Writes a C++ source holding the words of a SPIR-V module, so the driver
# carries the module in its own data and needs no file at run time.
#   cmake -DINPUT=module.spv -DOUTPUT=out.cpp -DSYMBOL=name -P embed_spirv.cmake
# Defines `extern "C" const uint32_t SYMBOL[]` and `SYMBOL_size` (bytes).
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
math(EXPR _rem "${_bytes} % 4")
if(_bytes EQUAL 0 OR NOT _rem EQUAL 0)
  message(FATAL_ERROR "${INPUT}: ${_bytes} bytes is not a whole number of SPIR-V words")
endif()
# Little-endian words: byte 0 is the lowest.
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," _words "${_hex}")
string(REGEX REPLACE "((0x........u,){8})" "\\1\n" _words "${_words}")
file(WRITE ${OUTPUT}
"/* Generated from ${INPUT}; do not edit. */
#include <stdint.h>
extern \"C\" {
extern const uint32_t ${SYMBOL}[];
extern const uint32_t ${SYMBOL}_size;
const uint32_t ${SYMBOL}[] = {
${_words}
};
const uint32_t ${SYMBOL}_size = ${_bytes}u;
}
")
