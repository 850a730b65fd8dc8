// Programs written in SPIR-V assembly, assembled by spirv-as and checked by
// spirv-val (Debian's spirv-tools; a missing tool fails the case), run
// through the Vulkan loader under the Khronos validation layer on this
// driver and on lavapipe, the judge: every byte a compute program leaves in
// its storage buffer and every texel a fragment program draws must be
// lavapipe's. One case per instruction class the driver's simulated GPU
// hands its shader core: integer signedness mixes, extended arithmetic,
// undefined and null composites, composite and logical copies, switch
// shapes, SPIR-V 1.4 decorations. A module the device cannot run is refused
// by vkCreate*Pipelines, never accepted and then lost at the launch. The
// modules carry no debug names, as a stripped module: the driver finds the
// entry point by its OpEntryPoint alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "kal_testctl.h"
#include "loader_judge_fixture.h"

namespace {

// Chooses the frame that assembly() writes around a program and the path run() takes to execute
// it.
enum class Stage { Compute, Fragment };

/* One program: the SPIR-V version it is written for (minor of 1.x), the
 * stage, and what it adds to the stage's frame (below): capabilities and
 * extensions, entry-point interface ids, annotations, module-scope
 * declarations and the body of main, which defines %r0 .. %r3 (compute)
 * or %r0 (fragment), all of type %uint. Push constants: the words the
 * dispatch or draw pushes, from byte 0. */
struct Program {
    // Also the name of the test case through caseName(), so it has to be unique and made of
    // letters, digits and underscores. Spirv14Extension looks rows up by this name, so renaming
    // one of those breaks that test.
    const char *name;
    Stage stage;
    // Decides three things: below 3 the frame asks for the storage buffer extension, from 4 on it
    // lists all globals in the interface, and assemble() derives the targets of both tools from
    // it.
    uint32_t minor;
    // Whole lines, written directly after the Shader capability and before the import. That place
    // suits OpCapability lines followed by OpExtension lines.
    const char *capabilities;
    // Ids appended to the frame's own interface list. From minor 4 a program has to name its extra
    // globals here, as non_writable_private_and_function_variables does with %table; a Function
    // variable such as %local is not listed.
    const char *interface;
    // Written before the types, so it may decorate ids that the declarations or the body define
    // later.
    const char *annotations;
    // Follows the shared types, so it can use them but must not define an id of kTypes or of the
    // stage's frame again.
    const char *declarations;
    // Runs after the frame's prologue and must avoid its ids; the fragment prologue takes %c, %x
    // and %y, which compute bodies are free to use. Integer division needs care with undefined
    // results: signed_division_of_uint ORs 1 into the divisor so that it is never 0, and halves
    // the dividend so that the smallest int divided by -1 cannot occur.
    const char *body;
    // When empty, the pipeline layout gets no range and nothing is pushed. In
    // relaxed_precision_push_constants the words are 7, 1.5, -16 and 2.5; the relaxed product 1.5
    // * 2.5 = 3.75 fits 16-bit and 32-bit floats exactly, so %r1 is 0x40700000 at either
    // precision.
    std::vector<uint32_t> push = {};
    /* The name of the frame's entry point, and more of the module: entry
     * points (OpEntryPoint lines, put before the frame's), their execution
     * modes (the other lines, after the frame's) and functions after main. */
    const char *entry = "main";
    // assembly() sorts these lines by their prefix alone, so other lines that belong between the
    // execution modes and the annotations fit too: debug_instructions puts its OpString, OpSource
    // and OpName lines here.
    const char *moreEntries = "";
    // Complete functions, since main is already closed where they are written. function_calls adds
    // %mix, which stores old ^ v through its pointer and returns three times that: %r0 is (13 ^ a)
    // * 3, and %r2 is 13 ^ a ^ b once both calls have stored.
    const char *moreFunctions = "";
    /* The descriptor set and binding of the compute frame's buffer. */
    uint32_t set = 0, binding = 0;
    /* A program the device cannot run: pipeline creation fails on this
     * driver, and the reason it prints holds this text. */
    const char *refusal = nullptr;
};

/* The words of the compute frame's storage buffer: 32 inputs, four
 * results of each of 32 invocations, 32 words atomics work on. */
constexpr uint32_t kInputs = 32, kResults = 128, kScratch = 32;
// 192 words, 768 bytes. Inputs are words 0 to 31, %rk of invocation i is word 32 + 4i + k, and the
// words for atomics start at 160, the %u160 of the programs. atomics_of_the_other_sign uses four
// runs of 8 words from there, each word shared by four invocations; it keeps the final minima and
// maxima and drops the values the atomics return, which depend on the order of the invocations.
constexpr uint32_t kWords = kInputs + kResults + kScratch;
/* The fragment frame's target is kSize x kSize RGBA8 texels. */
constexpr uint32_t kSize = 8;

/* Module-scope names every frame declares. */
const char *const kTypes = R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%v2uint = OpTypeVector %uint 2
%v3uint = OpTypeVector %uint 3
%v4uint = OpTypeVector %uint 4
%v2int = OpTypeVector %int 2
%v4int = OpTypeVector %int 4
%v2float = OpTypeVector %float 2
%v4float = OpTypeVector %float 4
%v2bool = OpTypeVector %bool 2
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%u4 = OpConstant %uint 4
%u8 = OpConstant %uint 8
%u13 = OpConstant %uint 13
%u32 = OpConstant %uint 32
%u160 = OpConstant %uint 160
%u1023 = OpConstant %uint 1023
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i7 = OpConstant %int 7
%im5 = OpConstant %int -5
%f0 = OpConstant %float 0
%f1 = OpConstant %float 1
%fhalf = OpConstant %float 0.5
%f1024 = OpConstant %float 1024
)";

/* The module of a program as spirv-as reads it. */
std::string assembly(const Program &p) {
    // The pieces follow the order SPIR-V prescribes for a module: capabilities, extensions,
    // imports, memory model, entry points, execution modes, debug lines, annotations, types and
    // globals, functions. spirv-val rejects a module whose sections are out of order, so a new
    // piece has to go into its section.
    std::ostringstream s;
    s << "OpCapability Shader\n" << p.capabilities << "\n";
    // The StorageBuffer class of the compute frame is part of the core language from SPIR-V 1.3
    // on; earlier versions need the extension.
    if (p.minor < 3)
        s << "OpExtension \"SPV_KHR_storage_buffer_storage_class\"\n";
    s << "%glsl = OpExtInstImport \"GLSL.std.450\"\nOpMemoryModel Logical GLSL450\n";
    /* From SPIR-V 1.4 the interface names every global the entry uses. */
    const bool every = p.minor >= 4;
    // All OpEntryPoint lines have to stand before the first execution mode, so the text is split
    // into two parts that go to different places. The test with rfind at position 0 is a prefix
    // test, so an entry line must start without indentation.
    std::istringstream more(p.moreEntries);
    std::string entries, modes;
    for (std::string line; std::getline(more, line);)
        (line.rfind("OpEntryPoint", 0) == 0 ? entries : modes) += line + "\n";
    // Written ahead of the frame's own entry point on purpose of order: in
    // second_of_two_entry_points the module then lists the entry called main first and the one the
    // pipeline asks for second. Taking the first entry, or the one called main, would write 1023
    // over results.
    s << entries;
    if (p.stage == Stage::Compute) {
        // A local size of 32 makes a single group cover the 32 input words, with the global x as
        // the index.
        s << "OpEntryPoint GLCompute %main \"" << p.entry << "\" %gid " << (every ? "%buf " : "")
          << p.interface << "\nOpExecutionMode %main LocalSize 32 1 1\n"
          << modes
          << "OpDecorate %gid BuiltIn GlobalInvocationId\n"
             "OpDecorate %rta ArrayStride 4\nOpMemberDecorate %Buf 0 Offset 0\n"
             "OpDecorate %Buf Block\nOpDecorate %buf DescriptorSet "
          << p.set << "\nOpDecorate %buf Binding " << p.binding << "\n";
    } else {
        // The fragment frame has no storage buffer. Its input is the position of the texel and its
        // result the one colour output, so set and binding mean nothing to it.
        s << "OpEntryPoint Fragment %main \"" << p.entry << "\" %fc %colour "
          << p.interface << "\nOpExecutionMode %main OriginUpperLeft\n"
          << modes << "OpDecorate %fc BuiltIn FragCoord\nOpDecorate %colour Location 0\n";
    }
    s << p.annotations << kTypes;
    // The same split by stage as above, now for types and variables. Ids declared here exist in
    // one stage only, so a program body shared by both stages, like kEsslPushBody, cannot use
    // them.
    if (p.stage == Stage::Compute) {
        s << "%rta = OpTypeRuntimeArray %uint\n%Buf = OpTypeStruct %rta\n"
             "%pBuf = OpTypePointer StorageBuffer %Buf\n%pSu = OpTypePointer StorageBuffer %uint\n"
             "%pIv3u = OpTypePointer Input %v3uint\n%gid = OpVariable %pIv3u Input\n"
             "%buf = OpVariable %pBuf StorageBuffer\n";
    } else {
        s << "%pIv4f = OpTypePointer Input %v4float\n%fc = OpVariable %pIv4f Input\n"
             "%pOv4f = OpTypePointer Output %v4float\n%colour = OpVariable %pOv4f Output\n"
             "%golden = OpConstant %uint 2654435761\n";
    }
    // The first block is called %entry so that a body can name it as the predecessor in an OpPhi,
    // as the switch cases do. The prologue below does not branch, so the body still starts in that
    // block.
    s << p.declarations << "\n%main = OpFunction %void None %fn\n%entry = OpLabel\n";
    /* The body's function variables open the first block. */
    std::istringstream lines(p.body);
    // SPIR-V wants function variables before all other instructions of the first block, yet the
    // body comes after the prologue. The sorting works by line: a variable needs a line to itself,
    // and its initialiser has to be a constant, since no value of the prologue exists yet at that
    // point.
    std::string body;
    for (std::string line; std::getline(lines, line);)
        if (line.find("= OpVariable") != std::string::npos)
            s << line << "\n";
        else
            body += line + "\n";
    // The neighbour of a compute invocation is i xor 1, which swaps 0 with 1 and 30 with 31 and so
    // stays within the 32 inputs. In the fragment stage the conversion to uint drops the half of
    // the texel centre.
    if (p.stage == Stage::Compute) {
        /* %i the invocation, %a its input word, %b its neighbour's; %sa
         * and %sb the same bits as int, %fa and %fb small floats. */
        s << "%g = OpLoad %v3uint %gid\n%i = OpCompositeExtract %uint %g 0\n"
             "%pa = OpAccessChain %pSu %buf %u0 %i\n%a = OpLoad %uint %pa\n"
             "%j = OpBitwiseXor %uint %i %u1\n%pb = OpAccessChain %pSu %buf %u0 %j\n"
             "%b = OpLoad %uint %pb\n";
    } else {
        /* %a a hash of the texel's position, %b another. */
        s << "%c = OpLoad %v4float %fc\n%cx = OpCompositeExtract %float %c 0\n"
             "%cy = OpCompositeExtract %float %c 1\n%x = OpConvertFToU %uint %cx\n"
             "%y = OpConvertFToU %uint %cy\n%y8 = OpIMul %uint %y %u8\n"
             "%xy = OpIAdd %uint %x %y8\n%a = OpIMul %uint %xy %golden\n"
             "%a13 = OpShiftRightLogical %uint %a %u13\n%b = OpBitwiseXor %uint %a %a13\n";
    }
    // Common to both stages, built on %a and %b. Keeping 10 bits and dividing by 1024 gives floats
    // from 0 up to 1023/1024 that are exact, with no rounding for the two devices to disagree on;
    // 512 becomes 0.5.
    s << "%sa = OpBitcast %int %a\n%sb = OpBitcast %int %b\n"
         "%am = OpBitwiseAnd %uint %a %u1023\n%bm = OpBitwiseAnd %uint %b %u1023\n"
         "%fa0 = OpConvertUToF %float %am\n%fb0 = OpConvertUToF %float %bm\n"
         "%fa = OpFDiv %float %fa0 %f1024\n%fb = OpFDiv %float %fb0 %f1024\n";
    // The body must leave its last block open, because the instructions that store the results and
    // the OpReturn are added to that block.
    s << body;
    if (p.stage == Stage::Compute) {
        // Invocation 5 starts at 5 * 4 + 32 = 52 and fills words 52 to 55, so no two invocations
        // write the same result word.
        s << "%o = OpIMul %uint %i %u4\n%ob = OpIAdd %uint %o %u32\n";
        for (int k = 0; k < 4; ++k)
            s << "%o" << k << " = OpIAdd %uint %ob %u" << k << "\n%po" << k
              << " = OpAccessChain %pSu %buf %u0 %o" << k << "\nOpStore %po" << k << " %r" << k
              << "\n";
    } else {
        // Unpacking turns each byte of %r0 into byte / 255, and the RGBA8 UNORM target turns that
        // back into the same byte. The texel therefore holds the bits of %r0, lowest byte in red,
        // and the comparison is one of integers.
        s << "%rgba = OpExtInst %v4float %glsl UnpackUnorm4x8 %r0\nOpStore %colour %rgba\n";
    }
    s << "OpReturn\nOpFunctionEnd\n" << p.moreFunctions;
    return s.str();
}

