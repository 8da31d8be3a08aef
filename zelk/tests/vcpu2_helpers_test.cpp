// The vcpu2 emission helpers driven directly, in this process, with a
// prepared register tracker: each variant of each helper, its replay in a
// later translation (where the tracker starts empty and only the decision
// fields repeat pass 1's choices), the tracker's bookkeeping and the
// dead-store marks. Texts are the Part's own; which variant applies follows
// the helpers' rules, worked out here from the tracker set up.
#include "asm_pass.hpp"
#include "asm_target.hpp"
#include "err.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "torva_asm.hpp"
#include "vars.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_regs.hpp"
#include "vcpu2_target.hpp"
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using desc = vcpu2_desc;
using lines_t = std::vector<std::string>;

// One vcpu2 statement in a line store of its own, at 0x8800 (page 1):
// helpers emit their lines behind it.
class Helpers : public ::testing::Test {
public:
    // Holds the source file that start() writes; it belongs to the fixture, so it is there for the
    // repeated starts within one test.
    e2e::TempDir dir;
    // The source line whose generated lines lines() collects. It must be moved together with rec
    // when a test turns to another statement.
    lineobject* stmt = nullptr;
    vcpu2_linerec* rec = nullptr;

    // Public, although the base class declares it protected, because replayed() calls it from
    // outside to begin each case afresh.
    void SetUp() override { start({}); }
    void TearDown() override { reset(); }

    // The preprocessor's lines, the variables, the segments and the target are global to the
    // process. Without clearing them a case would see what the one before left behind, for example
    // its local label numbers, and texts such as _N@0001 would not match.
    static void reset() {
        preproc_reset();
        vars_free();
        seg_init();
        asm_reset();
        asm_target_reset();
    }

    // Builds the smallest state in which a helper can run: one source line read through the
    // preprocessor, the target initialised with the options and set to pass 1, and an origin.
    // Tests that need other options call it again, which drops the state made by SetUp, so
    // pointers to earlier lines or records are no longer valid.
    void start(const asm_target_options& options) {
        reset();
        e2e::writeFile(dir / "s.asm", "        nop\n");
        preproc_openfile((dir / "s.asm").c_str(), nullptr, false);
        preproc_getnextline();  // the file's marker line
        lineobject* first = preproc_getnextline();
        torva_init();
        vcpu2_target_hooks.init(options);
        vcpu2_target_hooks.selected();
        vcpu2_target_hooks.passstart(1);
        seg_org(0x8800);
        stmt = first;
        rec = record(first);
    }

    // Makes the line a vcpu2 statement and the current one. The record is built by placement new
    // in the bytes of the segment entry, so nothing here deletes it. The braces value-initialise
    // it, which leaves no choices recorded, and vcpu2_begin comes last because helpers such as
    // vcpu2_emit take the current statement and not an argument.
    vcpu2_linerec* record(lineobject* line) {
        segentry* e = seg_entry_ofline(line, VCPU2_RECORDBYTES, 0, 0);
        auto* r = new (vcpu2_record(e)) vcpu2_linerec{};
        r->line = line;
        line->flags |= LINE_VCPU2SRC;
        vcpu2_begin(*r);
        return r;
    }

    // A further statement behind the lines emitted so far.
    vcpu2_linerec* next_statement() {
        // The new record's prev is not set here. A test that depends on the statement before, for
        // kept values or the peephole, has to link it itself.
        lineobject* l = preproc_insertlineobject(16);
        preproc_setlinetext(l, "        nop");
        stmt = l;
        return rec = record(l);
    }

    // Another translation of the statement in pass `pass`: the tracker empty.
    void again(uint32_t pass = 2) {
        // Only the statement in rec is started again; its recorded choices remain and its tracker
        // does not. To translate an earlier statement again, a test first sets rec, and stmt as
        // well if it reads lines().
        vcpu2_target_hooks.passstart(pass);
        vcpu2_begin(*rec);
    }

    // The texts generated behind the statement, without the label field of
    // blanks (a label stays in front).
    lines_t lines() const {
        lines_t out;
        // The walk ends at the first line that was not generated, so the lines of a following
        // statement are not mixed in.
        for (lineobject* l = stmt->next; l && (l->flags & LINE_GENERATED); l = l->next) {
            std::string t = l->text;
            // Exactly eight blanks are cut. A line such as "_N@0001 JSR" fills those columns with
            // its label and is left whole.
            if (t.rfind("        ", 0) == 0) t = t.substr(8);
            while (!t.empty() && t.back() == ' ') t.pop_back();
            out.push_back(t);
        }
        return out;
    }
};

// An empty prepare means that the tracker knows nothing, which gives the longest variant in most
// tables below.
struct Case {
    const char* what;
    std::function<void(vcpu2_regstate&)> prepare;
    lines_t lines;
};

