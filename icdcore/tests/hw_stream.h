// Reads a command-word stream the way the hardware would, through the decode
// table generated from the hardware vocabulary (gpu_hw.h): every command is
// looked up by its opcode, every state load is split into (register, value)
// records, each with the register's description when the vocabulary names it.
// Tests then ask for the values written to HW_<ENGINE>_<REG>, read fields of
// them with the generated helpers, and check that every register written is
// named and holds a value its fields allow.
#ifndef ICDCORE_TESTS_HW_STREAM_H
#define ICDCORE_TESTS_HW_STREAM_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu_hw.h"

namespace icdtest {

/* One register written by a state load. */
struct HwLoad {
    uint32_t reg;
    uint32_t value;
    const hw_reg_desc *desc; /* null: the vocabulary does not name reg */
    bool fixedPoint;         /* the load carried the fixed-point flag */
};

/* One command of the stream, state loads included. */
struct HwCommand {
    const hw_cmd_desc *desc;
    size_t at;                   /* word index of its first word */
    std::vector<uint32_t> words; /* all of its words */
};

/* The byte of the chip feature record and the bit in it of a feature the
 * vocabulary names; false (and a test failure) when the table lacks it. */
inline bool hwFeatureBit(enum hw_feature f, unsigned *byte, unsigned *bit) {
    for (size_t i = 0; i < hw_feature_count; ++i)
        if (hw_features[i].index == static_cast<uint32_t>(f)) {
            *byte = hw_features[i].byte;
            *bit = hw_features[i].bit;
            return true;
        }
    ADD_FAILURE() << "feature " << f << " is not in the decode table";
    return false;
}

/* Sets or clears a feature the vocabulary names in the bytes of a chip
 * feature record (a test's copy of a row); false (and a test failure)
 * when the table lacks it. */
inline bool hwSetFeature(void *record, enum hw_feature f, bool on) {
    unsigned byte = 0, bit = 0;
    if (!hwFeatureBit(f, &byte, &bit))
        return false;
    unsigned char *b = static_cast<unsigned char *>(record) + byte;
    *b = static_cast<unsigned char>(on ? *b | 1u << bit : *b & ~(1u << bit));
    return true;
}

inline std::string hwHex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

/* "ENGINE_NAME" of a named register (with "[i]" inside a range), else the
 * address in hexadecimal. */
inline std::string hwRegName(uint32_t reg) {
    const hw_reg_desc *d = hw_reg_find(reg);
    if (d == nullptr) {
        char text[24];
        std::snprintf(text, sizeof text, "unnamed 0x%04X", reg);
        return text;
    }
    std::string s = std::string(d->engine) + "_" + d->name;
    if (d->count > 1)
        s += "[" + std::to_string(reg - d->address) + "]";
    return s;
}

/* A word of fields written out with the vocabulary's names (named values by
 * name), the bits of no field and not in ignored last; alike exactly when
 * the words agree outside ignored. */
inline std::string hwDescribeFields(const hw_field_desc *fields, uint32_t count, uint32_t value,
                                    uint32_t ignored = 0) {
    std::string s = "{";
    uint32_t covered = ignored;
    for (uint32_t i = 0; i < count; ++i) {
        const hw_field_desc &f = fields[i];
        const uint32_t width = f.hi - f.lo + 1;
        const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u) << f.lo;
        covered |= mask;
        const uint32_t v = (value & mask) >> f.lo;
        s += std::string(i == 0 ? "" : ", ") + f.name + "=";
        const char *named = nullptr;
        for (uint32_t k = 0; k < f.valueCount; ++k)
            if (f.values[k].value == v)
                named = f.values[k].name;
        s += named != nullptr ? std::string(named) : std::to_string(v);
    }
    if ((value & ~covered) != 0)
        s += std::string(count == 0 ? "" : ", ") + "other bits " + hwHex(value & ~covered);
    return s + "}";
}

/* A value of reg written out field by field with the vocabulary's names
 * (named values by name), the bits no field covers last; registers without
 * fields show the whole word. Two values of one register describe alike
 * exactly when they are equal, so comparing descriptions keeps the strength
 * of comparing words and names the field that differs. */
inline std::string hwDescribe(uint32_t reg, uint32_t value) {
    const hw_reg_desc *d = hw_reg_find(reg);
    const std::string s = hwRegName(reg);
    if (d == nullptr || d->fieldCount == 0)
        return s + " = " + hwHex(value);
    return s + " " + hwDescribeFields(d->fields, d->fieldCount, value);
}

struct HwStream {
    std::vector<HwCommand> commands;
    std::vector<HwLoad> loads;
    std::string error; /* empty when every word decoded */