/* Runs a command line; its exit status and what it printed. */
int shell(const std::string &command, std::string *output) {
    // The redirection joins the error stream to the output, so what the tools complain about ends
    // up in the log of a failed case.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[512];
    size_t got = 0;
    // Appends to output, so the words of spirv-as stay in the log when spirv-val adds its own.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, got);
    // The raw wait status, not a decoded exit code. Callers compare it with 0 only; a tool that is
    // not installed makes the shell exit with 127 and so counts as a failure.
    return pclose(pipe);
}

/* The program assembled by spirv-as and accepted by spirv-val for the
 * Vulkan version that brings its SPIR-V version; empty (with the tools'
 * words in *log) otherwise. */
std::vector<uint32_t> assemble(const Program &p, std::string *log) {
    // mkdtemp writes the final name into this array, so it cannot be a constant string. The fresh
    // directory keeps test processes that run at the same time away from each other's files.
    char dir[] = "/tmp/spirv_judge_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *log = "no temporary directory";
        return {};
    }
    const std::string source = std::string(dir) + "/m.spvasm", binary = std::string(dir) + "/m.spv";
    // The stream is a temporary that closes at the end of this statement, so the source is
    // completely written before spirv-as opens it.
    std::ofstream(source) << assembly(p);
    const std::string version = "1." + std::to_string(p.minor);
    // Minor 0 to 3 are checked under the rules of Vulkan 1.1, and 4 needs the variant of 1.1 that
    // admits SPIR-V 1.4. From there 5 goes with Vulkan 1.2 and 6 with 1.3.
    const char *vulkan = p.minor <= 3   ? "vulkan1.1"
                         : p.minor == 4 ? "vulkan1.1spv1.4"
                         : p.minor == 5 ? "vulkan1.2"
                                        : "vulkan1.3";
    std::vector<uint32_t> words;
    // spirv-val runs only when spirv-as succeeded, and words are filled only when both did. On
    // failure the generated source is added to the log, as the file itself is removed below.
    if (shell("spirv-as --target-env spv" + version + " -o " + binary + " " + source, log) == 0 &&
        shell(std::string("spirv-val --target-env ") + vulkan + " " + binary, log) == 0) {
        std::ifstream in(binary, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // The binary is a plain sequence of 32-bit words, copied as it stands in the file.
        words.resize(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    } else {
        *log += "\n" + assembly(p);
    }
    // Both files go first, since rmdir removes only an empty directory. This happens on success
    // and on failure alike.
    std::remove(source.c_str());
    std::remove(binary.c_str());
    rmdir(dir);
    return words;
}

using icdtest::Gpu;

// Carries the parametrised test and plain TEST_F cases side by side. GetParam() is valid in the
// former only, so run() and the helpers below take the program as an argument.
class SpirvJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Program> {
  protected:
    // Set in the constructor because the base fixture's SetUp comes later. A derived class can
    // still change the version in its own constructor, which runs after this one.
    SpirvJudge() {
        validate = true;
        apiVersion = VK_API_VERSION_1_3;
    }

    // The reset comes before the base opens its devices, so what an earlier case left in the test
    // control is not counted against this one.
    void SetUp() override {
        kal_gpu_testctl_reset();
        LoaderJudge::SetUp();
    }

    /* What one run made and what it left. */
    struct Run {
        // When the pipeline is not created, waited keeps its initial VK_SUCCESS and bytes stays
        // empty. A caller therefore has to look at created before the other two mean anything.
        VkResult created = VK_SUCCESS;
        VkResult waited = VK_SUCCESS;
        std::vector<uint8_t> bytes;
    };

    /* The pipeline layout of one set of a storage buffer (compute) or none
     * (fragment), with the program's push constants. */
    VkPipelineLayout layoutOf(const Gpu &g, const Program &p, VkShaderStageFlags stage,
                              VkDescriptorSetLayout setLayout) {
        // With nothing to push this range has size 0, which Vulkan does not allow in a layout, so
        // an empty list is passed instead of it. The fragment path calls this with a null set
        // layout and gets a layout without sets.
        const VkPushConstantRange range{stage, 0, static_cast<uint32_t>(4 * p.push.size())};
        return pipelineLayout(g,
                              setLayout != VK_NULL_HANDLE
                                  ? std::vector<VkDescriptorSetLayout>{setLayout}
                                  : std::vector<VkDescriptorSetLayout>{},
                              p.push.empty() ? std::vector<VkPushConstantRange>{}
                                             : std::vector<VkPushConstantRange>{range});
    }

    /* Records the barrier from the work's writes (at the stage, of the
     * access) to host reads, ends cb, submits it and waits: the result,
     * a lost device noted. */
    VkResult finish(const Gpu &g, VkCommandBuffer cb, VkPipelineStageFlags stage,
                    VkAccessFlags access) {
        // Waiting for the queue does not by itself make the writes visible to the host; the
        // barrier to host reads does. The compute path passes its shader stage and shader writes,
        // the fragment path the transfer stage, as its last write is the copy to the buffer.
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = access;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, stage, VK_PIPELINE_STAGE_HOST_BIT,
                                                             0, 1, &mb, 0, nullptr, 0, nullptr);
        const VkResult r = submit(g, cb);
        // Sticky: once a loss has been seen, a later success does not clear it.
        deviceLost = deviceLost || r == VK_ERROR_DEVICE_LOST;
        return r;
    }

    // Ends, submits, waits and frees, so the handle cb is of no use to the caller afterwards.
    VkResult submit(const Gpu &g, VkCommandBuffer cb) {
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        // The first failure is the result: the wait is tried only after a successful submission
        // and then replaces the value.
        VkResult r = fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE);
        if (r == VK_SUCCESS)
            r = fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        return r;
    }

    /* One dispatch of a group of 32 over the seeded storage buffer. */
    Run compute(const Gpu &g, const std::vector<uint32_t> &code, const Program &p) {
        // Creates everything it needs on the device it is given and destroys it again, so the same
        // program can run on one device after the other with nothing carried over.
        Run out;
        const VkDevice d = g.device;
        const VkDescriptorSetLayoutBinding binding{p.binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                                   VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        // Yields three objects: the set, its layout and the pool it comes from. The layout is
        // needed again for the pipeline layout, and destroying the pool at the end frees the set.
        const VkDescriptorSet set = descriptorSet(g, {binding}, &setLayout, &pool);
        // The size and seed are the same for both devices. The comparison rests on that, because
        // the inputs are read from this buffer and are themselves part of the compared bytes.
        HostBuffer data = hostBuffer(g, 4 * kWords, 0x5EED, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        const VkDescriptorBufferInfo info{data.buffer, 0, VK_WHOLE_SIZE};
        drawkit::writeDescriptor(kit(g), set, p.binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr,
                                 &info);
        /* The sets below the frame's are empty. */
        VkDescriptorSetLayout empty = VK_NULL_HANDLE;
        // A layout with no bindings, to fill the set numbers below p.set. It is created for set 0
        // as well, where it goes unused, which lets the clean-up stay the same for all programs.
        VkDescriptorSetLayoutCreateInfo eci{};
        eci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        EXPECT_EQ(fn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                      d, &eci, nullptr, &empty),
                  VK_SUCCESS);
        // The position in this vector is the set number. With p.set = 1 it becomes {empty,
        // setLayout}; with p.set = 0 it is {setLayout} alone.
        std::vector<VkDescriptorSetLayout> setLayouts(p.set, empty);
        setLayouts.push_back(setLayout);
        const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                        static_cast<uint32_t>(4 * p.push.size())};
        const VkPipelineLayout layout =
            pipelineLayout(g, setLayouts,
                           p.push.empty() ? std::vector<VkPushConstantRange>{}
                                          : std::vector<VkPushConstantRange>{range});
        const VkShaderModule m = module(g, code);
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = m;
        // The entry point is chosen by name from the module, which matters for the programs called
        // go and second.
        ci.stage.pName = p.entry;
        ci.layout = layout;
        // Recorded and not checked here, because for a program with a refusal text the failure is
        // the expected outcome. The test decides.
        out.created = fn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
            d, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline);
        if (out.created == VK_SUCCESS) {
            const VkCommandBuffer cb = beginOne(g);
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                           pipeline);
            // The first set bound is p.set. The empty sets below it are left unbound, as the
            // program uses nothing in them.
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, p.set, 1, &set, 0, nullptr);
            // Pushing is skipped for an empty list: the size has to be greater than 0 and the
            // layout then has no range to push into.
            if (!p.push.empty())
                fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
                    cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                    static_cast<uint32_t>(4 * p.push.size()), p.push.data());
            // A single group, which the local size of the frame turns into the 32 invocations.
            fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
            out.waited =
                finish(g, cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT);
            // The whole buffer, not only the results, so an input word overwritten by mistake or a
            // wrong atomic shows up as well.
            out.bytes = bytesOf(data, 4 * kWords);
        }
        // Reached whether or not the pipeline was created; destroying the null handle of a refused
        // pipeline does nothing.
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, m, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, setLayout, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, empty, nullptr);
        release(g, data);
        return out;
    }

    /* One full-target triangle into a cleared kSize x kSize RGBA8 target,
     * read back. */
    Run fragment(const Gpu &g, const std::vector<uint32_t> &code, const Program &p) {
        // Follows the same plan as compute(): objects local to the call, created reported and not
        // checked, work recorded only if there is a pipeline.
        Run out;
        const VkDevice d = g.device;
        // Indices 0, 1, 2 give p = (0, 0), (2, 0), (0, 2) and so the corners (-1, -1), (3, -1),
        // (-1, 3). That one triangle covers the whole target, so each texel is shaded without an
        // inner edge.
        static const char *const kVertex =
            "#version 450\nvoid main() {\n"
            "  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));\n"
            "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
        const VkShaderModule vs = module(g, kVertex, "vert");
        const VkShaderModule fs = module(g, code);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        // Optimal tiling has no layout the host could read, hence the copy into a buffer after the
        // pass.
        const VkImage image =
            transferImage(g, VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize, VK_IMAGE_TILING_OPTIMAL,
                          &memory, 0, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView view =
            view2D(g, image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        const VkRenderPass pass =
            renderPass(g, {drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM)}, 1, false, false);
        const VkFramebuffer fb = framebuffer(g, pass, {view}, kSize, kSize);
        const VkPipelineLayout layout =
            layoutOf(g, p, VK_SHADER_STAGE_FRAGMENT_BIT, VK_NULL_HANDLE);
        drawkit::GraphicsPipelineState s;
        s.vertex = vs;
        s.fragment = fs;
        s.blends = {drawkit::writeWhole()};
        // The viewport size is given to the pipeline here; no viewport or scissor is set while
        // recording.
        s.fixedExtent = {kSize, kSize};
        s.layout = layout;
        s.pass = pass;
        VkPipeline pipeline = VK_NULL_HANDLE;
        // Stored as in compute(), so a refused fragment program would be reported in the same way.
        out.created = drawkit::createGraphicsPipeline(kit(g), s, &pipeline);
        // Made before the result of the pipeline is looked at, so that the release below is right
        // on both paths.
        HostBuffer readback = hostBuffer(g, 4 * kSize * kSize, 0);
        if (out.created == VK_SUCCESS) {
            const VkCommandBuffer cb = beginOne(g);
            // All zero. The clear is what makes discarded texels comparable: in fragment_kill
            // texel 0 has %a = 0 and is killed, and on both devices it has to keep this value.
            const VkClearValue clear{};
            VkRenderPassBeginInfo rb{};
            rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rb.renderPass = pass;
            rb.framebuffer = fb;
            rb.renderArea.extent = {kSize, kSize};
            rb.clearValueCount = 1;
            rb.pClearValues = &clear;
            fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb,
                                                                 VK_SUBPASS_CONTENTS_INLINE);
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                           pipeline);
            if (!p.push.empty())
                fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
                    cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                    static_cast<uint32_t>(4 * p.push.size()), p.push.data());
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
            // Recorded after the pass has ended, since an image cannot be copied inside a render
            // pass. The barrier that finish() adds then covers the writes of this copy.
            copyToBuffer(cb, image, kSize, kSize, readback.buffer);
            out.waited =
                finish(g, cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
            // 4 * 8 * 8 = 256 bytes, one 32-bit %r0 per texel, row by row.
            out.bytes = bytesOf(readback, 4 * kSize * kSize);
        }
        release(g, readback);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        // From here on users go before what they use: the framebuffer before its view, the view
        // before its image, the image before the memory bound to it.
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(d, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(d, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(d, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(d, memory, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, vs, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, fs, nullptr);
        return out;
    }

    // The one way in for the tests, so a caller can treat compute and fragment programs alike.
    Run run(const Gpu &g, const std::vector<uint32_t> &code, const Program &p) {
        return p.stage == Stage::Compute ? compute(g, code, p) : fragment(g, code, p);
    }
};

TEST_P(SpirvJudge, AgreesWithLavapipe) {
    const Program &p = GetParam();
    std::string log;
    // Assembled once. Both devices get the same words, so a difference cannot come from the tools.
    const std::vector<uint32_t> code = assemble(p, &log);
    ASSERT_FALSE(code.empty()) << "spirv-as and spirv-val accept the program:\n" << log;
    // Lavapipe goes first, and a failure there ends the case: without an expected result there is
    // nothing to hold the driver to. It has to run the programs that the driver refuses, too,
    // which shows that they are valid.
    const Run expected = run(lavapipe, code, p);
    ASSERT_EQ(expected.created, VK_SUCCESS) << "lavapipe runs the program";
    ASSERT_EQ(expected.waited, VK_SUCCESS);
    // Switched on after lavapipe has finished and off again before the first check, so the text
    // belongs to the driver's run and a failing ASSERT cannot leave the capture on for the next
    // case.
    kal_testctl_capture_print(1);
    const Run got = run(ours, code, p);
    char *printed = kal_testctl_printed_text();
    // Copied because the text is freed on the next line; a null pointer becomes an empty string,
    // which matches no refusal text.
    const std::string said = printed != nullptr ? printed : "";
    std::free(printed);
    kal_testctl_capture_print(0);
    // A refused program has no bytes to compare, so the case ends here. Both parts count: creation
    // has to fail, and the printed reason has to be the expected one and not some other error.
    if (p.refusal != nullptr) {
        EXPECT_NE(got.created, VK_SUCCESS) << "a program the device cannot run is refused";
        EXPECT_NE(said.find(p.refusal), std::string::npos) << "the reason printed: " << said;
        return;
    }
    ASSERT_EQ(got.created, VK_SUCCESS) << "the pipeline is created; printed: " << said;
    EXPECT_EQ(got.waited, VK_SUCCESS)
        << kal_shader_core_testctl_last_error() << " / " << kal_shader_core_testctl_last_refusal();
    // Looked at separately from the wait result, so a recorded fault fails the case even if the
    // queue reported success.
    EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr);
    // Fatal, since the loop below reads both vectors with one index bounded by the first.
    ASSERT_EQ(got.bytes.size(), expected.bytes.size());
    // Stops at the first difference, or at the size if there is none. For a compute program the
    // byte leads to its origin: byte 148 is word 37, which is 32 + 4 * 1 + 1, so %r1 of invocation
    // 1.
    size_t first = 0;
    while (first < got.bytes.size() && got.bytes[first] == expected.bytes[first])
        ++first;
    EXPECT_EQ(first, got.bytes.size()) << "the bytes differ from lavapipe's from byte " << first;
}

