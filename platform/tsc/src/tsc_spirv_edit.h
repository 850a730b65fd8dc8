/* The SPIR-V editing toolkit under the back end's link rewrites (border
 * colour, Y'CbCr, mirror, texel unpacking, two-part outputs and images):
 * instructions listed once, edits by instruction index, ids handed out from
 * the module's bound, types and constants found or added, opcode names from
 * the SPIR-V headers; and the check of every module that leaves a rewrite. */
#ifndef TSC_SPIRV_EDIT_H
#define TSC_SPIRV_EDIT_H

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glslang/SPIRV/spirv.hpp>

/* Words of a SPIR-V module's header: the version and the id bound; from
 * version 1.4 an entry point lists every global variable it uses. */
constexpr uint32_t kTscSpvHeaderWords = 5;
constexpr uint32_t kTscSpvVersionWord = 1;
constexpr uint32_t kTscSpvBoundWord = 3;
constexpr uint32_t kTscSpvVersionAllGlobals = 0x00010400u;

/* One instruction of a module: where it starts, its opcode and word count. */
struct TscInstruction {
    size_t at;
    uint32_t op, count;
};
/* The instructions of a SPIR-V module after its header; false with the
 * reason when the words are not a well-formed module. */
bool tsc_instructionsOf(const std::vector<uint32_t> &code, std::vector<TscInstruction> *out,
                        std::string *why);

/* Edits of a module, by index in its instruction list: words inserted
 * before and after instructions, and instructions dropped. */
struct TscModuleEdits {
    std::map<size_t, std::vector<uint32_t>> before, after;
    std::set<size_t> dropped;
};
/* The module of words (as listed, some changed in place) with the edits
 * made and its id bound set to bound. */
std::vector<uint32_t> tsc_rebuildModule(const std::vector<uint32_t> &words,
                                        const std::vector<TscInstruction> &list,
                                        const TscModuleEdits &edits, uint32_t bound);
/* The id of a type declared in the module of words (listed) by op with
 * exactly these operand words after its result id; 0 when none is. */
uint32_t tsc_declaredType(const std::vector<uint32_t> &words,
                          const std::vector<TscInstruction> &list, uint32_t op,
                          std::initializer_list<uint32_t> operands);
/* Appends one instruction, its opcode then its operands, to out. */
void tsc_emit(std::vector<uint32_t> &out, std::initializer_list<uint32_t> words);
/* Where the interface ids of the OpEntryPoint of count words at w start:
 * after its name. */
size_t tsc_entryInterface(const uint32_t *w, uint32_t count);

/* A module under edit: its words and instruction list, the edits so far
 * and the next free id. Types and constants a rewrite needs are found
 * among the module's or added once, before its first function. */
class TscSpirvEdit {
  public:
    /* Starts editing code; false with the reason when it is not a
     * well-formed module. */
    bool open(const std::vector<uint32_t> &code, std::string *why);
    const std::vector<uint32_t> &words() const { return words_; }
    std::vector<uint32_t> &words() { return words_; }
    const std::vector<TscInstruction> &list() const { return list_; }
    TscModuleEdits &edits() { return edits_; }
    /* A new result id. */
    uint32_t newId() { return bound_++; }
    /* The type op declares with these operands after its result id: the
     * module's own, or one added. */
    uint32_t typeOf(spv::Op op, std::initializer_list<uint32_t> operands);
    /* The 32-bit OpConstant of the type and value: the module's own, or
     * one added. */
    uint32_t constantOf(uint32_t type, uint32_t value);
    /* The OpConstantComposite of the type and constituents: the module's
     * own, or one added. */
    uint32_t compositeOf(uint32_t type, std::initializer_list<uint32_t> parts);
    /* The edited module, checked (tsc_checkEditedModule); false with the
     * reason (out then unchanged) when the check refuses it. */
    bool finish(std::vector<uint32_t> *out, std::string *why) const;

  private:
    std::vector<uint32_t> words_;
    std::vector<TscInstruction> list_;
    TscModuleEdits edits_;
    uint32_t bound_ = 0;
    size_t firstFunction_ = 0;
    /* Types and constants added: (op, operands...) -> id. */
    std::map<std::vector<uint32_t>, uint32_t> added_;
};

/* The check of a module a rewrite made: the SPIR-V validator's, as the
 * shader core applies it to every module it runs (while it validates:
 * kal_shader_core_testctl_set_validation, KAL_SHADER_CORE_VALIDATE). True
 * when valid or when validation is off; false with the validator's message
 * in *why. */
bool tsc_checkEditedModule(const std::vector<uint32_t> &code, std::string *why);

#endif
