// The expression evaluator and the symbols it reads.
#include "asm_pass.hpp"
#include "asm_target.hpp"
#include "err.hpp"
#include "expr.hpp"
#include "vars.hpp"
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The symbol tables, the target and the PETSCII switch are global and outlive a test. They are
// reset both before and after each one, so that no test depends on what ran earlier.
class Expr : public ::testing::Test {
protected:
    void SetUp() override {
        vars_free();
        asm_target_reset();
        asm_setpetscii(false);
    }
    void TearDown() override {
        vars_free();
        asm_target_reset();
        asm_setpetscii(false);
    }
    // Returns the result code and leaves the value in v. Passing false for symbols forbids names,
    // which turns an unknown name from EXPR_UNKNOWN into EXPR_FAILED.
    static int eval(const std::string& text, uint32_t* v, bool symbols = true) {
        return expr_evaluate(text, v, symbols);
    }
};

struct ValueRow {
    const char* text;
    uint32_t value;
};

TEST_F(Expr, LiteralsAndOperators) {
    // A leading 0 means octal only if the other digits allow it: 017 is 15, but 08 is 8. Pairs of
    // '!' cancel out, so !!5 is 5 and not 1. Shifts bind weaker than '+': 4 + 8 >> 2 is 12 >> 2 =
    // 3. Division rounds toward zero and '>>' keeps the sign, so -7 / 2 is -3 and -8 >> 40 leaves
    // all bits set.
    const ValueRow rows[] = {
        {"$FF", 255}, {"0xFF", 255}, {"0XfF", 255}, {"0FFh", 255}, {"ABh", 0xAB}, {"255", 255},
        {"11111111b", 255}, {"0377", 255}, {"017", 15}, {"08", 8}, {"09", 9}, {"0", 0},
        {"$FFFFFFFF", 0xFFFFFFFF}, {"4294967297", 1},  // decimal wraps to 32 bits
        {"'A'", 65}, {"'\\n'", 10}, {"'\\0'", 0}, {"'\\''", 39}, {"'\\\\'", 92}, {"';'", 59}, {"'A'+1", 66},
        {"-(2+3)*2", static_cast<uint32_t>(-10)}, {"!0", 1}, {"!5", 0}, {"!!5", 5}, {"!!!5", 0}, {"~0", 0xFFFFFFFF},
        {"-5", static_cast<uint32_t>(-5)}, {"+5", 5}, {"~(1)", 0xFFFFFFFE}, {"!(0)", 1}, {"!(3)", 0}, {"+(3)", 3},
        {"1--5", 6}, {"2*-(3)", static_cast<uint32_t>(-6)},
        {"10 - 2 - 3", 5}, {"2 * 3 + 4 * 5", 26}, {"1 || 0 && 0", 1}, {"1 + 2 & 3", 3}, {"1 | 2 + 4", 7},
        {"4 + 8 >> 2", 3}, {"100 / 7", 14}, {"-7 / 2", static_cast<uint32_t>(-3)}, {"-7 % 2", static_cast<uint32_t>(-1)},
        {"1 << 4", 16}, {"-16 >> 2", static_cast<uint32_t>(-4)}, {"3 == 3", 1}, {"3 != 3", 0}, {"-1 < 0", 1},
        {"2 > 1", 1}, {"2 <= 2", 1}, {"1 >= 2", 0}, {"5 ^ 1", 4}, {"(((7)))", 7}, {"  ( 1 + 2 ) * 3  ", 9},
        {"1+2 ; comment", 3}, {"2*3+1", 7},
        // Wrapping division and remainder of the most negative value.
        {"-2147483648 / -1", 0x80000000}, {"-2147483648 % -1", 0},
        // Shift counts outside 0..31 shift every bit out.
        {"1 << 32", 0}, {"1 << -1", 0}, {"-8 >> 40", 0xFFFFFFFF}, {"8 >> 32", 0}, {"1 << 31", 0x80000000},
    };
    for (const auto& r : rows) {
        // No row expects 0xDEAD, so an evaluation that reports success without storing a value is
        // caught.
        uint32_t v = 0xDEAD;
        EXPECT_EQ(eval(r.text, &v), EXPR_OK) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
}

TEST_F(Expr, Failures) {
    // A sign directly before another sign is refused (--5, -~5, !-5), although a sign after a
    // binary operator is fine: 1--5 gives 6.
    const char* const failing[] = {
        "", "   ", "7 / 0", "7 % 0", "'ab'", "'a", "'", "1 +", "(1", "1)", "()", "1 = 1", "1 ! 2", "--5",
        "-~5", "!-5", "1 2", "5(3)", "\"a\"", "#1",
    };
    for (const char* t : failing) {
        uint32_t v;
        EXPECT_EQ(eval(t, &v), EXPR_FAILED) << t;
    }
    uint32_t v;
    EXPECT_EQ(eval("x + 1", &v), EXPR_UNKNOWN);
    // Every name is looked up before anything is computed or matched up.
    EXPECT_EQ(eval("7 / 0 + x", &v), EXPR_UNKNOWN);
    EXPECT_EQ(eval("(7 % 0) * 2 + x", &v), EXPR_UNKNOWN);
    EXPECT_EQ(eval("1) + x", &v), EXPR_UNKNOWN);
    EXPECT_EQ(eval("1 2 x", &v), EXPR_FAILED) << "a syntax error before the name";
    EXPECT_EQ(eval("x + 1", &v, false), EXPR_FAILED) << "names are not allowed in #if";
    // Eight hex digits still make a number, as $FFFFFFFF does. A ninth digit makes the text a
    // name, while a decimal number that is too long wraps.
    EXPECT_EQ(eval("123456789h", &v), EXPR_UNKNOWN) << "more than 8 hex digits is a name";
    EXPECT_EQ(eval("$123456789", &v), EXPR_UNKNOWN);
}

TEST_F(Expr, SymbolsVariableBeforeLabel) {
    // The label is set first and read back, so the later change from 0x101 to 6 can only come from
    // the variable.
    ASSERT_EQ(vars_labeladr_set("x", 0x100), 0);
    uint32_t v;
    ASSERT_EQ(eval("x+1", &v), EXPR_OK);
    EXPECT_EQ(v, 0x101u);
    ASSERT_EQ(vars_var_set("x", 5, true), 0);
    ASSERT_EQ(eval("x+1", &v), EXPR_OK);
    EXPECT_EQ(v, 6u) << "a variable hides a label of the same name";
    EXPECT_EQ(eval("X", &v), EXPR_UNKNOWN) << "names are case sensitive";
    ASSERT_EQ(vars_var_set("a_$@9", 7, true), 0);
    ASSERT_EQ(eval("a_$@9*2", &v), EXPR_OK);
    EXPECT_EQ(v, 14u);
}

// What a prefix cuts out depends on the target. The default one splits a 16-bit value into bytes:
// 0x1234 gives 0x34 and 0x12.
TEST_F(Expr, PrefixesByTarget) {
    uint32_t v;
    ASSERT_EQ(eval("<0x1234", &v), EXPR_OK);
    EXPECT_EQ(v, 0x34u);
    ASSERT_EQ(eval(" >0x1234", &v), EXPR_OK);
    EXPECT_EQ(v, 0x12u);
    // Here the split is at 16 bits: 0x123456 gives 0x3456 for '<' and 0x12 for '>'.
    asm_settarget(TARGET_VCPU);
    ASSERT_EQ(eval("<0x123456", &v), EXPR_OK);
    EXPECT_EQ(v, 0x3456u);
    ASSERT_EQ(eval(">0x123456", &v), EXPR_OK);
    EXPECT_EQ(v, 0x12u);
    EXPECT_EQ(eval("[0x123456", &v), EXPR_FAILED) << "'[' is a vcpu2 prefix only";
    // A target with ROM pages, as vcpu2 is.
    const asm_target_hooks rompages{.name = "vcpu2", .rompageprefixes = true};
    // The hooks are declared before the row that points to them, so they are destroyed after it.
    zt::TargetRow row(TARGET_VCPU2, &rompages);
    asm_settarget(TARGET_VCPU2);
    ASSERT_EQ(eval("<0x123456", &v), EXPR_OK);
    EXPECT_EQ(v, 0x3456u);
    ASSERT_EQ(eval(">0x123456", &v), EXPR_OK);
    EXPECT_EQ(v, 0x12u);
    // '[' and ']' work on 32 KB pages. For 0x12345 the low 15 bits are 0x2345, and with bit 15 set
    // that is 0xA345; the page number is 0x12345 >> 15 = 2.
    ASSERT_EQ(eval("[0x12345", &v), EXPR_OK);
    EXPECT_EQ(v, 0xA345u);
    ASSERT_EQ(eval("]0x12345", &v), EXPR_OK);
    EXPECT_EQ(v, 2u);
}

TEST_F(Expr, PetsciiCharacterLiterals) {
    asm_setpetscii(true);
    uint32_t v;
    // Upper case gains 0x80 (0x41 to 0xC1, which is 193), lower case moves to 0x41 and up, and
    // digits stay as they are.
    ASSERT_EQ(eval("'A'", &v), EXPR_OK);
    EXPECT_EQ(v, 193u);
    ASSERT_EQ(eval("'a'", &v), EXPR_OK);
    EXPECT_EQ(v, 0x41u);
    ASSERT_EQ(eval("'1'", &v), EXPR_OK);
    EXPECT_EQ(v, 0x31u);
}

TEST_F(Expr, DeepNestingAndLongTexts) {
    uint32_t v;
    std::string deep = std::string(1000, '(') + "42" + std::string(1000, ')');
    ASSERT_EQ(eval(deep, &v), EXPR_OK);
    EXPECT_EQ(v, 42u);
    // Each step adds two characters, so the text grows from 1 to 2041 characters, just under the
    // limit checked below. It then holds (2041 + 1) / 2 = 1021 ones, which is also the sum.
    std::string sum = "1";
    while (sum.size() < 2040) sum += "+1";
    ASSERT_EQ(eval(sum, &v), EXPR_OK);
    EXPECT_EQ(v, (sum.size() + 1) / 2);
    // A text of 2048 characters does not return EXPR_FAILED; it ends in the exception that asks
    // the program to exit.
    EXPECT_THROW(eval(std::string(2048, '1'), &v), err_exitrequest) << "String too long";
}

}  // namespace
