/* Device addresses on the shader core. lavapipe dereferences a device
 * address as a host pointer, so while a program that reaches buffers by
 * address runs (a launch or a draw), video memory is mirrored at its own GPU
 * addresses in the host, with no address in memory patched; the bytes the
 * run changed go back into the nodes afterwards. Every access of such a
 * program through an address is guarded first: an address outside the
 * mirror (none, a stale one, one past every buffer) is turned to a scratch
 * area, so that the program reads undefined values and its writes are lost,
 * as the Vulkan rules allow, instead of ending the process. */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "kal_gpu_internal.h"

#include <glslang/SPIRV/spirv.hpp>

namespace kal_gpu {

namespace {

/* Bytes mapped past the last node, so that an access that starts inside
 * the mirror and runs past its end stays in mapped memory; and the bytes of
 * the scratch area, which every access a guard turns away reaches. */
constexpr uint64_t kTailBytes = 64 * 1024;

/* What the guards read at each access: the mirror's first address, its
 * bytes (0: none, every address is turned away) and the scratch area's
 * address. Set by the mirror while it holds the lock. */
alignas(8) uint64_t g_bounds[3] = {};
alignas(4096) uint8_t g_scratch[kTailBytes];

/* One mirror at a time: the addresses it takes in the host are the same for
 * every run. */
std::mutex g_mirrorLock;

} // namespace

bool usesDeviceAddresses(const std::vector<uint32_t> &code) {
    for (size_t i = 5; i < code.size();) {
        const uint32_t count = code[i] >> spv::WordCountShift;
        const uint32_t op = code[i] & spv::OpCodeMask;
        /* Capabilities come first: the memory model ends them. */
        if (count == 0 || i + count > code.size() || op == spv::OpMemoryModel)
            return false;
        if (op == spv::OpCapability && count >= 2 &&
            code[i + 1] == spv::CapabilityPhysicalStorageBufferAddresses)
            return true;
        i += count;
    }
    return false;
}

AddressMirror::AddressMirror() = default;

AddressMirror::~AddressMirror() {
    if (base_ != nullptr)
        munmap(base_, bytes_);
    if (locked_) {
        g_bounds[0] = g_bounds[1] = 0;
        g_mirrorLock.unlock();
    }
}

bool AddressMirror::map(void *context, std::string *why) {
    g_mirrorLock.lock();
    locked_ = true;
    g_bounds[0] = g_bounds[1] = 0;
    g_bounds[2] = reinterpret_cast<uint64_t>(g_scratch);
    nodes_ = nodeSpans(context);
    if (nodes_.empty())
        return true;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t first = nodes_.front().gpu & ~(page - 1);
    uint64_t end = 0;
    for (const NodeSpan &n : nodes_)
        end = std::max(end, n.gpu + n.size);
    end = (end + page - 1) & ~(page - 1);
    const size_t bytes = static_cast<size_t>(end - first + kTailBytes);
    void *at = mmap(reinterpret_cast<void *>(first), bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == MAP_FAILED || at != reinterpret_cast<void *>(first)) {
        if (at != MAP_FAILED)
            munmap(at, bytes);
        *why = "GPU memory from " + std::to_string(first) + " to " + std::to_string(end) +
               " cannot be mirrored at its addresses in the host";
        return false;
    }
    base_ = at;
    bytes_ = bytes;
    for (const NodeSpan &n : nodes_)
        std::memcpy(reinterpret_cast<void *>(n.gpu), n.cpu, static_cast<size_t>(n.size));
    g_bounds[0] = first;
    g_bounds[1] = end - first;
    return true;
}

void AddressMirror::writeBack() {
    if (base_ == nullptr)
        return;
    for (const NodeSpan &n : nodes_) {
        const auto *mirror = reinterpret_cast<const uint8_t *>(n.gpu);
        for (uint64_t i = 0; i < n.size; ++i)
            if (mirror[i] != n.cpu[i])
                n.cpu[i] = mirror[i];
    }
}

namespace {

/* Whether an instruction of the opcode has a result type (word 1) and a
 * result (word 2) that may be a pointer through which memory is reached. */
bool givesPointer(uint32_t op) {
    switch (op) {
    case spv::OpConvertUToPtr:
    case spv::OpBitcast:
    case spv::OpLoad:
    case spv::OpAccessChain:
    case spv::OpInBoundsAccessChain:
    case spv::OpPtrAccessChain:
    case spv::OpInBoundsPtrAccessChain:
    case spv::OpFunctionParameter:
    case spv::OpFunctionCall:
    case spv::OpPhi:
    case spv::OpSelect:
    case spv::OpCopyObject:
    case spv::OpCompositeExtract:
    case spv::OpUndef:
    case spv::OpConstantNull:
        return true;
    default:
        return false;
    }
}

/* Where the pointer operands of a memory access are (word indices), none
 * for other instructions. */
std::vector<uint32_t> pointerOperands(uint32_t op) {
    switch (op) {
    case spv::OpLoad:
    case spv::OpAtomicLoad:
    case spv::OpAtomicExchange:
    case spv::OpAtomicCompareExchange:
    case spv::OpAtomicCompareExchangeWeak:
    case spv::OpAtomicIIncrement:
    case spv::OpAtomicIDecrement:
    case spv::OpAtomicIAdd:
    case spv::OpAtomicISub:
    case spv::OpAtomicSMin:
    case spv::OpAtomicUMin:
    case spv::OpAtomicSMax:
    case spv::OpAtomicUMax:
    case spv::OpAtomicAnd:
    case spv::OpAtomicOr:
    case spv::OpAtomicXor:
    case spv::OpAtomicFAddEXT:
    case spv::OpAtomicFMinEXT:
    case spv::OpAtomicFMaxEXT:
        return {3};
    case spv::OpStore:
    case spv::OpAtomicStore:
        return {1};
    case spv::OpCopyMemory:
    case spv::OpCopyMemorySized:
        return {1, 2};
    default:
        return {};
    }
}

bool isChain(uint32_t op) {
    return op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain ||
           op == spv::OpPtrAccessChain || op == spv::OpInBoundsPtrAccessChain;
}

void put(std::vector<uint32_t> &o, uint32_t op, std::initializer_list<uint32_t> operands) {
    o.push_back(static_cast<uint32_t>(operands.size() + 1) << spv::WordCountShift | op);
    o.insert(o.end(), operands);
}

} // namespace

bool guardDeviceAddresses(std::vector<uint32_t> *module) {
    const std::vector<uint32_t> &code = *module;
    constexpr size_t kHeader = 5;
    if (code.size() < kHeader || code[0] != spv::MagicNumber || !usesDeviceAddresses(code))
        return true;
    /* What the module has: its 64-bit unsigned integer, boolean and
     * pointer-to-it types, the device-address pointer types and what they
     * point to, which types are matrices or arrays (and of what), the type
     * of each value that may be a pointer, the base of each access chain,
     * and where its functions begin. */
    uint32_t bound = code[3];
    uint32_t u64 = 0, boolean = 0, u64Pointer = 0;
    bool int64 = false;
    std::map<uint32_t, uint32_t> pointee, elementOf, typeOf, chainBase;
    std::set<uint32_t> matrices;
    size_t firstFunction = 0, lastCapability = 0;
    for (size_t i = kHeader; i < code.size();) {
        const uint32_t count = code[i] >> spv::WordCountShift, op = code[i] & spv::OpCodeMask;
        if (count == 0 || i + count > code.size())
            return false;
        const uint32_t *w = &code[i];
        if (op == spv::OpCapability && count >= 2) {
            lastCapability = i + count;
            int64 = int64 || w[1] == spv::CapabilityInt64;
        } else if (op == spv::OpTypeInt && count >= 4 && w[2] == 64 && w[3] == 0) {
            u64 = w[1];
        } else if (op == spv::OpTypeBool && count >= 2) {
            boolean = w[1];
        } else if (op == spv::OpTypeMatrix && count >= 2) {
            matrices.insert(w[1]);
        } else if ((op == spv::OpTypeArray || op == spv::OpTypeRuntimeArray) && count >= 3) {
            elementOf[w[1]] = w[2];
        } else if (op == spv::OpTypePointer && count >= 4 &&
                   w[2] == spv::StorageClassPhysicalStorageBuffer) {
            pointee[w[1]] = w[3];
            if (u64 != 0 && w[3] == u64)
                u64Pointer = w[1];
        } else if (op == spv::OpFunction && firstFunction == 0) {
            firstFunction = i;
        }
        if (givesPointer(op) && count >= 3)
            typeOf[w[2]] = w[1];
        if (isChain(op) && count >= 4)
            chainBase[w[2]] = w[3];
        i += count;
    }
    if (firstFunction == 0 || lastCapability == 0)
        return false;
    /* The device-address type of a value, 0 for any other. */
    auto addressType = [&](uint32_t value) -> uint32_t {
        const auto t = typeOf.find(value);
        return t != typeOf.end() && pointee.count(t->second) != 0 ? t->second : 0u;
    };
    /* A matrix, or an array of them at any depth: its layout (row or
     * column major, matrix stride) is decorated on the member of the block
     * that holds it, which a pointer made anew from an integer would lose.
     * Such an access is guarded at the base of the access chain that
     * reached it instead. */
    auto holdsMatrices = [&](uint32_t type) {
        for (int depth = 0; depth < 16; ++depth) {
            if (matrices.count(type) != 0)
                return true;
            const auto e = elementOf.find(type);
            if (e == elementOf.end())
                return false;
            type = e->second;
        }
        return false;
    };
    std::set<uint32_t> guardBaseOf; /* access chains whose base is guarded */
    std::set<size_t> unguarded;     /* accesses left to their chain's guard */
    for (size_t i = firstFunction; i < code.size();) {
        const uint32_t count = code[i] >> spv::WordCountShift, op = code[i] & spv::OpCodeMask;
        for (const uint32_t at : pointerOperands(op)) {
            const uint32_t p = at < count ? code[i + at] : 0u;
            const uint32_t type = addressType(p);
            if (type == 0 || !holdsMatrices(pointee[type]))
                continue;
            const auto base = chainBase.find(p);
            if (base != chainBase.end() && addressType(base->second) != 0 &&
                !holdsMatrices(pointee[addressType(base->second)])) {
                guardBaseOf.insert(p);
                unguarded.insert(i + at);
            }
        }
        i += count;
    }
    /* The types and constants the guards need, after the module's own. */
    std::vector<uint32_t> globals;
    if (u64 == 0) {
        u64 = bound++;
        put(globals, spv::OpTypeInt, {u64, 64, 0});
    }
    if (boolean == 0) {
        boolean = bound++;
        put(globals, spv::OpTypeBool, {boolean});
    }
    if (u64Pointer == 0) {
        u64Pointer = bound++;
        put(globals, spv::OpTypePointer, {u64Pointer, spv::StorageClassPhysicalStorageBuffer, u64});
    }
    uint32_t boundsAt[3];
    for (uint32_t k = 0; k < 3; ++k) {
        boundsAt[k] = bound++;
        const uint64_t a = reinterpret_cast<uint64_t>(&g_bounds[k]);
        put(globals, spv::OpConstant,
            {u64, boundsAt[k], static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)});
    }
    std::vector<uint32_t> out(code.begin(),
                              code.begin() + static_cast<std::ptrdiff_t>(lastCapability));
    if (!int64)
        put(out, spv::OpCapability, {spv::CapabilityInt64});
    out.insert(out.end(), code.begin() + static_cast<std::ptrdiff_t>(lastCapability),
               code.begin() + static_cast<std::ptrdiff_t>(firstFunction));
    out.insert(out.end(), globals.begin(), globals.end());
    /* The address of a pointer of the type, or the scratch area's when it
     * lies outside the mirror: a new pointer of the type. */
    auto guard = [&](uint32_t pointer, uint32_t type) {
        uint32_t value[3];
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t at = bound++;
            value[k] = bound++;
            put(out, spv::OpConvertUToPtr, {u64Pointer, at, boundsAt[k]});
            put(out, spv::OpLoad, {u64, value[k], at, spv::MemoryAccessAlignedMask, 8});
        }
        const uint32_t address = bound++, offset = bound++, inside = bound++, chosen = bound++,
                       guarded = bound++;
        put(out, spv::OpConvertPtrToU, {u64, address, pointer});
        put(out, spv::OpISub, {u64, offset, address, value[0]});
        put(out, spv::OpULessThan, {boolean, inside, offset, value[1]});
        put(out, spv::OpSelect, {u64, chosen, inside, address, value[2]});
        put(out, spv::OpConvertUToPtr, {type, guarded, chosen});
        return guarded;
    };
    for (size_t i = firstFunction; i < code.size();) {
        const uint32_t count = code[i] >> spv::WordCountShift, op = code[i] & spv::OpCodeMask;
        std::vector<uint32_t> inst(code.begin() + static_cast<std::ptrdiff_t>(i),
                                   code.begin() + static_cast<std::ptrdiff_t>(i + count));
        if (isChain(op) && count >= 4 && guardBaseOf.count(inst[2]) != 0)
            inst[3] = guard(inst[3], addressType(inst[3]));
        for (const uint32_t at : pointerOperands(op)) {
            const uint32_t type = at < count ? addressType(inst[at]) : 0u;
            if (type != 0 && unguarded.count(i + at) == 0)
                inst[at] = guard(inst[at], type);
        }
        out.insert(out.end(), inst.begin(), inst.end());
        i += count;
    }
    out[3] = bound;
    *module = std::move(out);
    return true;
}

} // namespace kal_gpu