/* Declarations the cases share: result structs of the extended
 * arithmetic, a quiet NaN. */
/* Dynamic uniform buffers whose layout lists its bindings out of binding
 * order: the dynamic offsets of a bind apply in binding order (and array
 * element order within a binding), whatever order the layout was given
 * in. Binding 0 reads 16 bytes at offset 512 of its buffer and binding 1
 * (two elements) at offsets 0 and 256 of theirs; the buffers end there, so
 * an offset applied to the wrong binding lies outside it. */
TEST_F(SpirvJudge, DynamicUniformBuffersApplyOffsetsInBindingOrder) {
    // The factors i + 1, 3 and 5 weigh the three buffers differently, so mixing them up changes
    // the sums, including a swap of the two elements of b.
    static const char *const kProgram =
        "#version 450\nlayout(local_size_x = 4) in;\n"
        "layout(binding = 0) uniform A { uvec4 v; } a;\n"
        "layout(binding = 1) uniform B { uvec4 v; } b[2];\n"
        "layout(binding = 2) buffer Out { uvec4 v[]; } o;\n"
        "void main() { uint i = gl_LocalInvocationID.x;\n"
        "  o.v[i] = a.v * (i + 1u) + b[0].v * 3u + b[1].v * 5u; }\n";
    // Each uniform buffer ends 16 bytes after its largest offset. Taking the offsets in the order
    // of the layout would give b[0] the 512, and 512 + 16 lies beyond its 272 bytes. The output
    // holds four uvec4, one per invocation.
    constexpr uint32_t kBytes[3] = {512 + 16, 256 + 16, 64};
    // Multiples of 256, the largest alignment Vulkan lets a device demand for uniform buffer
    // offsets, so they are valid on both devices.
    const uint32_t offsets[3] = {512, 0, 256}; /* binding 0, binding 1 elements 0 and 1 */
    // The whole experiment as a function of the device, so that the two runs differ in nothing
    // else.
    auto runOn = [&](const Gpu &g) {
        const VkDevice d = g.device;
        /* Given to the layout as bindings 2, 1, 0. */
        const std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_COMPUTE_BIT,
             nullptr}};
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g, bindings, &setLayout, &pool);
        HostBuffer a = hostBuffer(g, kBytes[0], 11, 0, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        HostBuffer b = hostBuffer(g, kBytes[1], 12, 0, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        HostBuffer out = hostBuffer(g, kBytes[2], 0, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        // The range of 16 bytes with base 0 is a window that the dynamic offset moves at bind
        // time. Using the whole size here would let the window run over the end of the buffer once
        // moved.
        const VkDescriptorBufferInfo infoA{a.buffer, 0, 16}, infoOut{out.buffer, 0, VK_WHOLE_SIZE};
        // Both elements get the same descriptor. They read different data only through their
        // dynamic offsets, so an ignored offset is noticed.
        const VkDescriptorBufferInfo infoB[2] = {{b.buffer, 0, 16}, {b.buffer, 0, 16}};
        VkWriteDescriptorSet w[3] = {};
        for (VkWriteDescriptorSet &x : w) {
            x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            x.dstSet = set;
            x.descriptorCount = 1;
            x.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
        }
        w[0].dstBinding = 0;
        w[0].pBufferInfo = &infoA;
        w[1].dstBinding = 1;
        // One write of two descriptors fills elements 0 and 1 of binding 1 from infoB.
        w[1].descriptorCount = 2;
        w[1].pBufferInfo = infoB;
        w[2].dstBinding = 2;
        w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w[2].pBufferInfo = &infoOut;
        fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(d, 3, w, 0, nullptr);
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});
        const VkShaderModule m = module(g, kProgram, "comp");
        const VkPipeline pipeline = computePipeline(g, m, layout);
        const VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                       pipeline);
        // The count of offsets has to be the number of dynamic descriptors in the set: one for
        // binding 0 and two for binding 1. The storage buffer takes none.
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 3, offsets);
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
        // created keeps its initial value here; only waited and bytes say something about this
        // run.
        Run r;
        r.waited = finish(g, cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT);
        r.bytes = bytesOf(out, kBytes[2]);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, m, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, setLayout, nullptr);
        for (HostBuffer *h : {&a, &b, &out})
            release(g, *h);
        return r;
    };
    const Run expected = runOn(lavapipe);
    // The reference has to be sound before the driver is compared with it, as in
    // AgreesWithLavapipe.
    ASSERT_EQ(expected.waited, VK_SUCCESS);
    const Run got = runOn(ours);
    EXPECT_EQ(got.waited, VK_SUCCESS) << kal_shader_core_testctl_last_error();
    EXPECT_EQ(got.bytes, expected.bytes);
}