// Each case in pass 1 with its tracker, then again in pass 2 with an empty
// tracker: the same lines come out.
template <class F>
void replayed(Helpers& h, const std::vector<Case>& cases, F call) {
    // The call gets the record through h.rec each time, since SetUp replaces it. Expectations
    // inside the call run in both passes, so they also check that a replay brings the tracker to
    // the same state. In pass 2 prepare is not run: the right lines can then come only from the
    // choices stored in pass 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.SetUp();
        if (c.prepare) c.prepare(h.rec->track);
        call(*h.rec);
        EXPECT_EQ(h.lines(), c.lines);
        h.again();
        call(*h.rec);
        EXPECT_EQ(h.lines(), c.lines) << "replayed in pass 2";
    }
}

// Register r1 lies at $82 and $83. The tracker can note further values for X and Y (x2, x3, y2,
// y3), and a match in one of these counts like a match in the main one.
TEST_F(Helpers, LoadA) {
    replayed(*this,
             {
                 {"A holds it", [](auto& t) { t.a = desc::copy(0x82); }, {}},
                 {"an alternate of X holds it", [](auto& t) { t.x2 = desc::copy(0x82); }, {"TXA          ;load register r1"}},
                 {"an alternate of Y holds it", [](auto& t) { t.y3 = desc::copy(0x82); }, {"TYA          ;load register r1"}},
                 {"nothing holds it", {}, {"LDA  $82     ;load register r1"}},
             },
             [](vcpu2_linerec& r) { vcpu2_load_a(r, 0x82, 1); });
    replayed(*this, {{"A changed since", [](auto& t) { t.a = desc::copy(0x82); }, {"LDA  $82     ;load register r1"}}},
             [](vcpu2_linerec& r) {
                 // The last argument says that A no longer has the value the tracker shows, which
                 // forces the load. Afterwards the tracker's entry is true again.
                 vcpu2_load_a(r, 0x82, 1, true);
                 EXPECT_EQ(r.track.a, desc::copy(0x82));
             });
}

TEST_F(Helpers, LoadXY) {
    replayed(*this,
             {
                 {"both in place", [](auto& t) { t.x = desc::copy(0x82), t.y2 = desc::copy(0x83); }, {}},
                 {"the low byte in place", [](auto& t) { t.x3 = desc::copy(0x82); }, {"LDY  $83     ;load register r1.h"}},
                 {"the high byte in place", [](auto& t) { t.y = desc::copy(0x83); }, {"LDX  $82     ;load register r1.l"}},
                 {"neither", {}, {"LPT  $82     ;load register r1"}},
             },
             [](vcpu2_linerec& r) {
                 // The two checks also run in the replay, where the tracker starts empty. The
                 // helper must therefore enter both bytes even in the case that emits no line.
                 vcpu2_load_xy(r, 1);
                 EXPECT_TRUE(r.track.xholds(desc::copy(0x82)));
                 EXPECT_TRUE(r.track.yholds(desc::copy(0x83)));
             });
}

TEST_F(Helpers, LoadXYConstant) {
    // X takes the low byte and Y the high byte, so 0x1234 is in place with X 0x34 and Y 0x12.
    auto xy = [](unsigned x, unsigned y) {
        return [=](vcpu2_regstate& t) {
            t.x = desc::constant(static_cast<uint8_t>(x));
            t.y = desc::constant(static_cast<uint8_t>(y));
        };
    };
    auto load = [](uint32_t v, std::string_view text = {}) {
        return [=](vcpu2_linerec& r) { vcpu2_load_xy_const(r, v, text, "c"); };
    };
    // One byte that is right leaves only the other to be made, by a single step from a
    // neighbouring value, a transfer from A or an immediate load. With Y 0x11 an INY gives 0x12;
    // with Y 0x77 nothing is near and LDY is used. The operand is written with shifts so that it
    // also works for a symbolic text.
    replayed(*this,
             {
                 {"in place", xy(0x34, 0x12), {}},
                 {"swapped", xy(0x12, 0x34), {"SXY          ;c"}},
                 {"Y one below: INY", xy(0x34, 0x11), {"INY          ;c"}},
                 {"Y one above: DEY (X 0x34, Y 0x13)", xy(0x34, 0x13), {"DEY          ;c"}},
                 {"Y from A", [](auto& t) { t.x = desc::constant(0x34), t.a = desc::constant(0x12); }, {"TAY          ;c"}},
                 {"Y else", xy(0x34, 0x77), {"LDY  #((0x1234)>>8)&0xFF  ;c"}},
                 {"X one below: INX", xy(0x33, 0x12), {"INX          ;c"}},
                 {"X one above: DEX", xy(0x35, 0x12), {"DEX          ;c"}},
                 {"X from A", [](auto& t) { t.y = desc::constant(0x12), t.a = desc::constant(0x34); }, {"TAX          ;c"}},
                 {"X else", xy(0x99, 0x12), {"LDX  #(0x1234)&0xFF  ;c"}},
                 {"neither", {}, {"LPT  #0x1234 ;c"}},
             },
             load(0x1234));
    // Clearing is the choice for a zero byte: 0x0034 needs only CLY once X holds 0x34.
    replayed(*this,
             {
                 {"the high byte 0", xy(0x34, 0x55), {"CLY          ;c"}},
             },
             load(0x0034));
    replayed(*this, {{"the low byte 0", xy(0x55, 0x12), {"CLX          ;c"}}}, load(0x1200));
    // With equal halves, 0x3434, the byte in place is itself the source for the other one, so TXY
    // is enough.
    replayed(*this, {{"Y from X", xy(0x34, 0x99), {"TXY          ;c"}}}, load(0x3434));
    replayed(*this, {{"X from Y", xy(0x99, 0x12), {"TYX          ;c"}}}, load(0x1212));
    // Without a value there is nothing to compare with the tracker, and the whole word is loaded
    // from the text.
    replayed(*this,
             {
                 {"unresolved", {}, {"LPT  #(val)&0xFFFF ;c"}},
             },
             load(VCPU_NOVALUE, "val"));
    replayed(*this, {{"the high half", {}, {"LPT  #((val)>>16)&0xFFFF ;c"}}}, load(VCPU_NOVALUE, ">val"));
    replayed(*this, {{"the low half", {}, {"LPT  #(val)&0xFFFF ;c"}}}, load(VCPU_NOVALUE, "<val"));
    // The byte-wise loads of a '>' operand take the bytes of the high half.
    replayed(*this, {{"high half, Y", xy(0x34, 0x77), {"LDY  #((val)>>24)&0xFF  ;c"}}}, load(0x1234, ">val"));
    // The value passed is already the high half: 0x34 and 0x12 are compared with the tracker as
    // usual, while the text has to shift val by 16 and 24 to reach the same bytes.
    replayed(*this, {{"high half, X", xy(0x99, 0x12), {"LDX  #((val)>>16)&0xFF  ;c"}}}, load(0x1234, ">val"));
}

