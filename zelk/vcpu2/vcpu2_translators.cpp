// The translator column beside vcpu_instr_table: the cells of the three
// translator files, joined, one translator for every row of the table. A
// row without a cell, or named twice, stops the compilation.
#include "vcpu2_arith.hpp"
#include "vcpu2_flow.hpp"
#include "vcpu2_mem.hpp"
#include "vcpu2_record.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

template <std::size_t N>
struct cell_list {
    vcpu_instr_cell<vcpu2_translator> cells[N];
};

template <std::size_t... N>
consteval cell_list<(N + ...)> join(const vcpu_instr_cell<vcpu2_translator> (&... parts)[N]) {
    cell_list<(N + ...)> all{};
    std::size_t at = 0;
    ((std::copy(std::begin(parts), std::end(parts), all.cells + at), at += N), ...);
    return all;
}

constexpr auto all_cells = join(vcpu2_flow_cells, vcpu2_arith_cells, vcpu2_mem_cells);

}  // namespace

constinit const std::array<vcpu2_translator, VCPU_INSTR_ROWS> vcpu2_translators = vcpu_instr_column(all_cells.cells);
