/* The SPIR-V editing toolkit of the link rewrites (see tsc_spirv_edit.h). */
#include "tsc_spirv_edit.h"

#include <algorithm>
#include <cstddef>

#include "kal_shader_core.h"

// Appends to *out without clearing it, so the caller supplies an empty list, as open() does. On
// failure the instructions read so far stay in it.
bool tsc_instructionsOf(const std::vector<uint32_t> &code, std::vector<TscInstruction> *out,
                        std::string *why) {
    if (code.size() < kTscSpvHeaderWords || code[0] != spv::MagicNumber) {
        *why = "module is not SPIR-V";
        return false;
    }
    for (size_t i = kTscSpvHeaderWords; i < code.size();) {
        // The first word of an instruction holds its word count in the upper 16 bits and its
        // opcode in the lower 16: 0x0004002B is four words of opcode 43, OpConstant.
        const uint32_t n = code[i] >> spv::WordCountShift;
        // A count of 0 would keep the loop on the same word for ever, and one past the end would
        // let later code read outside the vector.
        if (n == 0 || i + n > code.size()) {
            *why = "module is malformed";
            return false;
        }
        out->push_back({i, code[i] & spv::OpCodeMask, n});
        i += n;
    }
    return true;
}

std::vector<uint32_t> tsc_rebuildModule(const std::vector<uint32_t> &words,
                                        const std::vector<TscInstruction> &list,
                                        const TscModuleEdits &edits, uint32_t bound) {
    std::vector<uint32_t> result(words.begin(), words.begin() + kTscSpvHeaderWords);
    result[kTscSpvBoundWord] = bound;
    // Edits are keyed by position in the original list, so insertions and drops never shift the
    // index of another edit.
    for (size_t k = 0; k < list.size(); ++k) {
        const auto b = edits.before.find(k);
        if (b != edits.before.end())
            result.insert(result.end(), b->second.begin(), b->second.end());
        // Dropping an instruction leaves its before and after words in place, so a replacement is
        // a drop plus an insertion at the same index.
        if (edits.dropped.count(k) == 0)
            result.insert(result.end(), words.begin() + static_cast<std::ptrdiff_t>(list[k].at),
                          words.begin() + static_cast<std::ptrdiff_t>(list[k].at + list[k].count));
        const auto a = edits.after.find(k);
        if (a != edits.after.end())
            result.insert(result.end(), a->second.begin(), a->second.end());
    }
    return result;
}

uint32_t tsc_declaredType(const std::vector<uint32_t> &words,
                          const std::vector<TscInstruction> &list, uint32_t op,
                          std::initializer_list<uint32_t> operands) {
    // The two extra words are the opcode word and the result id. A vector type of component type 6
    // and size 4 has count 4, and its words from the third on must be 6, 4.
    for (const TscInstruction &in : list)
        if (in.op == op && in.count == operands.size() + 2 &&
            std::equal(operands.begin(), operands.end(), words.begin() + in.at + 2))
            return words[in.at + 1];
    // No valid SPIR-V id is 0, so it can stand for not found.
    return 0;
}

void tsc_emit(std::vector<uint32_t> &out, std::initializer_list<uint32_t> words) {
    // The list must hold at least the opcode. The count includes that first word: opcode 43 with
    // three operands gives 4 in the upper half.
    out.push_back(static_cast<uint32_t>(words.size()) << spv::WordCountShift | *words.begin());
    out.insert(out.end(), words.begin() + 1, words.end());
}

size_t tsc_entryInterface(const uint32_t *w, uint32_t count) {
    /* The name starts at word 3; its last word has a zero top byte. */
    size_t name = 3;
    // Strings are packed four bytes to a word, first byte lowest. The name main fills word 3 and
    // its terminator needs word 4, so the loop stops at 4 and the interface starts at 5.
    while (name < count && (w[name] >> 24) != 0)
        ++name;
    return name + 1;
}