// A value unresolved in pass 1 keeps the long form when it is known later.
TEST_F(Helpers, TheLongFormOfAnUnresolvedValueStays) {
    // Pass 2 gets the value and a tracker that holds exactly this value, X 0x34 and Y 0x12, so a
    // fresh choice would emit nothing. LPT must still come out, as pass 1 decided. X is unknown in
    // the tracker afterwards, although the value is known by then.
    vcpu2_load_xy_const(*rec, VCPU_NOVALUE, "val", "c");
    again();
    rec->track.x = desc::constant(0x34);
    rec->track.y = desc::constant(0x12);
    vcpu2_load_xy_const(*rec, 0x1234, "val", "c");
    EXPECT_EQ(lines(), lines_t{"LPT  #(val)&0xFFFF ;c"});
    EXPECT_EQ(rec->track.x, desc::unknown());
}

TEST_F(Helpers, ByteConstants) {
    auto a = [](unsigned v) { return [=](vcpu2_regstate& t) { t.a = desc::constant(static_cast<uint8_t>(v)); }; };
    auto loadA = [](uint32_t v, std::string_view text = {}) {
        return [=](vcpu2_linerec& r) {
            vcpu2_load_a_const(r, v, text, "c");
            // An unresolved operand has no byte that could be expected in A.
            if (v != VCPU_NOVALUE) {
                EXPECT_EQ(r.track.a, desc::constant(static_cast<uint8_t>(v)));
            }
        };
    };
    // A can also be doubled or halved: 0x10 comes from 0x08 by SHL and from 0x20 by SHR, besides
    // INC from 0x0F and DEC from 0x11.
    replayed(*this,
             {
                 {"in place", a(0x10), {}},
                 {"from X", [](auto& t) { t.x = desc::constant(0x10); }, {"TXA          ;c"}},
                 {"from Y", [](auto& t) { t.y = desc::constant(0x10); }, {"TYA          ;c"}},
                 {"one below", a(0x0F), {"INC          ;c"}},
                 {"one above", a(0x11), {"DEC          ;c"}},
                 {"half: SHL", a(0x08), {"SHL          ;c"}},
                 {"double: SHR", a(0x20), {"SHR          ;c"}},
                 {"else", a(0x77), {"LDA  #0x10   ;c"}},
             },
             loadA(0x10));
    replayed(*this, {{"zero", a(0x77), {"CLA          ;c"}}}, loadA(0));
    replayed(*this, {{"unresolved", a(0x77), {"LDA  #val  ;c"}}}, loadA(VCPU_NOVALUE, "val"));
    // Doubling 0x40 gives 0x80, so bit 0 of the wanted value has to be compared too; a test on
    // 0x81 >> 1 alone would accept 0x40.
    replayed(*this, {{"0x81 is not 0x40 doubled", a(0x40), {"LDA  #0x81   ;c"}}}, loadA(0x81));

    auto y = [](unsigned v) { return [=](vcpu2_regstate& t) { t.y = desc::constant(static_cast<uint8_t>(v)); }; };
    auto loadY = [](uint32_t v) { return [=](vcpu2_linerec& r) { vcpu2_load_y_const(r, v, {}, "c"); }; };
    // Y and X have no shifts, so one step up or down and the transfers are all there is before the
    // immediate load.
    replayed(*this,
             {
                 {"in place", y(5), {}},
                 {"from A", [](auto& t) { t.a = desc::constant(5); }, {"TAY          ;c"}},
                 {"from X", [](auto& t) { t.x = desc::constant(5); }, {"TXY          ;c"}},
                 {"one below", y(4), {"INY          ;c"}},
                 {"one above", y(6), {"DEY          ;c"}},
                 {"else", {}, {"LDY  #0x05   ;c"}},
             },
             loadY(5));
    replayed(*this, {{"zero", y(9), {"CLY          ;c"}}}, loadY(0));
    auto x = [](unsigned v) { return [=](vcpu2_regstate& t) { t.x = desc::constant(static_cast<uint8_t>(v)); }; };
    auto loadX = [](uint32_t v) { return [=](vcpu2_linerec& r) { vcpu2_load_x_const(r, v, {}); }; };
    replayed(*this,
             {
                 {"from A", [](auto& t) { t.a = desc::constant(6); }, {"TAX          ;load register name"}},
                 {"from Y", [](auto& t) { t.y = desc::constant(6); }, {"TYX          ;load register name"}},
                 {"one below", x(5), {"INX          ;load register name"}},
                 {"one above", x(7), {"DEX          ;load register name"}},
                 {"else", {}, {"LDX  #0x06   ;load register name"}},
             },
             loadX(6));
    replayed(*this, {{"zero", x(9), {"CLX          ;load register name"}}}, loadX(0));
}

