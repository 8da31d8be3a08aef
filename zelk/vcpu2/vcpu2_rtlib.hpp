// The vcpu2 runtime library block: the native code that zelk places at the
// start of every ROM page holding vcpu2 code, and the table of the fixed CPU
// addresses of its routines and header bytes.
//
// The block is assembled at build time from vcpu2_rtlib.asm; the build checks
// it against the table below, which is the one list of these addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// One routine or header byte of the block.
struct vcpu2_rtlib_entry {
    std::string_view name;
    uint32_t address;  // CPU address; the row that ends the table has one above 0xFFFF
};

// The block's size in bytes and the CPU address of its first byte, at offset 0
// of a ROM page; the program's own code starts right behind it.
inline constexpr std::size_t vcpu2_rtlib_size = 1828;
inline constexpr uint32_t vcpu2_rtlib_base = 0x8000;
// Names are compared over at most this many characters.
inline constexpr std::size_t vcpu2_rtlib_namelen = 32;
inline constexpr uint32_t vcpu2_rtlib_endmark = 0xFFFFFFFF;

// Names and CPU addresses, in this order, searched from the start.
inline constexpr std::array<vcpu2_rtlib_entry, 143> vcpu2_rtlib_table = {{
    {"vcpu_block_nbr", 0x8010}, {"vcpu_mem_config", 0x8011}, {"vcpu_lib_version", 0x8012},
    {"vcpu_rtlib_flags", 0x8013}, {"vcpu_call", 0x8028}, {"vcpu_jump", 0x802A}, {"vcpu_rti", 0x8032},
    {"vcpu_ret", 0x8035}, {"vcpu_halt", 0x8041}, {"vcpu_excl", 0x8044}, {"vcpu_clri", 0x8047},
    {"vcpu_seti", 0x804A}, {"vcpu_sext", 0x804D}, {"vcpu_gts", 0x8050}, {"vcpu_cin", 0x8053},
    {"vcpu_cout", 0x8056}, {"vcpu_sout", 0x8059}, {"vcpu_sout_len", 0x805C}, {"vcpu_add_i", 0x8065},
    {"vcpu_addd_i", 0x8068}, {"vcpu_addd", 0x806B}, {"vcpu_adc_i", 0x806E}, {"vcpu_adc", 0x8071},
    {"vcpu_adcd", 0x8074}, {"vcpu_sub_i", 0x8077}, {"vcpu_subd_i", 0x807A}, {"vcpu_subdi2", 0x807D},
    {"vcpu_sbc_i", 0x8080}, {"vcpu_sbc", 0x8083}, {"vcpu_sbcd", 0x8086}, {"vcpu_sftl", 0x8089},
    {"vcpu_sftr", 0x808C}, {"vcpu_rotl", 0x808F}, {"vcpu_rotr", 0x8092}, {"vcpu_cmpu_i", 0x8095},
    {"vcpu_cmps_i", 0x8098}, {"vcpu_cmpu", 0x809B}, {"vcpu_cmps", 0x809E}, {"vcpu_cmpud", 0x80A1},
    {"vcpu_cmpsd", 0x80A4}, {"vcpu_and_i", 0x80A7}, {"vcpu_and", 0x80AA}, {"vcpu_andd", 0x80AD},
    {"vcpu_or_i", 0x80B0}, {"vcpu_or", 0x80B3}, {"vcpu_ord", 0x80B6}, {"vcpu_xor_i", 0x80B9},
    {"vcpu_xor", 0x80BC}, {"vcpu_xord", 0x80BF}, {"vcpu_asr", 0x80C2}, {"vcpu_asrd", 0x80C5},
    {"vcpu_div16", 0x80C8}, {"vcpu_div32", 0x80CB}, {"vcpu_mul16", 0x80CE}, {"vcpu_mul32", 0x80D1},
    {"vcpu_mulx", 0x80D4}, {"vcpu_slen", 0x80D7}, {"vcpu_scpy", 0x80DA}, {"vcpu_mset", 0x80DD},
    {"vcpu_mcpy", 0x80E0}, {"vcpu_sys", 0x80E3}, {"vcpu_sc", 0x80E6}, {"vcpu_push", 0x80E9},
    {"vcpu_pop", 0x80EC}, {"vcpu_ldb_fp0", 0x80EF}, {"vcpu_ldw_fp0", 0x80F2}, {"vcpu_ldd_fp0", 0x80F5},
    {"vcpu_stb_fp0", 0x80F8}, {"vcpu_stw_fp0", 0x80FB}, {"vcpu_std_fp0", 0x80FE}, {"vcpu_ldb_fp1", 0x8101},
    {"vcpu_ldw_fp1", 0x8104}, {"vcpu_ldd_fp1", 0x8107}, {"vcpu_stb_fp1", 0x810A}, {"vcpu_stw_fp1", 0x810D},
    {"vcpu_std_fp1", 0x8110}, {"vcpu_ldb_fp2", 0x8113}, {"vcpu_ldw_fp2", 0x8116}, {"vcpu_ldd_fp2", 0x8119},
    {"vcpu_stb_fp2", 0x811C}, {"vcpu_stw_fp2", 0x811F}, {"vcpu_std_fp2", 0x8122}, {"vcpu_stk1SetCtx", 0x8125},
    {"vcpu_stk1IntEna", 0x8128}, {"vcpu_stk2", 0x812B}, {"vcpu_stk3", 0x812E}, {"vcpu_idle", 0x8131},
    {"vcpu_mod32", 0x8134}, {"vcpu_reserved1", 0x8137}, {"vcpu_reserved2", 0x813A}, {"vcpu_reserved3", 0x813D},
    {"vcpu_virt2phys_ram", 0x8160}, {"vcpu_virt2phys_rom", 0x8178}, {"vcpu_addd8", 0x8187},
    {"vcpu_addd_d", 0x818E}, {"vcpu_dec", 0x8198}, {"vcpu_inc", 0x81AC}, {"vcpu_set_zeroflag", 0x81BD},
    {"vcpu_setz", 0x81C0}, {"vcpu_inc_d", 0x81C7}, {"vcpu_clrz", 0x81D2}, {"vcpu_dec_d", 0x81D9},
    {"vcpu_testd", 0x81F1}, {"vcpu_set_flags_t1", 0x8207}, {"vcpu_set_flags", 0x8209},
    {"vcpu_set_flags_cz", 0x8212}, {"vcpu_set_carryflag", 0x821D}, {"vcpu_setc", 0x8220},
    {"vcpu_clrc", 0x8227}, {"vcpu_upd_fp0", 0x822E}, {"vcpu_upd_fp1", 0x824A}, {"vcpu_upd_fp2", 0x8266},
    {"vcpu_upd_stackp", 0x8282}, {"vcpu_push_fs", 0x829E}, {"vcpu_pop_fs", 0x82DD}, {"vcpu_ldw_a", 0x831A},
    {"vcpu_stw_a", 0x8341}, {"vcpu_ldb_p", 0x8367}, {"vcpu_stb_p", 0x8389}, {"vcpu_ldb_fs", 0x83B0},
    {"vcpu_ldb_po", 0x83C4}, {"vcpu_stb_fs", 0x83F1}, {"vcpu_stb_po", 0x8405}, {"vcpu_ldw_p", 0x8433},
    {"vcpu_ldw_spo", 0x8470}, {"vcpu_ldw_fs", 0x8482}, {"vcpu_ldw_po", 0x8499}, {"vcpu_stw_p", 0x84AD},
    {"vcpu_stw_spo", 0x84EC}, {"vcpu_stw_fs", 0x84FE}, {"vcpu_stw_po", 0x851A}, {"vcpu_ldd_spo", 0x852E},
    {"vcpu_ldd_fs", 0x8541}, {"vcpu_ldd_po", 0x856A}, {"vcpu_ldd_p", 0x857E}, {"vcpu_ldd_a", 0x859A},
    {"vcpu_std_spo", 0x861D}, {"vcpu_std_fs", 0x8630}, {"vcpu_std_po", 0x8659}, {"vcpu_std_p", 0x866D},
    {"vcpu_std_a", 0x8689}, {"vcpu_runprog", 0x8718},
    {"", vcpu2_rtlib_endmark},
}};

// The CPU address of the routine or header byte `name`, if it is one.
constexpr std::optional<uint16_t> vcpu2_rtlib_find(std::string_view name) {
    const std::string_view key = name.substr(0, vcpu2_rtlib_namelen);
    for (const vcpu2_rtlib_entry& e : vcpu2_rtlib_table) {
        if (e.address > 0xFFFF) break;
        if (e.name.substr(0, vcpu2_rtlib_namelen) == key) return static_cast<uint16_t>(e.address);
    }
    return std::nullopt;
}

// Offset inside the block of the routine or header byte `name`; `name` must
// be in the table (a constant expression fails to compile otherwise).
consteval std::size_t vcpu2_rtlib_offset(std::string_view name) {
    return *vcpu2_rtlib_find(name) - vcpu2_rtlib_base;
}

// The block's image, at CPU addresses 0x8000-0x8723 (generated at build time).
extern const std::array<uint8_t, vcpu2_rtlib_size> vcpu2_rtlib_block;