bool TscSpirvEdit::open(const std::vector<uint32_t> &code, std::string *why) {
    words_ = code;
    list_.clear();
    edits_ = TscModuleEdits{};
    added_.clear();
    if (!tsc_instructionsOf(words_, &list_, why))
        return false;
    // The bound is greater than every id in the module, so it is itself the first free id, and
    // newId() counts up from it.
    bound_ = words_[kTscSpvBoundWord];
    firstFunction_ = list_.size();
    // SPIR-V wants types and constants declared ahead of the functions, so additions are inserted
    // before this instruction.
    for (size_t k = 0; k < list_.size(); ++k)
        if (list_[k].op == spv::OpFunction) {
            firstFunction_ = k;
            break;
        }
    return true;
}

uint32_t TscSpirvEdit::typeOf(spv::Op op, std::initializer_list<uint32_t> operands) {
    if (const uint32_t own = tsc_declaredType(words_, list_, op, operands))
        return own;
    std::vector<uint32_t> key{static_cast<uint32_t>(op)};
    key.insert(key.end(), operands.begin(), operands.end());
    // Additions live in edits_ and not in list_, so the search above cannot see them. This map
    // keeps a second request from declaring the same type twice.
    const auto found = added_.find(key);
    if (found != added_.end())
        return found->second;
    const uint32_t id = newId();
    // Types and constants share this one vector in order of request. An operand id obtained from
    // an earlier call is therefore declared before the instruction that uses it.
    std::vector<uint32_t> &at = edits_.before[firstFunction_];
    at.push_back(static_cast<uint32_t>(operands.size() + 2) << spv::WordCountShift | op);
    at.push_back(id);
    at.insert(at.end(), operands.begin(), operands.end());
    added_[key] = id;
    return id;
}

// value is the raw bit pattern, so a float 1.0 is asked for as 0x3F800000. The count of 4 limits
// matches to constants whose value is one word.
uint32_t TscSpirvEdit::constantOf(uint32_t type, uint32_t value) {
    for (const TscInstruction &in : list_)
        if (in.op == spv::OpConstant && in.count == 4 && words_[in.at + 1] == type &&
            words_[in.at + 3] == value)
            return words_[in.at + 2];
    const std::vector<uint32_t> key{static_cast<uint32_t>(spv::OpConstant), type, value};
    const auto found = added_.find(key);
    if (found != added_.end())
        return found->second;
    const uint32_t id = newId();
    tsc_emit(edits_.before[firstFunction_], {spv::OpConstant, type, id, value});
    added_[key] = id;
    return id;
}

// Parts are constituent ids, compared in order. Four parts make an instruction of seven words:
// opcode, type, result id and the four ids.
uint32_t TscSpirvEdit::compositeOf(uint32_t type, std::initializer_list<uint32_t> parts) {
    for (const TscInstruction &in : list_)
        if (in.op == spv::OpConstantComposite && in.count == parts.size() + 3 &&
            words_[in.at + 1] == type &&
            std::equal(parts.begin(), parts.end(), words_.begin() + in.at + 3))
            return words_[in.at + 2];
    std::vector<uint32_t> key{static_cast<uint32_t>(spv::OpConstantComposite), type};
    key.insert(key.end(), parts.begin(), parts.end());
    const auto found = added_.find(key);
    if (found != added_.end())
        return found->second;
    const uint32_t id = newId();
    std::vector<uint32_t> &at = edits_.before[firstFunction_];
    at.push_back(static_cast<uint32_t>(parts.size() + 3) << spv::WordCountShift |
                 spv::OpConstantComposite);
    at.push_back(type);
    at.push_back(id);
    at.insert(at.end(), parts.begin(), parts.end());
    added_[key] = id;
    return id;
}

bool TscSpirvEdit::finish(std::vector<uint32_t> *out, std::string *why) const {
    // Builds into a local and swaps it in after the check, which is what keeps *out intact on
    // refusal. The edits are not consumed.
    std::vector<uint32_t> made = tsc_rebuildModule(words_, list_, edits_, bound_);
    if (!tsc_checkEditedModule(made, why))
        return false;
    out->swap(made);
    return true;
}

bool tsc_checkEditedModule(const std::vector<uint32_t> &code, std::string *why) {
    // Zeroed so that the message is a valid empty string if the validator writes nothing.
    char error[1024] = {};
    // The validator takes the size in bytes, hence four per word.
    if (kal_shader_core_validate(code.data(), code.size() * 4, error, sizeof error) == KAL_SC_OK)
        return true;
    *why = std::string("the linked module is invalid: ") + error;
    return false;
}