TEST_F(Helpers, ClearsAndTheFlagsRegister) {
    // Each register is judged by its own content: a zero in A does not save the CLX or CLY. When
    // both calls are done the CPU status is no longer taken to reflect the flags register, hence
    // flagsok 0.
    replayed(*this,
             {{"X 0 already", [](auto& t) { t.x = desc::constant(0); }, {"CLY"}},
              {"Y 0 already", [](auto& t) { t.y = desc::constant(0); }, {"CLX"}},
              {"A 0, X and Y not", [](auto& t) { t.a = desc::constant(0); }, {"CLX", "CLY"}}},
             [](vcpu2_linerec& r) {
                 vcpu2_clear_x(r);
                 vcpu2_clear_y(r);
                 EXPECT_EQ(r.track.x, desc::constant(0));
                 EXPECT_EQ(r.track.y, desc::constant(0));
                 EXPECT_EQ(r.track.flagsok, 0);
             });
    replayed(*this, {{"A not 0", {}, {"CLA"}}}, [](vcpu2_linerec& r) { vcpu2_clear_a(r); });

    auto flags = [](bool ok) {
        return [=](vcpu2_regstate& t) {
            // A holding $9F is one fact and the CPU status coming from that value is another, kept
            // in flagsok. A caller that branches at once needs both.
            t.a = desc::copy(0x9F);
            t.flagsok = ok;
        };
    };
    const lines_t load = {"LDA  $9F     ;load flags register"};
    // With true the status is required, so A holding the flags is not enough and the load is
    // repeated to set it.
    replayed(*this, {{"in A, status from it", flags(true), {}}, {"in A, status not from it", flags(false), load}, {"not in A", {}, load}},
             [](vcpu2_linerec& r) { vcpu2_load_flags(r, true); });
    // Here the value in A suffices. The helper returns true while emitting nothing, in the replay
    // as well.
    replayed(*this, {{"in A, the carry not needed", flags(false), {}}},
             [](vcpu2_linerec& r) { EXPECT_TRUE(vcpu2_load_flags(r, false)); });
}

TEST_F(Helpers, NameAndOffset) {
    // For r3 and offset 0x1234, LPT #0x0612 puts the offset's high byte 0x12 into X and the
    // register name 2 * 3 = 6 into Y, while A gets 0x34. If A has 0x34 already, the LDA is left
    // out.
    replayed(*this,
             {{"A holds the offset's low byte: A first", [](auto& t) { t.a = desc::constant(0x34); },
               {"LPT  #0x0612 ;load name of register and offset.hi"}},
              {"else X/Y first", {}, {"LPT  #0x0612 ;load name of register and offset.hi", "LDA  #0x34   ;load offset.lo"}}},
             [](vcpu2_linerec& r) { vcpu2_load_name_offset(r, 0x1234, "ofs", 3); });
    // The choice bit is set by hand to stand for an operand unknown in pass 1. It stays in the
    // record, so both passes write the symbolic form although the value 0x1234 is passed, and load
    // A first.
    replayed(*this,
             {{"unresolved in pass 1",
               [](auto&) { vcpu2_current().choice |= VCPU2_CHOICE_UNRESOLVED; },
               {"LDA  #(ofs)&0xFF  ;load offset.lo", "LPT  #$0600+((ofs)>>8)  ;load name of register r3 and offset.hi"}}},
             [](vcpu2_linerec& r) { vcpu2_load_name_offset(r, 0x1234, "ofs", 3); });
}

