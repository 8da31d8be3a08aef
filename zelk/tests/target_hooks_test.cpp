// What a target that generates source lines of its own (the vcpu2
// translator) relies on in the core: the line store's two anchors, its
// generated lines reaching it untouched, and the hooks every target hears.
#include "asm_pass.hpp"
#include "asm_target.hpp"
#include "preproc_lines.hpp"
#include "torva_asm.hpp"
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> texts_from(lineobject* l) {
    std::vector<std::string> out;
    for (; l; l = l->next) out.emplace_back(l->text);
    return out;
}

// Inserting lines moves only the insertion point, and naming a line for
// messages moves only the current line.
TEST(LineStore, InsertionPointAndTheLineMessagesNameAreApart) {
    e2e::TempDir dir;
    e2e::writeFile(dir / "s.asm", "a\nb\n");
    preproc_reset();
    preproc_openfile((dir / "s.asm").c_str(), nullptr, false);
    lineobject* marker = preproc_getnextline();
    lineobject* a = preproc_getnextline();
    ASSERT_STREQ(a->text, "a");

    ASSERT_EQ(preproc_insertline("g1"), 0);
    ASSERT_EQ(preproc_insertline("g2"), 0);
    EXPECT_EQ(preproc_getcurrentline(), a) << "messages still name the line that emitted";
    EXPECT_EQ(preproc_curlinenumber(), 1u);

    preproc_setcurrentline(marker);
    ASSERT_EQ(preproc_insertline("g3"), 0);
    EXPECT_STREQ(preproc_getinsertpoint()->text, "g3");
    EXPECT_EQ(preproc_getinsertpoint()->srcref, a->srcref) << "a line comes from where it is inserted";
    EXPECT_EQ(preproc_getcurrentline(), marker);

    preproc_setinsertpoint(a);
    ASSERT_EQ(preproc_insertline("g0"), 0);
    EXPECT_EQ(preproc_getcurrentline(), marker);

    EXPECT_EQ(texts_from(a), (std::vector<std::string>{"a", "g0", "g1", "g2", "g3"}));
    std::vector<std::string> handed;
    while (lineobject* l = preproc_getnextline()) handed.emplace_back(l->text);
    EXPECT_EQ(handed, (std::vector<std::string>{"g0", "g1", "g2", "g3", "b"}));
    preproc_reset();
}

// What the target rows below were told during a run.
struct Heard {
    std::vector<std::string> generated;  // the text each generated line was handed over with
    std::vector<uint32_t> generatedflags;
    std::vector<uint32_t> passstarts[TARGET_COUNT];
    std::vector<asm_target_options> inits;
};
Heard heard;

// A target whose statement "gen" emits lines behind itself, as the vcpu2
// translator does: one named like a macro of the source, one that reads
// like a core directive, one with a label in the first column.
constexpr const char* kGenerated[] = {"        JSR  $1234", "        org  $2000", "_N@0001 NOP"};

int generating_assemble(lineobject* line, char* text) {
    if (line->flags & LINE_GENERATED) {
        heard.generated.emplace_back(text);
        heard.generatedflags.push_back(line->flags);
        line->flags |= LINE_DONE;
        return 0;
    }
    if (!std::string_view(text).starts_with("gen")) return -1;
    for (const char* g : kGenerated) {
        lineobject* l = preproc_insertlineobject(std::strlen(g));
        preproc_setlinetext(l, g);
        l->flags |= LINE_GENERATED;
    }
    line->flags |= LINE_DONE;
    return 0;
}

template <int Target>
void heard_passstart(uint32_t pass) {
    heard.passstarts[Target].push_back(pass);
}

void heard_init(const asm_target_options& options) { heard.inits.push_back(options); }

template <int Target>
constexpr asm_target_hooks hearing_row = {
    .name = "hearing",
    .init = heard_init,
    .passstart = heard_passstart<Target>,
    .assemble = generating_assemble,
};

TEST(TargetHooks, GeneratedLinesGoStraightToTheTarget) {
    heard = {};
    zt::TargetRow row(TARGET_VCPU2, &hearing_row<TARGET_VCPU2>);
    e2e::TempDir dir;
    e2e::writeFile(dir / "t.asm",
                   "JSR     macro\n"
                   "        boom\n"  // the target knows no "boom": expanding the macro fails the run
                   "        endmacro\n"
                   "        .target vcpu2\n"
                   "        gen\n");
    ASSERT_EQ(zt::runInProcess({(dir / "t.asm").string(), "-o", (dir / "t.bin").string()}), 0);
    EXPECT_EQ(heard.generated, std::vector<std::string>(std::begin(kGenerated), std::end(kGenerated)));
    for (uint32_t flags : heard.generatedflags)
        EXPECT_EQ(flags & (LINE_HASLABEL | LINE_MACROCALL), 0u) << "no label split, no macro invocation";
}

