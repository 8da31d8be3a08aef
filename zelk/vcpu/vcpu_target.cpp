#include "vcpu_target.hpp"

#include "asm_pass.hpp"
#include "err.hpp"
#include "expr.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "vars.hpp"
#include "vcpu_asm.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// The loader starts a program by its header: "call $00010" into the code
// behind the header, "halt" whose operand byte holds the memory
// configuration, the signature, two zero bytes.
constexpr std::array<uint8_t, VCPU_HEADER_SIZE> vcpu_header = {
    0x11, 0x00, 0x10, 0x00,                  // call $00010
    0x06, 0x00,                              // halt, memory configuration
    'L', 'D', 'R', ':', 'V', 'C', 'P', 'U',  // signature
    0x00, 0x00,
};

struct vcpu_state {
    bool setup = false;
    uint8_t* header = nullptr;  // bytes of the last header written
};

vcpu_state V;

void vcpu_reset() { V = vcpu_state{}; }
void vcpu_init(const asm_target_options&) { vcpu_reset(); }

int program_header(lineobject* line, const char*, const char*) {
    segentry* e = seg_entry_ofline(line, VCPU_HEADER_SIZE);
    if (seg_entry_getsegtype(e) != SEG_CODE) {
        seg_entry_setsize(e, 0);
        return 0;
    }
    seg_entry_setsize(e, VCPU_HEADER_SIZE);
    uint8_t* data = seg_entry_getdata(e);
    std::memcpy(data, vcpu_header.data(), vcpu_header.size());
    V.header = data;
    return 0;
}

// The fast pointers matter under vcpu2 only; vcpu accepts their operations.
int accepted(lineobject*, const char*, const char*) { return 0; }

// The operation word is all that is read: text after it is not examined.
constexpr asm_targetop vcpu_targetops[] = {
    {"vcpu_prog_hdr", program_header},
    {"fastptr-p0", accepted},
    {"fastptr-p1", accepted},
    {"fastptr-p2", accepted},
};

// A symbol's value, 0 when it is not defined or not known.
uint32_t symbol_or_zero(std::string_view name) {
    uint32_t v = 0;
    return expr_evaluate(name, &v, true) == EXPR_OK ? v : 0;
}

}  // namespace

bool vcpu_is_setup() { return V.setup; }

void vcpu_setup() {
    if (V.setup) return;
    V.setup = true;
    uint32_t srcref = 0;
    vars_define_set("_TARGET_VCPU_", "1", &srcref);
}

void vcpu_org(lineobject*, uint32_t value) {
    // The header goes in front of a program that starts at address 0.
    if (asm_getpass() == 1 && value == 0) preproc_insertline(".targetop vcpu_prog_hdr");
}

void asm_vcpu_address_assigned(segentry* entry, segentry*) {
    uint32_t address;
    if (seg_getcuraddr(entry, &address) != 0) err_fail("asm_vcpu_address_assigned: Unknown assembly address");
    if ((address & 1) == 0 || seg_entry_getsize(entry) == 0 || !(seg_entry_getflags(entry) & SEGE_INSTR)) return;
    const lineobject* line = seg_entry_getline(entry);
    if (!line) err_fail("Unaligned instruction address detected!");
    con_err("ERROR in %s(%u): Unaligned instruction address detected!\n", preproc_getfilename(line->srcref),
            preproc_getlinenumber(line->srcref));
    err_exit(1);
}

uint8_t vcpu_memconfig(uint32_t stacksize, uint32_t heapsize) {
    uint32_t heappages = (heapsize + 16383) / 16384;
    uint32_t stackpages = stacksize <= 10240 ? 0 : (stacksize + 6143) / 16384;
    return static_cast<uint8_t>(heappages | stackpages << 6);
}

uint8_t vcpu_memconfig_of_symbols() {
    uint32_t stack = symbol_or_zero("vcpu_stack_size");
    uint32_t heap = symbol_or_zero("vcpu_heap_size");
    if (stack > VCPU_MAXSTACK) err_fail("vcpu_stack_size set to a value larger than 58 kb");
    if (heap > VCPU_MAXHEAP) err_fail("vcpu_heap_size set to a value larger than 992 kb");
    return vcpu_memconfig(stack, heap);
}

void vcpu_finish() {
    if (V.header) V.header[VCPU_HEADER_MEMCONFIG] = vcpu_memconfig_of_symbols();
}

const asm_target_hooks vcpu_target_hooks = {
    .name = "vcpu",
    .addressspace = 0x1000000,
    .addresserror = "Address is larger than 16MB",
    .halfbits = 16,
    .listcolumn = 18,
    .listbytes = 4,
    .init = vcpu_init,  // every run starts without set-up and header
    .selected = vcpu_setup,
    .assemble = asm_vcpu_assemble,
    .org = vcpu_org,
    .targetops = vcpu_targetops,
    .addressassigned = asm_vcpu_address_assigned,
    .alignunit = 2,  // instructions are two or four bytes
    .finish = vcpu_finish,
    .cleanup = vcpu_reset,
};