// The extended operations return a struct whose members have the type of the operands, hence one
// struct for uint and one for int. %Uu and %Uu2 have equal members but are two types, which is
// what OpCopyLogical converts between. %nanbits is 0x7FC00000; the masks keep 16 bits, so that
// sums of two masked words cannot wrap.
const char *const kPairs = R"(
%Uu = OpTypeStruct %uint %uint
%Ii = OpTypeStruct %int %int
%Fi = OpTypeStruct %float %int
%Ff = OpTypeStruct %float %float
%nanbits = OpConstant %uint 2143289344
%umask = OpConstant %uint 65535
%Uu2 = OpTypeStruct %uint %uint
%imask = OpConstant %int 65535
)";

/* An ESSL push-constant block as glslang declares it: { highp vec4 scale;
 * mediump vec4 tint; mediump float k; highp int n; }. The body computes
 * sum = tint * k + scale * (fa, fb, 0.5, 1) * float(n), the relaxed product
 * tint * k exact in 16 bits for the words pushed. */
const char *const kEsslPushAnnotations =
    "OpMemberDecorate %Push 0 Offset 0\nOpMemberDecorate %Push 1 RelaxedPrecision\n"
    "OpMemberDecorate %Push 1 Offset 16\nOpMemberDecorate %Push 2 RelaxedPrecision\n"
    "OpMemberDecorate %Push 2 Offset 32\nOpMemberDecorate %Push 3 Offset 36\n"
    "OpDecorate %Push Block\nOpDecorate %tint RelaxedPrecision\n"
    "OpDecorate %k RelaxedPrecision\nOpDecorate %tk RelaxedPrecision\n";
// The constants %i2 and %i3 are added because an index into a struct has to be a constant and
// kTypes stops short of them. The names are free in both stages' frames, as the block is used by a
// compute and a fragment program.
const char *const kEsslPushDeclarations =
    "%Push = OpTypeStruct %v4float %v4float %float %int\n"
    "%pPush = OpTypePointer PushConstant %Push\n%push = OpVariable %pPush PushConstant\n"
    "%pPCv4 = OpTypePointer PushConstant %v4float\n%pPCf = OpTypePointer PushConstant %float\n"
    "%pPCi = OpTypePointer PushConstant %int\n%i2 = OpConstant %int 2\n"
    "%i3 = OpConstant %int 3\n";
// With kEsslPushWords, tint * k is (0.125, 0.25, 0.0625, 0.375) and the other term is (0.5 fa,
// 0.25 fb, 0.5, 0.5). The sum is (0.125 + 0.5 fa, 0.25 + 0.25 fb, 0.5625, 0.875), which stays
// between 0 and 1 because fa and fb are below 1, so packing to bytes clamps nothing and hides no
// error.
const std::string kEsslPushBody =
    "%pt = OpAccessChain %pPCv4 %push %i1\n%tint = OpLoad %v4float %pt\n"
    "%pk = OpAccessChain %pPCf %push %i2\n%k = OpLoad %float %pk\n"
    "%tk = OpVectorTimesScalar %v4float %tint %k\n"
    "%ps = OpAccessChain %pPCv4 %push %i0\n%scale = OpLoad %v4float %ps\n"
    "%pos = OpCompositeConstruct %v4float %fa %fb %fhalf %f1\n"
    "%sp = OpFMul %v4float %scale %pos\n%pn = OpAccessChain %pPCi %push %i3\n"
    "%n = OpLoad %int %pn\n%nf = OpConvertSToF %float %n\n"
    "%spn = OpVectorTimesScalar %v4float %sp %nf\n%sum = OpFAdd %v4float %tk %spn\n"
    "%r0 = OpExtInst %uint %glsl PackUnorm4x8 %sum\n";
/* The compute frame also keeps a relaxed component, the int member and a
 * relaxed operand in a full-precision product. */
const std::string kEsslPushComputeBody =
    kEsslPushBody + "%w = OpCompositeExtract %float %tk 3\n%r1 = OpBitcast %uint %w\n"
                    "%r2 = OpBitcast %uint %n\n%kf = OpFMul %float %k %fa\n"
                    "%r3 = OpBitcast %uint %kf\n";
/* scale (0.25, 0.125, 0.5, 0.25), tint (0.25, 0.5, 0.125, 0.75), k 0.5, n 2. */
const std::vector<uint32_t> kEsslPushWords = {0x3E800000u, 0x3E000000u, 0x3F000000u, 0x3E800000u,
                                              0x3E800000u, 0x3F000000u, 0x3E000000u, 0x3F400000u,
                                              0x3F000000u, 2u};