// The pass start reaches every target, also in pass 1 of a source that
// selects its target with a .target line, and in every later pass.
TEST(TargetHooks, EveryTargetHearsEveryPassStart) {
    heard = {};
    zt::TargetRow vcpu(TARGET_VCPU, &hearing_row<TARGET_VCPU>);
    zt::TargetRow vcpu2(TARGET_VCPU2, &hearing_row<TARGET_VCPU2>);
    e2e::TempDir dir;
    // The forward reference is known in pass 4: its length is fixed in pass 3.
    e2e::writeFile(dir / "t.asm", "        org $1000\n        lda fwd\n        .target vcpu2\nfwd\n");
    ASSERT_EQ(zt::runInProcess({(dir / "t.asm").string(), "-o", (dir / "t.bin").string()}), 0);
    const std::vector<uint32_t> passes = {1, 2, 3, 4};
    EXPECT_EQ(heard.passstarts[TARGET_VCPU], passes);
    EXPECT_EQ(heard.passstarts[TARGET_VCPU2], passes);
}

// A target whose facts differ from every built-in one: native code in a
// 64 KiB space with a message of its own, listed two bytes per row with the
// text in column 20. The core reads these facts from the selected target's
// row, whatever its number.
int native_assemble(lineobject* line, char* text) {
    return torva_asm_line(line, text, line->text + line->stmtlen, asm_getpass(), false);
}

constexpr asm_target_hooks narrow_row = {
    .name = "narrow",
    .addressspace = 0x10000,
    .addresserror = "Beyond the narrow space",
    .listcolumn = 20,
    .listbytes = 2,
    .assemble = native_assemble,
};

TEST(TargetHooks, TheCoreReadsTheSelectedTargetsFacts) {
    zt::TargetRow row(TARGET_VCPU2, &narrow_row);
    const std::string head = "        .target vcpu2\n        org ";
    {
        e2e::TempDir dir;
        e2e::writeFile(dir / "t.asm", head + "0\n        lda $1234\n");
        ASSERT_EQ(zt::runInProcess({(dir / "t.asm").string(), "-o", (dir / "t.bin").string(), "-h",
                                    (dir / "t.hex").string(), "-l", (dir / "t.lst").string()}),
                  0);
        EXPECT_EQ(e2e::readFile(dir / "t.hex"), zt::record(0, 0, {0x32, 0x34, 0x12}) + zt::hexEnd)
            << "a 64 KiB space names no banks";
        const std::string lst = e2e::readFile(dir / "t.lst");
        const std::string indent(20, ' ');
        EXPECT_EQ(lst.substr(0, indent.size() + 2), indent + ";~");
        EXPECT_NE(lst.find("       0 3234       " + std::string("        lda $1234\r\n") +
                           "       2 12         \r\n"),
                  std::string::npos)
            << lst;
    }
    e2e::TempDir dir;
    e2e::writeFile(dir / "t.asm", head + "$FFFE\n        lda $1234\n");
    testing::internal::CaptureStderr();
    int code = zt::runInProcess({(dir / "t.asm").string(), "-s", "-o", (dir / "t.bin").string()}, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), zt::errorAt(3, "Beyond the narrow space"));
    EXPECT_EQ(code, 1);
}

// A target whose row is empty (not built into this program) cannot be selected.
TEST(TargetHooks, ATargetWithoutARowIsUnknown) {
    zt::TargetRow row(TARGET_VCPU2, nullptr);
    e2e::TempDir dir;
    e2e::writeFile(dir / "t.asm", "        org $1000\n        .target vcpu2\n");
    testing::internal::CaptureStderr();
    int code = zt::runInProcess({(dir / "t.asm").string(), "-s", "-o", (dir / "t.bin").string()}, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), zt::errorAt(2, "Unknown target"));
    EXPECT_EQ(code, 1);
}

// The vcpu2 settings of the command line reach the targets through their
// init hook, once per run.
TEST(TargetHooks, TheCommandLineSettingsReachTheInitHook) {
    struct Row {
        std::vector<std::string> args;
        asm_target_options options;
    };
    const Row rows[] = {
        {{}, {.optlevel = 2}},
        {{"-O1", "--no-opt-code", "--fast-stack", "--remove-dead-code", "-lnv"},
         {.optlevel = 1, .faststack = true, .nooptcode = true, .removedeadcode = true, .listnovcpu2 = true}},
        {{"-Ofast", "--no-fast-stack", "--OPT-CODE", "--no-remove-dead-code"},
         {.optlevel = 6, .nofaststack = true, .optcode = true, .noremovedeadcode = true}},
        {{"--no-fast-stack", "--fast-stack", "--remove-dead-code", "--no-remove-dead-code"},
         {.faststack = true, .nofaststack = true, .removedeadcode = true, .noremovedeadcode = true}},
        {{"-Os", "-O0"}, {.optlevel = 0}},
        {{"-O"}, {.optlevel = 2}},
    };
    zt::TargetRow row(TARGET_VCPU2, &hearing_row<TARGET_VCPU2>);
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        heard = {};
        e2e::TempDir dir;
        e2e::writeFile(dir / "t.asm", "        org $1000\n        nop\n");
        std::vector<std::string> args = {(dir / "t.asm").string(), "-o", (dir / "t.bin").string()};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ASSERT_EQ(zt::runInProcess(args), 0);
        ASSERT_EQ(heard.inits.size(), 1u);
        EXPECT_TRUE(heard.inits[0] == r.options);
    }
}

}  // namespace