TEST_F(Helpers, WhichHolds) {
    // which is 0 to ask all three registers, 2 for X alone and 3 for Y alone; the result is 1 for
    // A, 2 for X, 3 for Y and 0 for none.
    struct Row {
        const char* what;
        int which;
        desc d;
        int expected;
    };
    const Row rows[] = {
        {"A, by its constant", 0, desc::constant(6), 1}, {"X, by its copy", 0, desc::copy(0x82), 2},
        {"Y asked alone", 3, desc::constant(6), 3},      {"X asked alone, not there", 2, desc::constant(6), 0},
        {"nowhere", 0, desc::copy(0x90), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        // A and Y hold the same constant, so asking all three also shows that A comes first. X has
        // both a copy and a constant, and a request for the copy alone must still match it.
        rec->track.a = desc::constant(6);
        rec->track.x = desc::both(0x82, 9);
        rec->track.y = desc::constant(6);
        EXPECT_EQ(vcpu2_which_holds(*rec, r.which, r.d), r.expected);
        // The tracker is not filled again here, so the second answer has to come from the stored
        // choice.
        again();
        EXPECT_EQ(vcpu2_which_holds(*rec, r.which, r.d), r.expected) << "replayed";
    }
}

TEST_F(Helpers, Stores) {
    // The last three arguments describe A, X and Y. What is stored becomes a copy of the
    // register's bytes too: X, unknown before, is then known as $84, and Y keeps its constant 5
    // next to the copy of $85.
    vcpu2_store_xy(*rec, 2, desc::keep(), desc::unknown(), desc::constant(5));
    EXPECT_EQ(lines(), lines_t{"SPT  $84     ;store in register r2"});
    EXPECT_EQ(rec->end.x, desc::copy(0x84));
    EXPECT_EQ(rec->end.y, desc::both(0x85, 5));
    EXPECT_EQ(rec->end.flagsok, 0);

    // Any register that holds 0 can write both bytes. Only when X and Y are both 0 does one SPT do
    // it, and only when none is 0 must A be cleared first.
    replayed(*this,
             {
                 {"X 0, Y not", [](auto& t) { t.x = desc::constant(0); }, {"STX  $82", "STX  $83"}},
                 {"Y 0, X not", [](auto& t) { t.y = desc::constant(0); }, {"STY  $82", "STY  $83"}},
                 {"A 0", [](auto& t) { t.a = desc::constant(0); }, {"STA  $82", "STA  $83"}},
                 {"none 0", {}, {"CLA", "STA  $82", "STA  $83"}},
                 {"X and Y 0", [](auto& t) { t.x = t.y = desc::constant(0); }, {"SPT  $82     ;load register r1 with 0x0000"}},
             },
             [](vcpu2_linerec& r) { vcpu2_clear_reg(r, 1); });
    replayed(*this,
             {{"X holds the source", [](auto& t) { t.x2 = desc::copy(0x84); }, {"STX  $83     ;copy"}},
              {"Y holds it", [](auto& t) { t.y = desc::copy(0x84); }, {"STY  $83     ;copy"}},
              {"neither", {}, {"MOV  $83,$84 ;copy"}}},
             [](vcpu2_linerec& r) { vcpu2_copy_byte(r, 0x83, 0x84, "copy"); });
}

TEST_F(Helpers, ClearingARegisterAtMinusOs) {
    // With this option X and Y are cleared so that one SPT writes the register, even though
    // nothing was 0 before. The tracker then knows both as zero and as copies of r1's bytes.
    start({.optlevel = VCPU2_OS});
    vcpu2_clear_reg(*rec, 1);
    EXPECT_EQ(lines(), (lines_t{"CLX", "CLY", "SPT  $82     ;load register r1 with 0x0000"}));
    EXPECT_EQ(rec->end.x, desc::both(0x82, 0));
    EXPECT_EQ(rec->end.y, desc::both(0x83, 0));
}

TEST_F(Helpers, ClearingKeepsWhatTheTrackerKnew) {
    vcpu2_linerec* first = rec;
    vcpu2_track_end(*first, desc::constant(7), desc::constant(0), desc::copy(0x82), 1);
    vcpu2_linerec* second = next_statement();
    second->prev = first;
    // vcpu2_begin ran inside next_statement, when prev was not set yet, so the tracker has to be
    // handed over here. The statement starts with A 7, X 0 and Y a copy of r1.l.
    second->track = first->end;
    vcpu2_clear_reg(*second, 1);
    EXPECT_EQ(lines(), (lines_t{"STX  $82", "STX  $83"}));
    EXPECT_EQ(second->end.a, desc::constant(7));
    EXPECT_EQ(second->end.x, desc::constant(0));
    EXPECT_EQ(second->end.x2, desc::copy(0x82)) << "X's 0 is also in r1.l";
    EXPECT_EQ(second->end.y, desc::unknown()) << "Y held the old r1.l";
    // Two STX change neither A nor the CPU status, so the 7 and flagsok stay valid.
    EXPECT_EQ(second->end.flagsok, 1);
}

TEST_F(Helpers, CarryAndZeroFlag) {
    // ROR brings the carry in at bit 7, the place of the carry flag, and moves the older bits down
    // by one; SHL takes it out again and moves them back up.
    vcpu2_store_carry(*rec);
    vcpu2_remove_carry(*rec);
    vcpu2_set_zeroflag(*rec);
    EXPECT_EQ(lines(), (lines_t{"ROR  $9F     ;shift carry into flags register", "SHL  $9F     ;remove carry from flags register",
                                "JSR  $81BD   ;vcpu_set_zeroflag"}));
    SetUp();
    // The label is reserved first and handed to the helper, which puts it in front of its first
    // instruction.
    const unsigned label = vcpu2_newlabel();
    vcpu2_set_zeroflag(*rec, label);
    EXPECT_EQ(lines(), lines_t{"_N@0001 JSR  $81BD   ;vcpu_set_zeroflag"});

    start({.optlevel = VCPU2_OFAST});
    vcpu2_set_zeroflag(*rec);
    // On a result that is not zero the code jumps to _N@0001 and clears the flag with $BF;
    // otherwise it sets $40 and goes straight to the common store at _N@0002. Each path loads $9F
    // for itself.
    const lines_t inline_ = {"JNZ  _N@0001 ;jump if Z-flag is not set",
                             "LDA  $9F     ;load flags register",
                             "ORA  #$40    ;set zero-flag",
                             "JMP  _N@0002",
                             "_N@0001 LDA  $9F     ;load flags register",
                             "AND  #$BF    ;clear zero-flag",
                             "_N@0002 STA  $9F     ;save flags register"};
    EXPECT_EQ(lines(), inline_);
    // The replay has to use numbers 1 and 2 again. Taking new ones would change the label texts
    // between passes.
    again();
    vcpu2_set_zeroflag(*rec);
    EXPECT_EQ(lines(), inline_) << "the labels replayed";
}

TEST_F(Helpers, TestInA) {
    // When the high byte is known to be 0, loading the low byte $86 is the whole test. When just
    // its place is known, in A or X, the high byte goes first and the low one is ORed in, which
    // saves a load from memory.
    replayed(*this,
             {
                 {"A holds r3.h, which is 0", [](auto& t) { t.a = desc::both(0x87, 0); }, {"LDA  $86     ;load register r3"}},
                 {"X holds r3.h", [](auto& t) { t.x = desc::copy(0x87); }, {"TXA          ;load register r3", "ORA  $86     ;OR with r3.l"}},
                 {"A holds r3.h", [](auto& t) { t.a = desc::copy(0x87); }, {"ORA  $86     ;OR with r3.l"}},
                 {"nothing known", {}, {"LDA  $86     ;load register r3", "ORA  $87     ;OR with r3.h"}},
             },
             [](vcpu2_linerec& r) { vcpu2_test_in_a(r, 3); });
}

TEST_F(Helpers, FastPointersAndStack) {
    // Runs the handler of a target directive as the assembler would, with the operand given as a
    // pair of begin and end pointers. An unknown word gives -1.
    auto targetop = [&](std::string_view word, const char* list) {
        for (const asm_targetop& op : vcpu2_target_hooks.targetops)
            if (op.word == word) return op.run(stmt, list, list + std::strlen(list));
        return -1;
    };
    targetop("fastptr-p1", "on");
    // r9 and r12 are in the list to show that registers outside a fast pointer emit nothing: six
    // calls, four lines. Either half of a pair brings on the update.
    for (unsigned r : {9u, 10u, 11u, 12u, 14u, 15u}) vcpu2_fastptr_update(*rec, r);
    EXPECT_EQ(lines(), (lines_t{"JSR  $824A   ;vcpu_upd_fp1", "JSR  $824A   ;vcpu_upd_fp1", "JSR  $8282   ;vcpu_upd_stackp",
                                "JSR  $8282   ;vcpu_upd_stackp"}))
        << "p1 is r10, r11; the fast stack (on at -O2) r14, r15";
    EXPECT_EQ(rec->end, vcpu2_regstate{}) << "the runtime leaves nothing known";

    SetUp();
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 8, 200, 254, "ldw"), "") << "p0 is off";
    targetop("fastptr-p0", "push, on");
    // The arguments after the register are the offset and the largest offset allowed: 200 is
    // within 254, 255 is not. An empty result tells the caller to use its general code.
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 8, 200, 254, "ldw"), "JSR  vcpu_ldw_fp0");
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 8, 255, 254, "ldw"), "") << "beyond the limit";
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 9, 0, 0, "ldb"), "") << "r9 is no pointer";
    targetop("fastptr-p0", "pop");
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 8, 0, 0, "stb"), "") << "pop restored p0 off";
    again();
    // Each call, also one with an empty result, takes up its own place in the choices, so the
    // replay has to repeat the first call before the second one can return its routine. p0 is off
    // by now, which proves that the answer is not worked out anew.
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 8, 200, 254, "ldw"), "");
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 8, 200, 254, "ldw"), "JSR  vcpu_ldw_fp0") << "chosen in pass 1, kept";
    EXPECT_EQ(vcpu2_fastptr_routine(*rec, 8, 255, 254, "ldw"), "");
}

