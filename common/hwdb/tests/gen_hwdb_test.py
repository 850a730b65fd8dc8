#!/usr/bin/env python3
"""The generator refuses data that would give one thing two names, or one
name two things, and data that does not fit; good data generates a header
that names what the data names."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gen_hwdb  # noqa: E402

GOOD = """
engine FE
reg SEMAPHORE 0x0E02 -- token
field TARGET 12:8 enum
value PIXEL_ENGINE 7
reg PAIR 0x0E10 x2
cmd STALL 9 2
feature BLT_ENGINE 0x217.7
request OPEN 15 88 88
member CONTEXT 32 8
member ODD 41 4
caps HW 16
member MODEL 0 4
member LIMITS 4 4 x3
const FILLER 0xDEADBEEF
word BLOCK_FORMAT 19 -- a word of a block in memory
field CODE 5:0
value ASTC 0x14
word TABLE_WORD
field SRGB 24:24
word64 OPTIONS -- a 64-bit option word
value ALL 0xFFFFF
field HIGH 51:32
field TOP 63:63
field LOW 4:0
value LINK 0x1F
"""

BAD = [
    ("register named twice", "engine A\nreg X 0x10\nreg Y 0x10\n", "register 0x0010 is named"),
    ("range overlaps a register", "engine A\nreg X 0x10 x2\nreg Y 0x11\n", "register 0x0011 is named"),
    ("name given twice", "engine A\nreg X 0x10\nreg X 0x11\n", "HW_A_X is both"),
    ("opcode named twice", "cmd A 9 2\ncmd B 9 2\n", "opcode 9 is named"),
    ("odd command length", "cmd A 9 3\n", "even number of words"),
    ("opcode over 5 bits", "cmd A 32 2\n", "opcode is 5 bits"),
    ("feature bit named twice", "feature A 0x217.7\nfeature B w6.31\n", "is named A and B"),
    ("feature outside the flags", "feature A 0x100.1\n", "outside the flag words"),
    ("field over bit 31", "engine A\nreg X 0x10\nfield F 32:30\n", "outside 31..0"),
    ("overlapping fields", "engine A\nreg X 0x10\nfield F 7:0\nfield G 8:7\n", "overlaps F"),
    ("value wider than its field", "engine A\nreg X 0x10\nfield F 1:0\nvalue V 4\n", "does not fit"),
    ("overlapping members", "caps C 16\nmember A 0 8\nmember B 4 4\n", "overlaps A"),
    ("member past the record", "caps C 16\nmember A 12 8\n", "outside the record"),
    ("array past the record", "caps C 16\nmember A 8 4 x3\n", "outside the record"),
    ("array over a member", "caps C 16\nmember A 0 4 x2\nmember B 4 4\n", "overlaps A"),
    ("array of odd-sized elements", "caps C 16\nmember A 0 3 x2\n", "array member has"),
    ("misaligned array", "caps C 16\nmember A 2 4 x2\n", "not aligned"),
    ("register outside an engine", "reg X 0x10\n", "outside an engine"),
    ("lower-case name", "engine A\nreg x 0x10\n", "names are upper case"),
    ("unknown line", "register X 0x10\n", "unknown line kind"),
    ("field named as another register", "engine A\nreg X 0x10\nfield Y 0:0\nreg X_Y 0x11\n",
     "HW_A_X_Y is both"),
    ("field named as another owner's field",
     "engine A\nreg X 0x10\nfield Y_Z 0:0\nreg X_Y 0x11\nfield Z 1:1\n", "HW_A_X_Y_Z is both"),
    ("word named twice", "word W 16\nword W 17\n", "HW_W is both"),
    ("field after a constant", "word W 16\nconst C 1\nfield F 0:0\n", "a field outside"),
    ("32-bit word field over bit 31", "word W\nfield F 40:32\n", "outside 31..0"),
    ("64-bit word field over bit 63", "word64 W\nfield F 64:60\n", "outside 63..0"),
    ("64-bit word value over 64 bits", "word64 W\nvalue V 0x10000000000000000\n", "does not fit"),
    ("32-bit word value over 32 bits", "word W\nvalue V 0x100000000\n", "does not fit"),
    ("overlapping 64-bit fields", "word64 W\nfield F 40:30\nfield G 31:31\n", "overlaps F"),
]


def run(text):
    with tempfile.TemporaryDirectory() as d:
        data = os.path.join(d, "t.hwdb")
        with open(data, "w") as f:
            f.write(text)
        header, source = os.path.join(d, "t.h"), os.path.join(d, "t.cpp")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            code = gen_hwdb.main(["gen_hwdb.py", data, header, source])
        out = ""
        if code == 0:
            with open(header) as f:
                out = f.read()
        return code, err.getvalue(), out


class GeneratorTest(unittest.TestCase):
    def test_refuses_bad_data(self):
        for what, text, message in BAD:
            with self.subTest(what):
                code, err, _ = run(text)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)

    def test_good_data_names_every_item(self):
        code, err, header = run(GOOD)
        self.assertEqual(code, 0, err)
        for line in ["#define HW_FE_SEMAPHORE 0x0E02u",
                     "#define HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE 0x7u",
                     "#define HW_FE_PAIR__COUNT 2u",
                     "#define HW_CMD_STALL_HEADER 0x48000000u",
                     "HW_FEATURE_BLT_ENGINE = 223,",
                     "#define HW_REQ_OPEN_CODE 15u",
                     "    uint64_t context;",
                     "    uint8_t odd[4];",
                     "    uint32_t limits[3];",
                     "#define HW_CAPS_HW_LIMITS_COUNT 3u",
                     "#define HW_FILLER 0xDEADBEEFu",
                     "#define HW_BLOCK_FORMAT_INDEX 19u",
                     "#define HW_BLOCK_FORMAT_CODE_ASTC 0x14u",
                     "HW_INLINE uint32_t hw_block_format_code_get(uint32_t w) "
                     "{ return (w & 0x0000003Fu) >> 0u; }",
                     "#define HW_TABLE_WORD_SRGB__MASK 0x01000000u",
                     "#define HW_OPTIONS_ALL 0xFFFFFull",
                     "#define HW_OPTIONS_HIGH__MASK 0x000FFFFF00000000ull",
                     "HW_INLINE uint64_t hw_options_high(uint64_t v) "
                     "{ return (v << 32u) & 0x000FFFFF00000000ull; }",
                     "HW_INLINE uint64_t hw_options_top_get(uint64_t w) "
                     "{ return (w & 0x8000000000000000ull) >> 63u; }",
                     "#define HW_OPTIONS_LOW_LINK 0x1Full"]:
            self.assertIn(line, header)


if __name__ == "__main__":
    unittest.main()
