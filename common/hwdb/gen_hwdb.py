#!/usr/bin/env python3
"""Generates the GPU's hardware vocabulary from its data file.

Usage: gen_hwdb.py DATA_FILE OUT_HEADER OUT_SOURCE

The data file's format is described at its top. The header holds the named
registers, field pack/unpack helpers, command words, chip-feature bits and
offset-checked record structs; the source holds the decode table (registers,
fields, named values, commands, features and records by name) and its
lookups. Any inconsistency in the data (a register or bit named twice, a
field outside its word's 32 or 64 bits, overlapping record members) fails
the build.
"""

import os
import re
import sys

FLAG_BYTE_OFFSET = 508  # flag word k of the chip feature record at 508 + 4k
FLAG_BYTES = 27 * 4
NAME_RE = re.compile(r"^[A-Z][A-Z0-9_]*$")


class DataError(Exception):
    pass


def parse_number(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise DataError("%s: not a number: %r" % (where, text))


def parse_name(text, where):
    if not NAME_RE.match(text):
        raise DataError("%s: names are upper case letters, digits and '_': %r" % (where, text))
    return text


class Value:
    def __init__(self, name, value, desc):
        self.name, self.value, self.desc = name, value, desc


class Field:
    def __init__(self, name, hi, lo, closed, desc):
        self.name, self.hi, self.lo, self.closed, self.desc = name, hi, lo, closed, desc
        self.values = []

    @property
    def mask(self):
        return ((1 << (self.hi - self.lo + 1)) - 1) << self.lo


class Register:
    def __init__(self, engine, name, address, count, desc):
        self.engine, self.name, self.address, self.count, self.desc = engine, name, address, count, desc
        self.fields = []
        self.values = []  # named values of the whole word

    @property
    def cname(self):
        return "HW_%s_%s" % (self.engine, self.name)


class Command:
    def __init__(self, name, opcode, words, desc):
        self.name, self.opcode, self.words, self.desc = name, opcode, words, desc
        self.fields = []
        self.values = []

    @property
    def cname(self):
        return "HW_CMD_%s" % self.name


class Word:
    """A word that is neither a register nor a command: a word of a block in
    memory (index: its place in the block), of a table, or a 64-bit option
    word handed to another component (bits: 32 or 64)."""

    def __init__(self, name, index, desc, bits=32):
        self.name, self.index, self.desc, self.bits = name, index, desc, bits
        self.fields = []
        self.values = []

    @property
    def cname(self):
        return "HW_%s" % self.name


class Feature:
    def __init__(self, name, byte, bit, desc):
        self.name, self.byte, self.bit, self.desc = name, byte, bit, desc

    @property
    def index(self):
        return (self.byte - FLAG_BYTE_OFFSET) * 8 + self.bit


class Member:
    def __init__(self, name, offset, width, count, desc):
        self.name, self.offset, self.width, self.count, self.desc = name, offset, width, count, desc

    @property
    def size(self):
        return self.width * self.count


class Record:
    def __init__(self, kind, name, size, code, size_in, size_out, desc):
        self.kind, self.name, self.size, self.desc = kind, name, size, desc
        self.code, self.size_in, self.size_out = code, size_in, size_out
        self.members = []
        self.values = []

    PREFIXES = {"request": "REQ", "caps": "CAPS", "record": "REC"}

    @property
    def cname(self):
        return "HW_%s_%s" % (self.PREFIXES[self.kind], self.name)

    @property
    def ctype(self):
        return "hw_%s_%s" % (self.PREFIXES[self.kind].lower(), self.name.lower())


class Database:
    def __init__(self):
        self.engines = []
        self.registers = []
        self.commands = []
        self.features = []
        self.records = []
        self.constants = []
        self.words = []


def parse(path):
    db = Database()
    engine = None
    owner = None  # the register, command or record that fields and members belong to
    field = None  # the field that values belong to
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for number, raw in enumerate(lines, 1):
        where = "%s:%d" % (os.path.basename(path), number)
        text = raw.split("#", 1)[0] if not raw.lstrip().startswith("#") else ""
        desc = ""
        if " -- " in text:
            text, desc = text.split(" -- ", 1)
            desc = desc.strip()
        words = text.split()
        if not words:
            continue
        kind, args = words[0], words[1:]

        def need(n):
            if len(args) != n:
                raise DataError("%s: '%s' takes %d arguments" % (where, kind, n))

        if kind == "engine":
            need(1)
            engine = parse_name(args[0], where)
            if engine in db.engines:
                raise DataError("%s: engine %s opened twice" % (where, engine))
            db.engines.append(engine)
            owner = field = None
        elif kind == "reg":
            if engine is None:
                raise DataError("%s: a register outside an engine" % where)
            if len(args) not in (2, 3):
                raise DataError("%s: 'reg NAME ADDRESS [xCOUNT]'" % where)
            count = 1
            if len(args) == 3:
                if not args[2].startswith("x"):
                    raise DataError("%s: the count is written xN" % where)
                count = parse_number(args[2][1:], where)
            address = parse_number(args[1], where)
            if count < 1 or address < 0 or address + count > 0x10000:
                raise DataError("%s: register outside 0..0xFFFF" % where)
            owner = Register(engine, parse_name(args[0], where), address, count, desc)
            db.registers.append(owner)
            field = None
        elif kind == "cmd":
            need(3)
            words_ = 0 if args[2] == "var" else parse_number(args[2], where)
            opcode = parse_number(args[1], where)
            if not 0 <= opcode < 32:
                raise DataError("%s: an opcode is 5 bits" % where)
            if words_ % 2:
                raise DataError("%s: commands occupy an even number of words" % where)
            owner = Command(parse_name(args[0], where), opcode, words_, desc)
            db.commands.append(owner)
            engine = None
            field = None
        elif kind in ("word", "word64"):
            if len(args) not in (1, 2):
                raise DataError("%s: '%s NAME [INDEX]'" % (where, kind))
            index = parse_number(args[1], where) if len(args) == 2 else None
            if index is not None and not 0 <= index < 0x10000:
                raise DataError("%s: word index outside 0..0xFFFF" % where)
            owner = Word(parse_name(args[0], where), index, desc, 64 if kind == "word64" else 32)
            db.words.append(owner)
            engine = field = None
        elif kind == "field":
            if not isinstance(owner, (Register, Command, Word)):
                raise DataError("%s: a field outside a register, command or word" % where)
            if len(args) not in (2, 3) or (len(args) == 3 and args[2] != "enum"):
                raise DataError("%s: 'field NAME HI:LO [enum]'" % where)
            bits = args[1].split(":")
            hi = parse_number(bits[0], where)
            lo = parse_number(bits[-1], where)
            width = owner.bits if isinstance(owner, Word) else 32
            if not 0 <= lo <= hi < width:
                raise DataError("%s: bits %s outside %d..0" % (where, args[1], width - 1))
            field = Field(parse_name(args[0], where), hi, lo, len(args) == 3, desc)
            for other in owner.fields:
                if other.name == field.name:
                    raise DataError("%s: field %s named twice" % (where, field.name))
                if other.mask & field.mask:
                    raise DataError("%s: field %s overlaps %s" % (where, field.name, other.name))
            owner.fields.append(field)
        elif kind == "value":
            need(2)
            value = Value(parse_name(args[0], where), parse_number(args[1], where), desc)
            target = field if field is not None else owner
            if target is None:
                raise DataError("%s: a value outside a register, field, command or record" % where)
            bits = owner.bits if isinstance(owner, Word) else 32
            limit = (field.mask >> field.lo) if field is not None else (1 << bits) - 1
            if not 0 <= value.value <= limit:
                raise DataError("%s: value %s does not fit" % (where, value.name))
            if any(v.name == value.name for v in target.values):
                raise DataError("%s: value %s named twice" % (where, value.name))
            target.values.append(value)
        elif kind == "feature":
            need(2)
            spec = args[1]
            if spec.startswith("w"):
                w, b = spec[1:].split(".")
                word, bit = parse_number(w, where), parse_number(b, where)
                if not (0 <= word < 27 and 0 <= bit < 32):
                    raise DataError("%s: flag word 0..26, bit 0..31" % where)
                byte, bit = FLAG_BYTE_OFFSET + 4 * word + bit // 8, bit % 8
            else:
                B, b = spec.split(".")
                byte, bit = parse_number(B, where), parse_number(b, where)
                if not (FLAG_BYTE_OFFSET <= byte < FLAG_BYTE_OFFSET + FLAG_BYTES and 0 <= bit < 8):
                    raise DataError("%s: feature byte outside the flag words" % where)
            db.features.append(Feature(parse_name(args[0], where), byte, bit, desc))
            owner = field = None
            engine = None
        elif kind in ("request", "caps", "record"):
            if kind == "request":
                need(4)
                code = parse_number(args[1], where)
                size_in = parse_number(args[2], where)
                size_out = parse_number(args[3], where)
                size = max(size_in, size_out)
            else:
                need(2)
                code = size_in = size_out = 0
                size = parse_number(args[1], where)
            owner = Record(kind, parse_name(args[0], where), size, code, size_in, size_out, desc)
            db.records.append(owner)
            engine = field = None
        elif kind == "member":
            if not isinstance(owner, Record):
                raise DataError("%s: a member outside a request, caps or record" % where)
            if len(args) not in (3, 4):
                raise DataError("%s: 'member NAME OFFSET WIDTH [xCOUNT]'" % where)
            count = 1
            if len(args) == 4:
                if not args[3].startswith("x"):
                    raise DataError("%s: the count is written xN" % where)
                count = parse_number(args[3][1:], where)
                if args[2] not in ("1", "2", "4", "8") or count < 2:
                    raise DataError("%s: an array member has 1, 2, 4 or 8-byte elements, 2 or more"
                                    % where)
            member = Member(parse_name(args[0], where), parse_number(args[1], where),
                            parse_number(args[2], where), count, desc)
            if (member.width < 1 or member.offset < 0 or
                    member.offset + member.size > owner.size):
                raise DataError("%s: member %s outside the record" % (where, member.name))
            if count > 1 and member.offset % member.width:
                raise DataError("%s: array member %s is not aligned" % (where, member.name))
            for other in owner.members:
                if other.name == member.name:
                    raise DataError("%s: member %s named twice" % (where, member.name))
                if member.offset < other.offset + other.size and other.offset < member.offset + member.size:
                    raise DataError("%s: member %s overlaps %s" % (where, member.name, other.name))
            owner.members.append(member)
            field = None
        elif kind == "const":
            need(2)
            db.constants.append(Value(parse_name(args[0], where), parse_number(args[1], where), desc))
            owner = field = None
        else:
            raise DataError("%s: unknown line kind %r" % (where, kind))
    check(db)
    return db


def check(db):
    """One name per thing and one thing per name, across the whole database."""
    names = {}

    def claim(name, what):
        if name in names:
            raise DataError("%s is both %s and %s" % (name, names[name], what))
        names[name] = what

    regs = sorted(db.registers, key=lambda r: r.address)
    for a, b in zip(regs, regs[1:]):
        if b.address < a.address + a.count:
            raise DataError("register 0x%04X is named %s and %s" % (b.address, a.cname, b.cname))
    for r in db.registers:
        claim(r.cname, "register 0x%04X" % r.address)
    opcodes = {}
    for c in db.commands:
        if c.opcode in opcodes:
            raise DataError("opcode %d is named %s and %s" % (c.opcode, opcodes[c.opcode], c.name))
        opcodes[c.opcode] = c.name
        claim(c.cname, "command %d" % c.opcode)
    bits = {}
    for f in db.features:
        if f.index in bits:
            raise DataError("feature 0x%X.%d is named %s and %s" % (f.byte, f.bit, bits[f.index], f.name))
        bits[f.index] = f.name
        claim("HW_FEATURE_" + f.name, "a feature")
    for r in db.records:
        claim(r.cname, "a record")
    for c in db.constants:
        claim("HW_" + c.name, "a constant")
    for w in db.words:
        claim(w.cname, "a word")
    # A field's or a value's macros extend its owner's name: they must not
    # read as another item's name (or another owner's field).
    for o in db.registers + db.commands + db.words:
        for f in o.fields:
            claim("%s_%s" % (o.cname, f.name), "field %s of %s" % (f.name, o.cname))
        for v in o.values:
            claim("%s_%s" % (o.cname, v.name), "value %s of %s" % (v.name, o.cname))


def lower(name):
    return name.lower()


def field_lines(prefix, fields, out, bits=32):
    """A field's shift, mask, pack and unpack helpers and named values; the
    helpers of a field of a 64-bit word take and give uint64_t."""
    ctype, suffix, digits = ("uint64_t", "ull", 16) if bits == 64 else ("uint32_t", "u", 8)
    for f in fields:
        macro = "%s_%s" % (prefix, f.name)
        fn = lower(macro)
        mask = "0x%0*X%s" % (digits, f.mask, suffix)
        if f.desc:
            out.append("/* %s */" % f.desc)
        out.append("#define %s__SHIFT %du" % (macro, f.lo))
        out.append("#define %s__MASK %s" % (macro, mask))
        out.append("HW_INLINE %s %s(%s v) { return (v << %du) & %s; }"
                   % (ctype, fn, ctype, f.lo, mask))
        out.append("HW_INLINE %s %s_get(%s w) { return (w & %s) >> %du; }"
                   % (ctype, fn, ctype, mask, f.lo))
        for v in f.values:
            out.append("#define %s_%s 0x%X%s%s" % (macro, v.name, v.value, suffix, comment(v.desc)))
        if bits == 64:
            # A field of a 64-bit word is a 64-bit constant (no 32-bit
            # promotion loses its upper half) and its values fit it.
            out.append('HW_STATIC_ASSERT(sizeof(%s__MASK) == 8, "%s is a 64-bit mask");'
                       % (macro, macro))
            for v in f.values:
                out.append('HW_STATIC_ASSERT((%s_%s & ~(%s__MASK >> %s__SHIFT)) == 0, '
                           '"%s_%s fits its field");' % (macro, v.name, macro, macro, macro,
                                                          v.name))


def value_lines(prefix, values, out, bits=32):
    suffix = "ull" if bits == 64 else "u"
    for v in values:
        out.append("#define %s_%s 0x%X%s%s" % (prefix, v.name, v.value, suffix, comment(v.desc)))


def comment(desc):
    return " /* %s */" % desc if desc else ""


CTYPES = {1: "uint8_t", 2: "uint16_t", 4: "uint32_t", 8: "uint64_t"}


def write_header(db, data_name):
    out = []
    out.append("/* Generated from %s by gen_hwdb.py: do not edit. */" % data_name)
    out.append("/* The GPU's hardware vocabulary: registers and their fields, command words,")
    out.append(" * chip-feature bits, device-control request records and capability records,")
    out.append(" * each named once. The decode table (hw_reg_find and friends) describes the")
    out.append(" * same data for decoders and tests. */")
    out.append("#ifndef GPU_HW_H")
    out.append("#define GPU_HW_H")
    out.append("")
    out.append("#include <stddef.h>")
    out.append("#include <stdint.h>")
    out.append("")
    out.append("#ifdef __cplusplus")
    out.append('extern "C" {')
    out.append("#define HW_STATIC_ASSERT static_assert")
    out.append("/* Field helpers are constant expressions in C++: named constants can be")
    out.append(" * built from them. */")
    out.append("#define HW_INLINE static constexpr inline")
    out.append("#else")
    out.append("#define HW_STATIC_ASSERT _Static_assert")
    out.append("#define HW_INLINE static inline")
    out.append("#endif")
    out.append("")
    out.append("/* Constants. */")
    for c in db.constants:
        out.append("#define HW_%s 0x%Xu%s" % (c.name, c.value, comment(c.desc)))
    out.append("")
    out.append("/* Commands: the opcode sits in bits 31..27 of a command's first word;")
    out.append(" * _WORDS is the words a command occupies (0: it depends on its fields). */")
    out.append("#define HW_CMD_OPCODE__SHIFT 27u")
    out.append("#define HW_CMD_OPCODE__MASK 0xF8000000u")
    out.append("HW_INLINE uint32_t hw_cmd_opcode_get(uint32_t w) { return w >> 27; }")
    for c in db.commands:
        out.append("")
        if c.desc:
            out.append("/* %s */" % c.desc)
        out.append("#define %s %du" % (c.cname, c.opcode))
        out.append("#define %s_WORDS %du" % (c.cname, c.words))
        out.append("#define %s_HEADER 0x%08Xu" % (c.cname, c.opcode << 27))
        value_lines(c.cname, c.values, out)
        field_lines(c.cname, c.fields, out)
    if db.words:
        out.append("")
        out.append("/* Words of blocks in memory and of tables; _INDEX: the word's place in")
        out.append(" * its block. */")
    for w in db.words:
        out.append("")
        if w.desc:
            out.append("/* %s */" % w.desc)
        if w.index is not None:
            out.append("#define %s_INDEX %du" % (w.cname, w.index))
        value_lines(w.cname, w.values, out, w.bits)
        field_lines(w.cname, w.fields, out, w.bits)
    for engine in db.engines:
        out.append("")
        out.append("/* Registers of engine %s (addresses in 32-bit register units). */" % engine)
        block = [r for r in db.registers if r.engine == engine]
        if block:
            out.append("#define HW_%s__FIRST 0x%04Xu /* the engine's lowest register */"
                       % (engine, min(r.address for r in block)))
            out.append("#define HW_%s__LAST 0x%04Xu /* the engine's highest register */"
                       % (engine, max(r.address + r.count - 1 for r in block)))
        for r in [r for r in db.registers if r.engine == engine]:
            span = "" if r.count == 1 else " (%d registers)" % r.count
            out.append("")
            out.append("/* %s */" % (r.desc + span).strip() if r.desc or span else "")
            out.append("#define %s 0x%04Xu" % (r.cname, r.address))
            if r.count > 1:
                out.append("#define %s__COUNT %du" % (r.cname, r.count))
            value_lines(r.cname, r.values, out)
            field_lines(r.cname, r.fields, out)
    out.append("")
    out.append("/* Chip-feature bits: bit b of byte B of the chip feature record. The value")
    out.append(" * is the bit's index from the record's first flag word (byte 508), the one")
    out.append(" * qxChipFlag takes; _BYTE and _BIT give the byte and bit. */")
    out.append("enum hw_feature {")
    for f in db.features:
        out.append("    HW_FEATURE_%s = %d,%s" % (f.name, f.index, comment(f.desc)))
    out.append("};")
    for f in db.features:
        out.append("#define HW_FEATURE_%s_BYTE 0x%03Xu" % (f.name, f.byte))
        out.append("#define HW_FEATURE_%s_BIT %du" % (f.name, f.bit))
    for r in db.records:
        out.append("")
        if r.desc:
            out.append("/* %s */" % r.desc)
        if r.kind == "request":
            out.append("#define %s_CODE %du" % (r.cname, r.code))
            out.append("#define %s_IN_SIZE %du" % (r.cname, r.size_in))
            out.append("#define %s_OUT_SIZE %du" % (r.cname, r.size_out))
        out.append("#define %s_SIZE %du" % (r.cname, r.size))
        value_lines(r.cname, r.values, out)
        for m in sorted(r.members, key=lambda m: m.offset):
            out.append("#define %s_%s_OFFSET %du%s" % (r.cname, m.name, m.offset, comment(m.desc)))
            if m.count > 1:
                out.append("#define %s_%s_COUNT %du" % (r.cname, m.name, m.count))
        out.append("typedef struct %s {" % r.ctype)
        pos = 0
        for m in sorted(r.members, key=lambda m: m.offset):
            if m.offset > pos:
                out.append("    uint8_t reserved%d[%d];" % (pos, m.offset - pos))
            if m.width in CTYPES and m.offset % m.width == 0:
                array = "[%d]" % m.count if m.count > 1 else ""
                out.append("    %s %s%s;" % (CTYPES[m.width], lower(m.name), array))
            else:
                out.append("    uint8_t %s[%d];" % (lower(m.name), m.width))
            pos = m.offset + m.size
        # A record whose size is no multiple of its widest integer member
        # (a 44-byte request with a u64) is stored rounded up to it; SIZE
        # stays the record's own size.
        align = max([m.width for m in r.members
                     if m.width in CTYPES and m.offset % m.width == 0] + [1])
        storage = (r.size + align - 1) // align * align
        if pos < storage:
            out.append("    uint8_t reserved%d[%d];" % (pos, storage - pos))
        out.append("} %s;" % r.ctype)
        out.append('HW_STATIC_ASSERT(sizeof(%s) == %d, "%s is %d bytes");'
                   % (r.ctype, storage, r.ctype, storage))
        for m in r.members:
            out.append('HW_STATIC_ASSERT(offsetof(%s, %s) == %d, "%s at %d");'
                       % (r.ctype, lower(m.name), m.offset, lower(m.name), m.offset))
    out.append("")
    out.append(DECODE_API)
    out.append("#ifdef __cplusplus")
    out.append("}")
    out.append("#endif")
    out.append("")
    out.append("#endif")
    return "\n".join(out) + "\n"


DECODE_API = """/* Decode table. */
typedef struct hw_value_desc {
    const char *name;
    uint32_t value;
} hw_value_desc;

typedef struct hw_field_desc {
    const char *name;
    uint32_t lo, hi;
    uint32_t closed; /* 1: only the named values are valid */
    const hw_value_desc *values;
    uint32_t valueCount;
} hw_field_desc;

typedef struct hw_reg_desc {
    const char *engine;
    const char *name; /* the register's name without HW_<engine>_ */
    uint32_t address;
    uint32_t count; /* consecutive registers the name covers */
    const hw_field_desc *fields; /* none: any value */
    uint32_t fieldCount;
} hw_reg_desc;

typedef struct hw_cmd_desc {
    const char *name;
    uint32_t opcode;
    uint32_t words; /* 0: depends on the command's fields */
    const hw_field_desc *fields;
    uint32_t fieldCount;
} hw_cmd_desc;

typedef struct hw_feature_desc {
    const char *name;
    uint32_t index; /* as enum hw_feature */
    uint32_t byte, bit;
} hw_feature_desc;

typedef struct hw_member_desc {
    const char *name;
    uint32_t offset, width; /* bytes; an array member: of one element */
    uint32_t count;         /* elements: 1, or more for an array member */
} hw_member_desc;

typedef struct hw_record_desc {
    const char *name;
    uint32_t request; /* 1: a device-control request, 0: a capability or plain record */
    uint32_t code, size, sizeIn, sizeOut;
    const hw_member_desc *members;
    uint32_t memberCount;
} hw_record_desc;

/* The tables, registers sorted by address. */
extern const hw_reg_desc hw_regs[];
extern const size_t hw_reg_count;
extern const hw_cmd_desc hw_cmds[];
extern const size_t hw_cmd_count;
extern const hw_feature_desc hw_features[];
extern const size_t hw_feature_count;
extern const hw_record_desc hw_records[];
extern const size_t hw_record_count;

/* The register whose range holds address, or NULL when none is named. */
const hw_reg_desc *hw_reg_find(uint32_t address);
/* The command of an opcode, or NULL. */
const hw_cmd_desc *hw_cmd_find(uint32_t opcode);
/* The named record or feature, or NULL. */
const hw_record_desc *hw_record_find(const char *name);
const hw_feature_desc *hw_feature_find(const char *name);
/* 1 when value fits the fields: every set bit lies in a field (registers
 * without fields take any value) and each closed field holds one of its
 * named values; else 0, with the first offending field's name (or "bits
 * outside the fields") in *why when why is given. */
int hw_value_fits(const hw_field_desc *fields, uint32_t fieldCount, uint32_t value,
                  const char **why);
"""


def c_string(s):
    return '"%s"' % s.replace("\\", "\\\\").replace('"', '\\"')


def write_source(db, data_name, header_name):
    out = []
    out.append("/* Generated from %s by gen_hwdb.py: do not edit. */" % data_name)
    out.append('#include "%s"' % header_name)
    out.append("")
    out.append("#include <string.h>")
    out.append("")
    out.append("namespace {")

    def fields_table(symbol, fields):
        for i, f in enumerate(fields):
            if f.values:
                out.append("const hw_value_desc %s_v%d[] = {" % (symbol, i))
                for v in f.values:
                    out.append("    {%s, 0x%Xu}," % (c_string(v.name), v.value))
                out.append("};")
        if fields:
            out.append("const hw_field_desc %s[] = {" % symbol)
            for i, f in enumerate(fields):
                vals = ("%s_v%d, %d" % (symbol, i, len(f.values))) if f.values else "nullptr, 0"
                out.append("    {%s, %d, %d, %d, %s}," % (c_string(f.name), f.lo, f.hi,
                                                         1 if f.closed else 0, vals))
            out.append("};")

    regs = sorted(db.registers, key=lambda r: r.address)
    for r in regs:
        fields_table("f_" + lower(r.cname), r.fields)
    for c in db.commands:
        fields_table("f_" + lower(c.cname), c.fields)
    for r in db.records:
        if r.members:
            out.append("const hw_member_desc m_%s[] = {" % lower(r.cname))
            for m in sorted(r.members, key=lambda m: m.offset):
                out.append("    {%s, %d, %d, %d}," % (c_string(m.name), m.offset, m.width, m.count))
            out.append("};")
    out.append("} // namespace")
    out.append("")

    def ref(symbol, items):
        return "%s, %d" % (symbol, len(items)) if items else "nullptr, 0"

    out.append("extern \"C\" {")
    out.append("const hw_reg_desc hw_regs[] = {")
    for r in regs:
        out.append("    {%s, %s, 0x%04Xu, %d, %s}," % (c_string(r.engine), c_string(r.name),
                                                      r.address, r.count,
                                                      ref("f_" + lower(r.cname), r.fields)))
    out.append("};")
    out.append("const size_t hw_reg_count = sizeof(hw_regs) / sizeof(hw_regs[0]);")
    out.append("const hw_cmd_desc hw_cmds[] = {")
    for c in sorted(db.commands, key=lambda c: c.opcode):
        out.append("    {%s, %d, %d, %s}," % (c_string(c.name), c.opcode, c.words,
                                              ref("f_" + lower(c.cname), c.fields)))
    out.append("};")
    out.append("const size_t hw_cmd_count = sizeof(hw_cmds) / sizeof(hw_cmds[0]);")
    out.append("const hw_feature_desc hw_features[] = {")
    for f in db.features:
        out.append("    {%s, %d, 0x%03Xu, %d}," % (c_string(f.name), f.index, f.byte, f.bit))
    out.append("};")
    out.append("const size_t hw_feature_count = sizeof(hw_features) / sizeof(hw_features[0]);")
    out.append("const hw_record_desc hw_records[] = {")
    for r in db.records:
        out.append("    {%s, %d, %d, %d, %d, %d, %s}," % (
            c_string(r.name), 1 if r.kind == "request" else 0, r.code, r.size, r.size_in,
            r.size_out, ref("m_" + lower(r.cname), r.members)))
    out.append("};")
    out.append("const size_t hw_record_count = sizeof(hw_records) / sizeof(hw_records[0]);")
    out.append(LOOKUPS)
    out.append("} // extern \"C\"")
    return "\n".join(out) + "\n"


LOOKUPS = """
const hw_reg_desc *hw_reg_find(uint32_t address) {
    size_t lo = 0, hi = hw_reg_count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const hw_reg_desc *r = &hw_regs[mid];
        if (address < r->address)
            hi = mid;
        else if (address - r->address >= r->count)
            lo = mid + 1;
        else
            return r;
    }
    return nullptr;
}

const hw_cmd_desc *hw_cmd_find(uint32_t opcode) {
    for (size_t i = 0; i < hw_cmd_count; ++i)
        if (hw_cmds[i].opcode == opcode)
            return &hw_cmds[i];
    return nullptr;
}

const hw_record_desc *hw_record_find(const char *name) {
    for (size_t i = 0; name != nullptr && i < hw_record_count; ++i)
        if (strcmp(hw_records[i].name, name) == 0)
            return &hw_records[i];
    return nullptr;
}

const hw_feature_desc *hw_feature_find(const char *name) {
    for (size_t i = 0; name != nullptr && i < hw_feature_count; ++i)
        if (strcmp(hw_features[i].name, name) == 0)
            return &hw_features[i];
    return nullptr;
}

int hw_value_fits(const hw_field_desc *fields, uint32_t fieldCount, uint32_t value,
                  const char **why) {
    if (fields == nullptr || fieldCount == 0)
        return 1;
    uint32_t covered = 0;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        const hw_field_desc *f = &fields[i];
        const uint32_t width = f->hi - f->lo + 1;
        const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << f->lo;
        covered |= mask;
        if (!f->closed)
            continue;
        const uint32_t v = (value & mask) >> f->lo;
        uint32_t j = 0;
        while (j < f->valueCount && f->values[j].value != v)
            ++j;
        if (j == f->valueCount) {
            if (why != nullptr)
                *why = f->name;
            return 0;
        }
    }
    if ((value & ~covered) != 0) {
        if (why != nullptr)
            *why = "bits outside the fields";
        return 0;
    }
    return 1;
}
"""


def write_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: gen_hwdb.py DATA_FILE OUT_HEADER OUT_SOURCE\n")
        return 2
    data, header, source = argv[1:]
    try:
        db = parse(data)
    except DataError as e:
        sys.stderr.write("gen_hwdb.py: %s\n" % e)
        return 1
    name = os.path.basename(data)
    write_file(header, write_header(db, name))
    write_file(source, write_source(db, name, os.path.basename(header)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