TEST_F(Helpers, TrackerBookkeeping) {
    vcpu2_linerec* first = rec;
    vcpu2_track_end(*first, desc::copy(0x82), desc::copy(0x84), desc::constant(3), 1);
    first->end.x2 = desc::copy(0x86);
    vcpu2_linerec* second = next_statement();
    second->prev = first;

    // Kept values take the previous statement's; a kept one that copies the
    // byte a new value copies is stale.
    vcpu2_track_end(*second, desc::keep(), desc::copy(0x82), desc::keep(), VCPU2_FLAGSOK_KEEP);
    EXPECT_EQ(second->end.a, desc::unknown());
    EXPECT_EQ(second->end.x, desc::copy(0x82));
    EXPECT_EQ(second->end.x2, desc::unknown()) << "a new X has no alternates";
    EXPECT_EQ(second->end.y, desc::constant(3));
    EXPECT_EQ(second->end.flagsok, 1);
    EXPECT_EQ(second->track, second->end) << "the working tracker follows";

    vcpu2_track_add_x(*second, desc::copy(0x82));
    EXPECT_EQ(second->end.x2, desc::unknown()) << "X holds it already";
    // Further values of X fill x2 first and then x3; a value already known, as above, takes no
    // place.
    vcpu2_track_add_x(*second, desc::copy(0x90));
    vcpu2_track_add_x(*second, desc::copy(0x92));
    EXPECT_EQ(second->end.x2, desc::copy(0x90));
    EXPECT_EQ(second->end.x3, desc::copy(0x92));

    // Taking over everything includes the alternates, so first's x2 is back in second.
    vcpu2_track_keep(*second);
    EXPECT_EQ(second->end, first->end);
    // Forgetting r1 on the second statement also takes its copies out of the first one's end
    // state, which kept values are drawn from: A there goes from a copy of $82 to unknown.
    vcpu2_track_forget_reg(*second, 1);
    EXPECT_EQ(first->end.a, desc::unknown()) << "r1.l was written";
    EXPECT_EQ(first->end.y, desc::constant(3)) << "a constant stays";
    // $83 is the high byte of r1, so forgetting a register has to cover both of its bytes.
    second->end.a = desc::both(0x83, 0);
    vcpu2_track_forget_reg(*second, 1);
    EXPECT_EQ(second->end.a, desc::constant(0)) << "only the copy part goes";
    vcpu2_track_clear(*second);
    EXPECT_EQ(second->end, vcpu2_regstate{});
}