    /* The values written to reg, in order. */
    std::vector<uint32_t> valuesOf(uint32_t reg) const {
        std::vector<uint32_t> out;
        for (const HwLoad &l : loads)
            if (l.reg == reg)
                out.push_back(l.value);
        return out;
    }
    /* The one value written to reg; a failure (and 0) when reg was written
     * other than once. */
    uint32_t valueOf(uint32_t reg) const {
        const std::vector<uint32_t> v = valuesOf(reg);
        if (v.size() != 1) {
            ADD_FAILURE() << hwRegName(reg) << " written " << v.size() << " times, not once";
            return 0;
        }
        return v[0];
    }
    /* The registers written, in order. */
    std::vector<uint32_t> registers() const {
        std::vector<uint32_t> out;
        for (const HwLoad &l : loads)
            out.push_back(l.reg);
        return out;
    }
    /* The commands of opcode, in order. */
    std::vector<const HwCommand *> commandsOf(uint32_t opcode) const {
        std::vector<const HwCommand *> out;
        for (const HwCommand &c : commands)
            if (c.desc->opcode == opcode)
                out.push_back(&c);
        return out;
    }
    /* One line per register written that the vocabulary does not name or
     * whose value its fields do not allow (a bit outside every field, or a
     * closed field holding an unnamed value); empty when all are named. */
    std::vector<std::string> outsideVocabulary() const {
        std::vector<std::string> out;
        for (const HwLoad &l : loads) {
            if (l.desc == nullptr) {
                out.push_back(hwRegName(l.reg) + " = " + hwHex(l.value));
                continue;
            }
            const char *why = nullptr;
            if (hw_value_fits(l.desc->fields, l.desc->fieldCount, l.value, &why) == 0)
                out.push_back(hwDescribe(l.reg, l.value) + ": " + (why != nullptr ? why : "?"));
        }
        return out;
    }
};

/* Decodes words[0, count) command by command. A word whose opcode the
 * vocabulary does not name, a command cut short, or a state load of no
 * registers or past the register space ends decoding with error set. */
inline HwStream hwDecode(const uint32_t *words, size_t count) {
    HwStream s;
    size_t i = 0;
    while (i < count) {
        const uint32_t head = words[i];
        const uint32_t opcode = (head & HW_CMD_OPCODE__MASK) >> HW_CMD_OPCODE__SHIFT;
        const hw_cmd_desc *cmd = hw_cmd_find(opcode);
        if (cmd == nullptr) {
            s.error = "word " + std::to_string(i) + " " + hwHex(head) + ": no command of opcode " +
                      std::to_string(opcode);
            return s;
        }
        size_t n = cmd->words;
        if (opcode == HW_CMD_LOAD_STATE) {
            const uint32_t regs = hw_cmd_load_state_count_get(head);
            const uint32_t first = hw_cmd_load_state_address_get(head);
            if (regs == 0 || first + regs > HW_CMD_LOAD_STATE_ADDRESS__MASK + 1u) {
                s.error = "word " + std::to_string(i) + " " + hwHex(head) + ": bad state load";
                return s;
            }
            n = 1 + regs + (regs % 2 == 0 ? 1 : 0);
            if (i + n > count)
                break;
            for (uint32_t k = 0; k < regs; ++k)
                s.loads.push_back(HwLoad{first + k, words[i + 1 + k], hw_reg_find(first + k),
                                         hw_cmd_load_state_fixed_point_get(head) != 0});
        }
        if (n == 0 || i + n > count) {
            s.error =
                "word " + std::to_string(i) + " " + hwHex(head) + ": " + cmd->name + " cut short";
            return s;
        }
        s.commands.push_back(HwCommand{cmd, i, std::vector<uint32_t>(words + i, words + i + n)});
        i += n;
    }
    if (i < count)
        s.error = "word " + std::to_string(i) + " " + hwHex(words[i]) + ": cut short";
    return s;
}

inline HwStream hwDecode(const std::vector<uint32_t> &words) {
    return hwDecode(words.data(), words.size());
}

/* A command-word stream written out a line per command: a state load as its
 * header's fields, a line per register loaded (hwDescribe) and its filler
 * word; any other command by name with its first word's fields and its
 * other words in hexadecimal; words that do not decode, after a line with
 * the decoding error, one a line in hexadecimal. Two streams describe alike
 * exactly when their words are equal, and a difference shows as the named
 * register and field it is in. */
inline std::vector<std::string> hwDescribeWords(const uint32_t *words, size_t count) {
    const HwStream s = hwDecode(words, count);
    std::vector<std::string> out;
    size_t load = 0, end = 0;
    for (const HwCommand &c : s.commands) {
        const uint32_t head = c.words[0];
        std::string line =
            std::string(c.desc->name) + " " +
            hwDescribeFields(c.desc->fields, c.desc->fieldCount, head, HW_CMD_OPCODE__MASK);
        if (c.desc->opcode == HW_CMD_LOAD_STATE) {
            out.push_back(line);
            const uint32_t regs = hw_cmd_load_state_count_get(head);
            for (uint32_t k = 0; k < regs; ++k, ++load)
                out.push_back("  " + hwDescribe(s.loads[load].reg, s.loads[load].value));
            if (c.words.size() > 1 + regs)
                out.push_back("  filler " + hwHex(c.words.back()));
        } else {
            for (size_t k = 1; k < c.words.size(); ++k)
                line += " " + hwHex(c.words[k]);
            out.push_back(line);
        }
        end = c.at + c.words.size();
    }
    if (end < count) {
        out.push_back("undecoded: " + s.error);
        for (size_t k = end; k < count; ++k)
            out.push_back(hwHex(words[k]));
    }
    return out;
}

inline std::vector<std::string> hwDescribeWords(const std::vector<uint32_t> &words) {
    return hwDescribeWords(words.data(), words.size());
}

} // namespace icdtest

#endif