// Returns a reference to one vector, built on the first call. Callers that take begin() and end()
// in separate calls, as Spirv14Extension does, rely on getting the same vector both times.
const std::vector<Program> &table() {
    // Rows are filled by position in the order of Program's fields, so a row that needs a late
    // field has to spell out those before it: binding_of_set_one writes {}, "main", "" and "" to
    // reach the set. The texts are kept as pointers; those taken with c_str() point into constant
    // strings at file scope, which must stay unchanged and live as long as the table.
    static const std::vector<Program> programs = {
        {"plain_arithmetic", Stage::Compute, 0, "", "", "", "",
         "%r0 = OpIAdd %uint %a %b\n%r1 = OpISub %uint %a %b\n"
         "%r2 = OpIMul %uint %a %b\n%r3 = OpBitwiseXor %uint %a %u13\n"},
        /* Signed opcodes on unsigned values and the reverse: the opcode
         * says how the bits are read, the result type only names them. */
        {"signed_division_of_uint", Stage::Compute, 0, "", "", "", "",
         "%a2 = OpShiftRightLogical %uint %a %u1\n%b1 = OpBitwiseOr %uint %b %u1\n"
         "%r0 = OpSDiv %uint %a2 %b1\n%r1 = OpSRem %uint %a2 %b1\n"
         "%r2 = OpSMod %uint %a2 %b1\n%sn = OpSNegate %uint %a2\n"
         "%r3 = OpShiftRightArithmetic %uint %sn %u3\n"},
        {"signed_division_mixed_operands", Stage::Compute, 0, "", "", "", "",
         "%b1 = OpBitwiseOr %int %sb %i1\n%h = OpShiftRightArithmetic %int %sa %i1\n"
         "%q = OpSDiv %int %h %b1\n%r0 = OpBitcast %uint %q\n"
         "%s = OpIAdd %int %a %sb\n%r1 = OpBitcast %uint %s\n"
         "%m = OpIMul %uint %sa %b\n%r2 = OpISub %uint %m %sb\n"
         "%n = OpSNegate %int %a\n%r3 = OpBitcast %uint %n\n"},
        {"signed_comparisons_of_uint", Stage::Compute, 0, "", "", "", "",
         "%c0 = OpSLessThan %bool %a %b\n%c1 = OpSGreaterThanEqual %bool %a %sb\n"
         "%c2 = OpULessThan %bool %sa %sb\n%c3 = OpUGreaterThan %bool %sa %b\n"
         "%c4 = OpSLessThanEqual %bool %sa %b\n%c5 = OpUGreaterThanEqual %bool %a %sb\n"
         "%r0 = OpSelect %uint %c0 %a %b\n%r1 = OpSelect %uint %c1 %u3 %u13\n"
         "%x2 = OpSelect %uint %c2 %u1 %u2\n%x3 = OpSelect %uint %c3 %u4 %u8\n"
         "%x4 = OpSelect %uint %c4 %u32 %u160\n%x5 = OpSelect %uint %c5 %u1023 %u0\n"
         "%y0 = OpBitwiseOr %uint %x2 %x3\n%y1 = OpBitwiseOr %uint %x4 %x5\n"
         "%r2 = OpBitwiseOr %uint %y0 %y1\n%r3 = OpSelect %uint %c3 %a %b\n"},
        {"signed_vector_comparisons", Stage::Compute, 0, "", "", "", "",
         "%va = OpCompositeConstruct %v2uint %a %b\n%vb = OpCompositeConstruct %v2int %sb %sa\n"
         "%lt = OpSLessThan %v2bool %va %vb\n%ge = OpUGreaterThanEqual %v2bool %vb %va\n"
         "%vbu = OpBitcast %v2uint %vb\n"
         "%s0 = OpSelect %v2uint %lt %va %vbu\n%s1 = OpSelect %v2uint %ge %va %vbu\n"
         "%r0 = OpCompositeExtract %uint %s0 0\n%r1 = OpCompositeExtract %uint %s0 1\n"
         "%r2 = OpCompositeExtract %uint %s1 0\n%r3 = OpCompositeExtract %uint %s1 1\n"},
        {"min_max_clamp_of_the_other_sign", Stage::Compute, 0, "", "", "", "",
         "%r0 = OpExtInst %uint %glsl SMax %a %b\n"
         "%x1 = OpExtInst %int %glsl UMin %sa %sb\n%r1 = OpBitcast %uint %x1\n"
         "%lo = OpExtInst %uint %glsl SMin %a %b\n%hi = OpExtInst %uint %glsl SMax %a %b\n"
         "%cl = OpExtInst %uint %glsl SClamp %a %lo %hi\n"
         "%ab = OpExtInst %uint %glsl SAbs %b\n%r2 = OpBitwiseXor %uint %cl %ab\n"
         "%x3 = OpExtInst %int %glsl UMax %sa %sb\n%sg = OpExtInst %uint %glsl SSign %a\n"
         "%x3u = OpBitcast %uint %x3\n%r3 = OpIAdd %uint %x3u %sg\n"},
        {"bit_queries_of_the_other_sign", Stage::Compute, 0, "", "", "", "",
         "%r0 = OpExtInst %uint %glsl FindSMsb %a\n"
         "%x1 = OpExtInst %int %glsl FindUMsb %sb\n%r1 = OpBitcast %uint %x1\n"
         "%x2 = OpBitFieldSExtract %uint %a %u3 %u13\n%r2 = OpBitwiseXor %uint %x2 %b\n"
         "%r3 = OpBitCount %uint %sa\n"},
        {"atomics_of_the_other_sign", Stage::Compute, 0, "", "", "",
         "%scope = OpConstant %uint 1\n%sem = OpConstant %uint 0\n%u7 = OpConstant %uint 7\n",
         "%k = OpBitwiseAnd %uint %i %u7\n%w = OpIAdd %uint %k %u160\n"
         "%pw = OpAccessChain %pSu %buf %u0 %w\n"
         "%t0 = OpAtomicSMax %uint %pw %scope %sem %a\n"
         "%w8 = OpIAdd %uint %w %u8\n%pw8 = OpAccessChain %pSu %buf %u0 %w8\n"
         "%t1 = OpAtomicSMin %uint %pw8 %scope %sem %b\n"
         "%w16 = OpIAdd %uint %w8 %u8\n%pw16 = OpAccessChain %pSu %buf %u0 %w16\n"
         "%t2 = OpAtomicUMax %uint %pw16 %scope %sem %a\n"
         "%w24 = OpIAdd %uint %w16 %u8\n%pw24 = OpAccessChain %pSu %buf %u0 %w24\n"
         "%t3 = OpAtomicUMin %uint %pw24 %scope %sem %b\n"
         "%r0 = OpCopyObject %uint %a\n%r1 = OpCopyObject %uint %b\n"
         "%r2 = OpCopyObject %uint %k\n%r3 = OpCopyObject %uint %w\n"},
        /* Extended arithmetic: results as structs. */
        {"multiply_extended", Stage::Compute, 0, "", "", "", kPairs,
         "%um = OpUMulExtended %Uu %a %b\n%r0 = OpCompositeExtract %uint %um 0\n"
         "%r1 = OpCompositeExtract %uint %um 1\n%sm = OpSMulExtended %Ii %sa %sb\n"
         "%s1 = OpCompositeExtract %int %sm 1\n%r2 = OpBitcast %uint %s1\n"
         "%mm = OpSMulExtended %Uu %a %b\n%r3 = OpCompositeExtract %uint %mm 1\n"},
        {"add_carry_sub_borrow", Stage::Compute, 0, "", "", "", kPairs,
         "%ac = OpIAddCarry %Uu %a %b\n%r0 = OpCompositeExtract %uint %ac 0\n"
         "%r1 = OpCompositeExtract %uint %ac 1\n%sb2 = OpISubBorrow %Uu %a %b\n"
         "%r2 = OpCompositeExtract %uint %sb2 0\n%r3 = OpCompositeExtract %uint %sb2 1\n"},
        {"frexp_and_modf_structs", Stage::Compute, 0, "", "", "", kPairs,
         "%sc = OpFMul %float %fa %f1024\n%fs = OpExtInst %Fi %glsl FrexpStruct %sc\n"
         "%fm = OpCompositeExtract %float %fs 0\n%r0 = OpBitcast %uint %fm\n"
         "%fe = OpCompositeExtract %int %fs 1\n%r1 = OpBitcast %uint %fe\n"
         "%sh = OpFSub %float %sc %f1024\n%ms = OpExtInst %Ff %glsl ModfStruct %sh\n"
         "%mf = OpCompositeExtract %float %ms 0\n%r2 = OpBitcast %uint %mf\n"
         "%mi = OpCompositeExtract %float %ms 1\n%r3 = OpBitcast %uint %mi\n"},
        {"nan_aware_min_max_clamp", Stage::Compute, 0, "", "", "", kPairs,
         "%odd = OpBitwiseAnd %uint %a %u1\n%isodd = OpIEqual %bool %odd %u1\n"
         "%nan = OpBitcast %float %nanbits\n%x = OpSelect %float %isodd %nan %fa\n"
         "%c = OpExtInst %float %glsl NClamp %x %fb %f1\n%r0 = OpBitcast %uint %c\n"
         "%mn = OpExtInst %float %glsl NMin %x %fb\n%r1 = OpBitcast %uint %mn\n"
         "%mx = OpExtInst %float %glsl NMax %x %fb\n%r2 = OpBitcast %uint %mx\n"
         "%c2 = OpExtInst %float %glsl NClamp %fb %f0 %fhalf\n%r3 = OpBitcast %uint %c2\n"},
        /* Undefined and null composites. */
        {"null_and_undefined_composites", Stage::Compute, 0, "", "", "",
         "%arr4 = OpTypeArray %uint %u4\n%St = OpTypeStruct %v4uint %arr4 %float\n"
         "%nv = OpConstantNull %v4uint\n%ns = OpConstantNull %St\n%na = OpConstantNull %arr4\n"
         "%uv = OpUndef %v4uint\n%us = OpUndef %St\n%cc = OpConstantComposite %v2uint %u3 %u13\n",
         "%v = OpCompositeInsert %v4uint %a %uv 0\n%v2 = OpCompositeInsert %v4uint %b %v 2\n"
         "%sh = OpVectorShuffle %v4uint %v2 %nv 0 5 2 4294967295\n"
         "%x0 = OpCompositeExtract %uint %sh 0\n%x1 = OpCompositeExtract %uint %sh 1\n"
         "%r0 = OpIAdd %uint %x0 %x1\n%s1 = OpCompositeInsert %St %a %us 1 2\n"
         "%e = OpCompositeExtract %uint %s1 1 2\n%n1 = OpCompositeExtract %uint %ns 1 3\n"
         "%r1 = OpIAdd %uint %e %n1\n%n2 = OpCompositeExtract %uint %na 2\n"
         "%n3 = OpCompositeExtract %uint %ns 0 1\n%r2 = OpBitwiseOr %uint %n2 %n3\n"
         "%c1 = OpCompositeExtract %uint %cc 1\n%r3 = OpIAdd %uint %c1 %b\n"},
        /* Switch shapes. */
        {"switch_case_targets_the_merge", Stage::Compute, 0, "", "", "", "",
         "%sel = OpBitwiseAnd %uint %a %u3\nOpSelectionMerge %merge None\n"
         "OpSwitch %sel %dflt 0 %merge 1 %one 2 %merge\n"
         "%one = OpLabel\n%v1 = OpIAdd %uint %a %u13\nOpBranch %merge\n"
         "%dflt = OpLabel\n%vd = OpIMul %uint %b %u3\nOpBranch %merge\n"
         "%merge = OpLabel\n%r0 = OpPhi %uint %b %entry %v1 %one %vd %dflt\n"
         "%r1 = OpCopyObject %uint %sel\n%r2 = OpCopyObject %uint %a\n%r3 = OpCopyObject %uint "
         "%b\n"},
        {"switch_fall_through_and_default_merge", Stage::Compute, 0, "", "", "",
         "%pFu = OpTypePointer Function %uint\n",
         "%acc = OpVariable %pFu Function %u0\n%sel = OpBitwiseAnd %uint %a %u3\n"
         "OpSelectionMerge %merge None\nOpSwitch %sel %merge 0 %zero 1 %one 2 %two\n"
         "%zero = OpLabel\nOpStore %acc %a\nOpBranch %one\n"
         "%one = OpLabel\n%l1 = OpLoad %uint %acc\n%p1 = OpIAdd %uint %l1 %u13\n"
         "OpStore %acc %p1\nOpBranch %merge\n"
         "%two = OpLabel\nOpStore %acc %b\nOpBranch %merge\n"
         "%merge = OpLabel\n%r0 = OpLoad %uint %acc\n%r1 = OpCopyObject %uint %sel\n"
         "%r2 = OpCopyObject %uint %a\n%r3 = OpCopyObject %uint %b\n"},
        {"switch_in_a_loop_with_break_and_continue", Stage::Compute, 0, "", "", "", "",
         "OpBranch %head\n%head = OpLabel\n"
         "%n = OpPhi %uint %u0 %entry %n1 %cont\n%s = OpPhi %uint %a %entry %s1 %cont\n"
         "OpLoopMerge %exit %cont None\nOpBranch %body\n%body = OpLabel\n"
         "%k = OpBitwiseAnd %uint %n %u3\n"
         "OpSelectionMerge %sm None\nOpSwitch %k %sm 0 %c0 1 %c1 3 %brk\n"
         "%brk = OpLabel\nOpBranch %exit\n"
         "%c0 = OpLabel\n%x0 = OpIAdd %uint %s %b\nOpBranch %sm\n"
         "%c1 = OpLabel\n%x1 = OpShiftRightLogical %uint %s %u1\nOpBranch %cont\n"
         "%sm = OpLabel\n%s0 = OpPhi %uint %s %body %x0 %c0\nOpBranch %cont\n"
         "%cont = OpLabel\n%s1 = OpPhi %uint %s0 %sm %x1 %c1\n%n1 = OpIAdd %uint %n %u1\n"
         "OpBranch %head\n%exit = OpLabel\n"
         "%r0 = OpCopyObject %uint %s\n%r1 = OpCopyObject %uint %n\n"
         "%r2 = OpCopyObject %uint %a\n%r3 = OpCopyObject %uint %b\n"},
        /* Composite and logical copies. */
        {"composite_copies", Stage::Compute, 0, "", "", "",
         "%arr4 = OpTypeArray %uint %u4\n%pFa = OpTypePointer Function %arr4\n"
         "%pFu = OpTypePointer Function %uint\n",
         "%va = OpVariable %pFa Function\n%vb = OpVariable %pFa Function\n"
         "%arr = OpCompositeConstruct %arr4 %a %b %u3 %u13\nOpStore %va %arr\n"
         "OpCopyMemory %vb %va\n%k = OpBitwiseAnd %uint %a %u3\n"
         "%pk = OpAccessChain %pFu %vb %k\n%r0 = OpLoad %uint %pk\n"
         "%cp = OpCopyObject %arr4 %arr\n%r1 = OpCompositeExtract %uint %cp 3\n"
         "%v = OpCompositeConstruct %v4uint %a %b %u1 %u2\n"
         "%d = OpVectorExtractDynamic %uint %v %k\n%vi = OpVectorInsertDynamic %v4uint %v %d %u1\n"
         "%r2 = OpCompositeExtract %uint %vi 1\n%r3 = OpCompositeExtract %uint %vi 0\n"},
        {"copy_logical_and_composite_select", Stage::Compute, 4, "", "", "", kPairs,
         "%p = OpCompositeConstruct %Uu %a %b\n%q = OpCopyLogical %Uu2 %p\n"
         "%r0 = OpCompositeExtract %uint %q 1\n%c = OpULessThan %bool %a %b\n"
         "%p2 = OpCompositeConstruct %Uu %b %u13\n%s = OpSelect %Uu %c %p %p2\n"
         "%r1 = OpCompositeExtract %uint %s 0\n"
         "%v0 = OpCompositeConstruct %v4uint %a %b %u1 %u2\n"
         "%v1 = OpCompositeConstruct %v4uint %b %a %u3 %u4\n"
         "%vs = OpSelect %v4uint %c %v0 %v1\n%r2 = OpCompositeExtract %uint %vs 2\n"
         "%r3 = OpCompositeExtract %uint %vs 0\n"},
        /* SPIR-V 1.4 decorations. */
        {"non_writable_private_and_function_variables", Stage::Compute, 4, "", "%table",
         "OpDecorate %table NonWritable\nOpDecorate %local NonWritable\n",
         "%arr4 = OpTypeArray %uint %u4\n%pPa = OpTypePointer Private %arr4\n"
         "%pPu = OpTypePointer Private %uint\n%pFu = OpTypePointer Function %uint\n"
         "%init = OpConstantComposite %arr4 %u3 %u13 %u32 %u160\n"
         "%table = OpVariable %pPa Private %init\n",
         "%local = OpVariable %pFu Function %u1023\n%k = OpBitwiseAnd %uint %a %u3\n"
         "%pk = OpAccessChain %pPu %table %k\n%r0 = OpLoad %uint %pk\n"
         "%r1 = OpLoad %uint %local\n%r2 = OpIAdd %uint %r0 %b\n%r3 = OpIAdd %uint %r1 %a\n"},
        {"no_signed_and_unsigned_wrap", Stage::Compute, 4, "", "",
         "OpDecorate %s NoSignedWrap\nOpDecorate %d NoUnsignedWrap\nOpDecorate %m NoSignedWrap\n"
         "OpDecorate %m NoUnsignedWrap\nOpDecorate %l NoUnsignedWrap\nOpDecorate %n NoSignedWrap\n",
         kPairs,
         "%a16 = OpBitwiseAnd %uint %a %umask\n%b16 = OpBitwiseAnd %uint %b %umask\n"
         "%s = OpIAdd %uint %a16 %b16\n%hi = OpExtInst %uint %glsl UMax %a16 %b16\n"
         "%lo = OpExtInst %uint %glsl UMin %a16 %b16\n%d = OpISub %uint %hi %lo\n"
         "%m = OpIMul %uint %am %b16\n%sa16 = OpBitwiseAnd %int %sa %imask\n"
         "%n = OpSNegate %int %sa16\n%l = OpShiftLeftLogical %uint %a16 %u8\n"
         "%r0 = OpIAdd %uint %s %d\n%r1 = OpCopyObject %uint %m\n%r2 = OpBitcast %uint %n\n"
         "%r3 = OpCopyObject %uint %l\n"},
        /* Later versions of the same frame. */
        {"version_1_5", Stage::Compute, 5, "", "", "", "",
         "%r0 = OpSDiv %uint %a %u3\n%r1 = OpUMod %uint %a %u13\n"
         "%r2 = OpBitReverse %uint %b\n%r3 = OpNot %uint %a\n"},
        {"version_1_6", Stage::Compute, 6, "", "", "", "",
         "%r0 = OpSRem %uint %a %u3\n%r1 = OpBitFieldInsert %uint %a %b %u4 %u8\n"
         "%r2 = OpBitFieldUExtract %uint %b %u3 %u13\n%r3 = OpShiftLeftLogical %uint %a %u3\n"},
        /* Entry points: named otherwise than main, and one of two in a
         * module (the other writes what the program would not). */
        {"entry_point_not_named_main",
         Stage::Compute,
         0,
         "",
         "",
         "",
         "",
         "%r0 = OpIAdd %uint %a %u3\n%r1 = OpCopyObject %uint %b\n"
         "%r2 = OpCopyObject %uint %i\n%r3 = OpCopyObject %uint %u13\n",
         {},
         "go"},
        {"second_of_two_entry_points",
         Stage::Compute,
         0,
         "",
         "",
         "",
         "",
         "%r0 = OpISub %uint %a %u3\n%r1 = OpCopyObject %uint %b\n"
         "%r2 = OpCopyObject %uint %i\n%r3 = OpCopyObject %uint %u13\n",
         {},
         "second",
         "OpEntryPoint GLCompute %other \"main\" %gid\nOpExecutionMode %other LocalSize 8 1 1\n",
         "%other = OpFunction %void None %fn\n%oe = OpLabel\n%og = OpLoad %v3uint %gid\n"
         "%oi = OpCompositeExtract %uint %og 0\n%ow = OpIAdd %uint %oi %u32\n"
         "%op = OpAccessChain %pSu %buf %u0 %ow\nOpStore %op %u1023\nOpReturn\nOpFunctionEnd\n"},
        /* A set above 0 is renamed into the shader core's one set, binding
         * b of set s as binding 1024 s + b: a binding from 1024 up in such
         * a set has no place there. */
        {"binding_of_set_one",
         Stage::Compute,
         0,
         "",
         "",
         "",
         "",
         "%r0 = OpIAdd %uint %a %b\n%r1 = OpCopyObject %uint %b\n"
         "%r2 = OpCopyObject %uint %i\n%r3 = OpCopyObject %uint %u13\n",
         {},
         "main",
         "",
         "",
         1,
         7},
        {"binding_beyond_what_the_shader_core_binds",
         Stage::Compute,
         0,
         "",
         "",
         "",
         "",
         "%r0 = OpIAdd %uint %a %b\n%r1 = OpCopyObject %uint %b\n"
         "%r2 = OpCopyObject %uint %i\n%r3 = OpCopyObject %uint %u13\n",
         {},
         "main",
         "",
         "",
         1,
         1500,
         "binding 1500 of descriptor set 1"},
        /* Debug instructions anywhere they may stand. */
        {"debug_instructions",
         Stage::Compute,
         1,
         "",
         "",
         "",
         "",
         "OpLine %file 3 7\n%r0 = OpIAdd %uint %a %b\nOpNoLine\n%r1 = OpCopyObject %uint %b\n"
         "OpLine %file 4 1\n%r2 = OpCopyObject %uint %i\n%r3 = OpCopyObject %uint %u13\n",
         {},
         "main",
         "%file = OpString \"judge.comp\"\nOpSource GLSL 450 %file \"void main() {}\"\n"
         "OpSourceExtension \"GL_judge\"\nOpName %main \"main\"\nOpName %buf \"data\"\n"
         "OpMemberName %Buf 0 \"v\"\nOpModuleProcessed \"hand-written\"\n"},
        /* Specialisation constants the pipeline does not specialise:
         * their defaults, operations on them and composites of them. */
        {"specialisation_constant_defaults", Stage::Compute, 0, "", "",
         "OpDecorate %sc SpecId 3\nOpDecorate %sbool SpecId 4\n",
         "%sc = OpSpecConstant %uint 77\n%sbool = OpSpecConstantTrue %bool\n"
         "%sop = OpSpecConstantOp %uint IAdd %sc %u13\n"
         "%scv = OpSpecConstantComposite %v2uint %sc %sop\n",
         "%x = OpCompositeExtract %uint %scv 1\n%r0 = OpIAdd %uint %a %x\n"
         "%r1 = OpSelect %uint %sbool %sc %b\n%r2 = OpIMul %uint %sop %i\n"
         "%r3 = OpCompositeExtract %uint %scv 0\n"},
        /* Floating-point relational and logical classes. */
        {"float_relations_and_logic", Stage::Compute, 0, "", "", "", kPairs,
         "%nan = OpBitcast %float %nanbits\n%odd = OpBitwiseAnd %uint %a %u1\n"
         "%isodd = OpIEqual %bool %odd %u1\n%x = OpSelect %float %isodd %nan %fa\n"
         "%n = OpIsNan %bool %x\n%ol = OpFOrdLessThan %bool %x %fb\n"
         "%ul = OpFUnordLessThan %bool %x %fb\n"
         "%l = OpLogicalOr %bool %n %ol\n%e = OpLogicalNotEqual %bool %ul %ol\n"
         "%v = OpCompositeConstruct %v2bool %l %e\n%any = OpAny %bool %v\n%all = OpAll %bool %v\n"
         "%r0 = OpSelect %uint %any %u3 %u13\n%r1 = OpSelect %uint %all %a %b\n"
         "%fr = OpFRem %float %fa %fhalf\n%r2 = OpBitcast %uint %fr\n"
         "%fm = OpFMod %float %fb %fhalf\n%r3 = OpBitcast %uint %fm\n"},
        {"fragment_kill", Stage::Fragment, 0, "", "", "", "",
         "%k = OpBitwiseAnd %uint %a %u3\n%z = OpIEqual %bool %k %u0\n"
         "OpSelectionMerge %go None\nOpBranchConditional %z %die %go\n"
         "%die = OpLabel\nOpKill\n%go = OpLabel\n%r0 = OpIAdd %uint %a %b\n"},
        {"fragment_terminate_invocation", Stage::Fragment, 6, "", "", "", "",
         "%k = OpBitwiseAnd %uint %a %u3\n%z = OpIEqual %bool %k %u1\n"
         "OpSelectionMerge %go None\nOpBranchConditional %z %die %go\n"
         "%die = OpLabel\nOpTerminateInvocation\n%go = OpLabel\n%r0 = OpISub %uint %a %b\n"},
        /* Function calls: values and a function variable's pointer passed,
         * a value returned. */
        {"function_calls",
         Stage::Compute,
         0,
         "",
         "",
         "",
         "%pFu = OpTypePointer Function %uint\n%fmix = OpTypeFunction %uint %uint %pFu\n",
         "%acc = OpVariable %pFu Function %u13\n%x = OpFunctionCall %uint %mix %a %acc\n"
         "%y = OpFunctionCall %uint %mix %b %acc\n%r0 = OpCopyObject %uint %x\n"
         "%r1 = OpCopyObject %uint %y\n%r2 = OpLoad %uint %acc\n%r3 = OpCopyObject %uint %i\n",
         {},
         "main",
         "",
         "%mix = OpFunction %uint None %fmix\n%v = OpFunctionParameter %uint\n"
         "%p = OpFunctionParameter %pFu\n%me = OpLabel\n%old = OpLoad %uint %p\n"
         "%new = OpBitwiseXor %uint %old %v\nOpStore %p %new\n%ret = OpIMul %uint %new %u3\n"
         "OpReturnValue %ret\nOpFunctionEnd\n"},
        /* Workgroup memory across a barrier. */
        {"workgroup_memory_and_barrier", Stage::Compute, 0, "", "", "",
         "%arr32 = OpTypeArray %uint %u32\n%pWa = OpTypePointer Workgroup %arr32\n"
         "%pWu = OpTypePointer Workgroup %uint\n%shared = OpVariable %pWa Workgroup\n"
         "%u264 = OpConstant %uint 264\n",
         "%ps = OpAccessChain %pWu %shared %i\nOpStore %ps %a\n"
         "OpControlBarrier %u2 %u2 %u264\n%k = OpISub %uint %u32 %u1\n%ri = OpISub %uint %k %i\n"
         "%pr = OpAccessChain %pWu %shared %ri\n%r0 = OpLoad %uint %pr\n"
         "%r1 = OpCopyObject %uint %b\n%r2 = OpCopyObject %uint %ri\n%r3 = OpCopyObject %uint "
         "%i\n"},
        {"fragment_derivatives", Stage::Fragment, 0, "", "", "", "",
         "%sq = OpFMul %float %cx %cy\n%dx = OpDPdx %float %sq\n%dy = OpDPdy %float %sq\n"
         "%w = OpFwidth %float %sq\n%s1 = OpFAdd %float %dx %dy\n%s2 = OpFAdd %float %s1 %w\n"
         "%q = OpConvertFToU %uint %s2\n%r0 = OpIAdd %uint %q %a\n"},
        /* Fragment programs: the same classes drawn. */
        {"fragment_plain", Stage::Fragment, 0, "", "", "", "", "%r0 = OpIAdd %uint %a %b\n"},
        {"fragment_signedness_mix", Stage::Fragment, 0, "", "", "", "",
         "%b1 = OpBitwiseOr %uint %b %u1\n%q = OpSDiv %uint %a %b1\n"
         "%lt = OpSLessThan %bool %a %sb\n%mx = OpExtInst %int %glsl UMax %sa %sb\n"
         "%mxu = OpBitcast %uint %mx\n%t = OpSelect %uint %lt %q %mxu\n%r0 = OpIAdd %uint %t %a\n"},
        {"fragment_switch_to_merge", Stage::Fragment, 0, "", "", "", "",
         "%sel = OpBitwiseAnd %uint %a %u3\nOpSelectionMerge %merge None\n"
         "OpSwitch %sel %dflt 1 %merge 2 %one\n%one = OpLabel\n%v1 = OpIAdd %uint %a %u13\n"
         "OpBranch %merge\n%dflt = OpLabel\nOpBranch %merge\n"
         "%merge = OpLabel\n%r0 = OpPhi %uint %b %entry %v1 %one %u1023 %dflt\n"},
        {"fragment_composite_select_and_copy_logical", Stage::Fragment, 4, "", "", "", kPairs,
         "%lt = OpULessThan %bool %a %b\n%p = OpCompositeConstruct %Uu %a %b\n"
         "%p2 = OpCompositeConstruct %Uu %b %a\n%s = OpSelect %Uu %lt %p %p2\n"
         "%q = OpCopyLogical %Uu2 %s\n%lx = OpCompositeExtract %uint %q 0\n"
         "%um = OpUMulExtended %Uu %a %b\n%h = OpCompositeExtract %uint %um 1\n"
         "%r0 = OpBitwiseXor %uint %lx %h\n"},
        /* Push constants of relaxed precision beside full-precision ones. */
        {"relaxed_precision_push_constants",
         Stage::Compute,
         0,
         "",
         "",
         "OpMemberDecorate %Push 0 Offset 0\nOpMemberDecorate %Push 1 Offset 4\n"
         "OpMemberDecorate %Push 2 Offset 8\nOpMemberDecorate %Push 3 Offset 12\n"
         "OpMemberDecorate %Push 1 RelaxedPrecision\nOpMemberDecorate %Push 3 RelaxedPrecision\n"
         "OpDecorate %Push Block\nOpDecorate %pf RelaxedPrecision\nOpDecorate %pm "
         "RelaxedPrecision\n",
         "%Push = OpTypeStruct %uint %float %int %float\n"
         "%pPush = OpTypePointer PushConstant %Push\n%push = OpVariable %pPush PushConstant\n"
         "%pPCu = OpTypePointer PushConstant %uint\n%pPCf = OpTypePointer PushConstant %float\n"
         "%pPCi = OpTypePointer PushConstant %int\n%ui2 = OpConstant %uint 2\n",
         "%p0 = OpAccessChain %pPCu %push %i0\n%pu = OpLoad %uint %p0\n"
         "%p1 = OpAccessChain %pPCf %push %i1\n%pf = OpLoad %float %p1\n"
         "%p2 = OpAccessChain %pPCi %push %ui2\n%pi = OpLoad %int %p2\n"
         "%p3 = OpAccessChain %pPCf %push %u3\n%pg = OpLoad %float %p3\n"
         "%pm = OpFMul %float %pf %pg\n%r0 = OpIAdd %uint %a %pu\n%r1 = OpBitcast %uint %pm\n"
         "%r2 = OpBitcast %uint %pi\n%fs = OpFAdd %float %fa %pg\n%r3 = OpBitcast %uint %fs\n",
         {7u, 0x3FC00000u, 0xFFFFFFF0u, 0x40200000u}},
        {"fragment_relaxed_precision_push_constants",
         Stage::Fragment,
         0,
         "",
         "",
         "OpMemberDecorate %Push 0 Offset 0\nOpMemberDecorate %Push 1 Offset 4\n"
         "OpMemberDecorate %Push 1 RelaxedPrecision\nOpDecorate %Push Block\n"
         "OpDecorate %pf RelaxedPrecision\nOpDecorate %pm RelaxedPrecision\n",
         "%Push = OpTypeStruct %uint %float\n%pPush = OpTypePointer PushConstant %Push\n"
         "%push = OpVariable %pPush PushConstant\n%pPCu = OpTypePointer PushConstant %uint\n"
         "%pPCf = OpTypePointer PushConstant %float\n%f255 = OpConstant %float 255\n",
         "%p0 = OpAccessChain %pPCu %push %i0\n%pu = OpLoad %uint %p0\n"
         "%p1 = OpAccessChain %pPCf %push %i1\n%pf = OpLoad %float %p1\n"
         "%pm = OpFMul %float %pf %fa\n%ps = OpFMul %float %pm %f255\n"
         "%pq = OpConvertFToU %uint %ps\n%r0 = OpIAdd %uint %pq %pu\n",
         {0x01020304u, 0x3F400000u}},
        /* The shape glslang gives an ESSL program of default mediump
         * precision: a block of full-precision and relaxed vector and scalar
         * members (std430 offsets), relaxed loads and a relaxed product
         * mixed with full-precision operands, an int member converted. */
        {"essl_mediump_push_constant_vectors", Stage::Fragment, 0, "", "", kEsslPushAnnotations,
         kEsslPushDeclarations, kEsslPushBody.c_str(), kEsslPushWords},
        {"essl_mediump_push_constant_vectors_compute", Stage::Compute, 0, "", "",
         kEsslPushAnnotations, kEsslPushDeclarations, kEsslPushComputeBody.c_str(), kEsslPushWords},
        /* A push-constant block the program declares and never reads needs
         * no range in the layout. */
        {"unread_push_constant_block", Stage::Fragment, 0, "", "",
         "OpMemberDecorate %Push 0 Offset 0\nOpDecorate %Push Block\n",
         "%Push = OpTypeStruct %uint\n%pPush = OpTypePointer PushConstant %Push\n"
         "%push = OpVariable %pPush PushConstant\n",
         "%r0 = OpBitwiseXor %uint %a %b\n"},
        {"unread_push_constant_block_compute", Stage::Compute, 0, "", "",
         "OpMemberDecorate %Push 0 Offset 0\nOpDecorate %Push Block\n",
         "%Push = OpTypeStruct %uint\n%pPush = OpTypePointer PushConstant %Push\n"
         "%push = OpVariable %pPush PushConstant\n",
         "%r0 = OpBitwiseXor %uint %a %b\n%r1 = OpCopyObject %uint %a\n"
         "%r2 = OpCopyObject %uint %b\n%r3 = OpCopyObject %uint %i\n"},
    };
    // Results have to be fixed by the program alone, or two devices may rightly differ. An example
    // to follow by hand is switch_in_a_loop_with_break_and_continue: n = 0 adds b, n = 1 halves
    // and continues, n = 2 takes the default and changes nothing, n = 3 leaves the loop. So %r0 is
    // (a + b) >> 1 and %r1 is 3.
    return programs;
}