// A later translation whose helper calls come in another order than pass 1's
// stops instead of taking another helper's choice.
TEST_F(Helpers, ChoicesReplayedOutOfStepStop) {
    // Pass 1 stores the choice of TXA for vcpu2_load_a. Read by vcpu2_load_xy, the same entry
    // would stand for something else and give wrong code without notice, so the mismatch ends the
    // run.
    rec->track.x = desc::copy(0x82);
    vcpu2_load_a(*rec, 0x82, 1);
    again();
    testing::internal::CaptureStderr();
    // The message is compared below, so quiet mode has to be off before the failing call.
    con_setquiet(false);
    EXPECT_THROW(vcpu2_load_xy(*rec, 1), err_exitrequest);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "INTERNAL: the choices of a vcpu2 statement are replayed out of step"),
              std::string::npos);
}

// The peephole removes the previous statement's last instruction in pass 1
// when it is the one asked for and nothing else stands between; later
// translations of both statements leave it out.
TEST_F(Helpers, ThePeepholeOnThePreviousInstruction) {
    // Sets up a removable store as the last instruction of one statement and a second statement
    // linked behind it. The label flag goes on the second one, as stmt points there after
    // next_statement.
    auto pair = [&](bool labelled) {
        vcpu2_linerec* first = rec;
        vcpu2_emit_droppable("STA  $9F     ;store flags register");
        vcpu2_linerec* second = next_statement();
        second->prev = first;
        if (labelled) seg_entry_setflags(stmt->segentry, SEGE_LABELLED);
        return std::pair{first, second};
    };
    auto [first, second] = pair(false);
    lineobject* firstline = first->line;
    // The opcode alone is not enough: the operand must match as well. This refused request comes
    // first and leaves the store in place for the next line.
    EXPECT_FALSE(vcpu2_drop_prev(*second, VCPU2_NATIVE_STA_ZP, 0x9E)) << "other bytes";
    EXPECT_TRUE(vcpu2_drop_prev(*second, VCPU2_NATIVE_STA_ZP, 0x9F));
    EXPECT_EQ(firstline->next, second->line) << "the line is gone";
    // Both records note the removal, each for its own part: the first must not emit the store
    // again, and the second must go on without its own load.
    EXPECT_TRUE(first->choice & VCPU2_CHOICE_WASDROPPED);
    EXPECT_TRUE(second->choice & VCPU2_CHOICE_DROPPED);
    rec = first;
    stmt = firstline;
    again();
    vcpu2_emit_droppable("STA  $9F     ;store flags register");
    EXPECT_EQ(firstline->next, second->line) << "left out in the later translation";
    rec = second;
    again();
    // Nothing stands before the second statement that could be removed now, yet the answer has to
    // be true again, because the caller builds its code on it.
    EXPECT_TRUE(vcpu2_drop_prev(*second, VCPU2_NATIVE_STA_ZP, 0x9F)) << "dropped in pass 1";

    SetUp();
    auto [f2, s2] = pair(true);
    // Code that jumps to the second statement does not pass through the first, so it cannot rely
    // on A and needs the store in memory.
    EXPECT_FALSE(vcpu2_drop_prev(*s2, VCPU2_NATIVE_STA_ZP, 0x9F)) << "a jump target starts afresh";
    start({.nooptcode = true});
    auto [f3, s3] = pair(false);
    EXPECT_FALSE(vcpu2_drop_prev(*s3, VCPU2_NATIVE_STA_ZP, 0x9F)) << "without --opt-code";
    (void)f2, (void)f3;
}