/* An application of Vulkan 1.1 that asks for SPIR-V 1.4 by the extension's
 * name: both devices list it (and what it requires), open with it, and run
 * a SPIR-V 1.4 module alike. */
class Spirv14Extension : public SpirvJudge {
  protected:
    // Overrides the 1.3 set by the base constructor. Under Vulkan 1.1 SPIR-V 1.4 is not part of
    // the core, so its modules depend on the extension; under 1.2 or later this test would prove
    // nothing about it.
    Spirv14Extension() { apiVersion = VK_API_VERSION_1_1; }
};

TEST_F(Spirv14Extension, IsListedAndItsModulesRun) {
    // Both devices are checked before they are reopened. These are expectations, so a missing name
    // is reported with the device it is missing on, ahead of any failure to open a device with it.
    for (const Gpu *g : {&ours, &lavapipe}) {
        uint32_t n = 0;
        auto enumerate =
            fn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
        // The usual pair of calls: the first, with a null array, stores the number of extensions
        // in n, and the second fills the array of that size.
        ASSERT_EQ(enumerate(g->pd, nullptr, &n, nullptr), VK_SUCCESS);
        std::vector<VkExtensionProperties> props(n);
        ASSERT_EQ(enumerate(g->pd, nullptr, &n, props.data()), VK_SUCCESS);
        for (const char *name : {"VK_KHR_spirv_1_4", "VK_KHR_shader_float_controls"})
            EXPECT_TRUE(std::any_of(props.begin(), props.end(),
                                    [&](const VkExtensionProperties &p) {
                                        // extensionName is a character array, so it is compared by
                                        // content.
                                        return std::strcmp(p.extensionName, name) == 0;
                                    }))
                << name << (g == &ours ? " on this driver" : " on lavapipe");
    }
    // Opens the devices anew with the two extensions enabled, so ours and lavapipe below are not
    // the ones SetUp opened. The wrapper is needed because a fatal failure inside reopen() would
    // otherwise return only from there and let the test continue.
    ASSERT_NO_FATAL_FAILURE(reopen(nullptr, {"VK_KHR_spirv_1_4", "VK_KHR_shader_float_controls"}));
    for (const char *name :
         {"copy_logical_and_composite_select", "non_writable_private_and_function_variables",
          "fragment_composite_select_and_copy_logical"}) {
        SCOPED_TRACE(name);
        // Searches by name and not by index, so rows can be added or moved freely in the table.
        const auto p = std::find_if(table().begin(), table().end(), [&](const Program &x) {
            return std::strcmp(x.name, name) == 0;
        });
        ASSERT_NE(p, table().end());
        // Guards the purpose of the test: a row changed to another version would still run but no
        // longer exercise the extension.
        ASSERT_EQ(p->minor, 4u);
        std::string log;
        const std::vector<uint32_t> code = assemble(*p, &log);
        ASSERT_FALSE(code.empty()) << log;
        // run() takes the fixture's current devices and picks the stage from the row, so the two
        // compute programs and the fragment program go through the same lines.
        const Run expected = run(lavapipe, code, *p);
        const Run got = run(ours, code, *p);
        ASSERT_EQ(expected.waited, VK_SUCCESS);
        ASSERT_EQ(got.created, VK_SUCCESS);
        EXPECT_EQ(got.waited, VK_SUCCESS) << kal_shader_core_testctl_last_error();
        // Compares the buffers as a whole; AgreesWithLavapipe runs the same rows under Vulkan 1.3
        // and reports the first differing byte.
        EXPECT_EQ(got.bytes, expected.bytes);
    }
}

// GoogleTest finds this overload through the namespace of Program, so it has to stay in the same
// one. Without it a failing case would print the raw bytes of the struct, mostly pointers.
void PrintTo(const Program &p, std::ostream *os) {
    *os << p.name;
}

// GoogleTest accepts letters, digits and underscores in these names and wants them unique, so the
// rule applies to the name of each row in the table.
std::string caseName(const ::testing::TestParamInfo<Program> &info) {
    return info.param.name;
}

// Makes one AgreesWithLavapipe case per row, so a new row in the table is enough to add a test.
// The TEST_F cases of the fixture are not multiplied by it.
INSTANTIATE_TEST_SUITE_P(Programs, SpirvJudge, ::testing::ValuesIn(table()), caseName);

} // namespace