// A later translation may leave a line of the statement as pass 1 wrote it.
TEST_F(Helpers, KeepingALine) {
    vcpu2_emit("LDA  $82");
    vcpu2_emit("STA  $84");
    again();
    // Steps over the first line, so the next emit rewrites the second one. Without it STA $86
    // would replace LDA $82.
    vcpu2_keep_line();
    vcpu2_emit("STA  $86");
    EXPECT_EQ(lines(), (lines_t{"LDA  $82", "STA  $86"}));
    // The kept line counts too: two instructions of two bytes each.
    EXPECT_EQ(rec->passbytes, 4u);
}

// A store found dead is marked by its own line and number: the statement's
// other stores stay.
TEST_F(Helpers, DeadStoresAreMarkedOneByOne) {
    vcpu2_linerec* first = rec;
    lineobject* firstline = stmt;
    vcpu2_emit_regstore(1, "SPT  $82");
    vcpu2_emit_regstore(2, "SPT  $84");
    vcpu2_linerec* second = next_statement();
    vcpu2_emit_regstore(1, "SPT  $82");
    // Bit 0 belongs to the number of the first store in the statement. The new store to r1 comes
    // with no read in between, which makes that older one dead; r2 was not written again.
    EXPECT_EQ(first->deadstores, 0b01);
    EXPECT_TRUE(first->choice & VCPU2_CHOICE_DEADSTORE);
    EXPECT_TRUE(firstline->next->flags & LINE_DEAD);
    EXPECT_FALSE(firstline->next->next->flags & LINE_DEAD) << "r2's store is live";
    EXPECT_EQ(second->deadstores, 0);

    // A read, a jump (forgotten stores) or a label keep a store.
    vcpu2_reg_read(1);
    next_statement();
    vcpu2_emit_regstore(1, "SPT  $82");
    EXPECT_EQ(second->deadstores, 0);
    vcpu2_forget_stores();
    vcpu2_linerec* fourth = next_statement();
    // The label lands on the line of the store that follows. Marking this store dead would take
    // the label's line away from the jumps to it.
    vcpu2_setlabel(vcpu2_newlabel());
    vcpu2_emit_regstore(3, "SPT  $86");
    next_statement();
    vcpu2_emit_regstore(3, "SPT  $86");
    EXPECT_EQ(fourth->deadstores, 0) << "a jump target stays";

    // A two-line store goes with both its lines.
    vcpu2_linerec* sixth = next_statement();
    lineobject* sixthline = stmt;
    // Nothing is known to be 0, so this gives CLA, STA $88 and STA $89. The two STA are numbered
    // one by one, which makes the expected mask 0b11; the CLA is no store and remains.
    vcpu2_clear_reg(*sixth, 4);
    next_statement();
    vcpu2_emit_regstore(4, "SPT  $88");
    EXPECT_EQ(sixth->deadstores, 0b11);
    // Goes through the generated lines up to the next statement and expects the dead mark on
    // exactly those whose text contains "ST".
    for (lineobject* l = sixthline->next; l != stmt; l = l->next)
        EXPECT_EQ((l->flags & LINE_DEAD) != 0, std::string(l->text).find("ST") != std::string::npos) << l->text;
}

}  // namespace
