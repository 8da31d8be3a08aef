// The symbol table's rules by kind, at sizes far beyond real programs.
#include "vars.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the symbol table through its plain functions, without running the assembler. The table is
// global, so the fixture empties it before and after each test and no name leaks into the next
// one. Labels, variables and defines can share a name, and the return codes tell a refused change
// or a missing name from success.
class Symbols : public ::testing::Test {
protected:
    void SetUp() override { vars_free(); }
    void TearDown() override { vars_free(); }
};

TEST_F(Symbols, KindsKeepTheirOwnRules) {
    EXPECT_EQ(vars_labeladr_set("x", 0x100), 0);
    EXPECT_EQ(vars_labeladr_set("x", 0x100), 0) << "the same address again";
    EXPECT_EQ(vars_labeladr_set("x", 0x102), -1);
    uint32_t v = 0;
    EXPECT_EQ(vars_labeladr_get("x", &v), 0);
    EXPECT_EQ(v, 0x100u);

    EXPECT_EQ(vars_var_set("x", 5, false), 0) << "a variable beside the label";
    EXPECT_EQ(vars_var_set("x", 5, false), 0);
    // Without the flag a variable accepts only the value it already has; with it, the next call
    // replaces 5 by 7. The general lookup then returns 7 and not the label's 0x100.
    EXPECT_EQ(vars_var_set("x", 6, false), -1);
    EXPECT_EQ(vars_var_set("x", 7, true), 0);
    EXPECT_EQ(vars_var_get("x", &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(vars_value_get("x", &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(vars_value_get("X", &v), -7);

    uint32_t srcref = 42;
    EXPECT_EQ(vars_define_set("x", "1", &srcref), 0);
    EXPECT_STREQ(vars_define_get("x"), "1");
    uint32_t other = 7;
    EXPECT_EQ(vars_define_set("x", "2", &other), -3);
    EXPECT_EQ(other, 42u) << "the earlier definition's srcref comes back";
    vars_define_delete("x");
    EXPECT_FALSE(vars_define_isset("x"));
    EXPECT_EQ(vars_define_set("y", "", nullptr), 0);
    EXPECT_STREQ(vars_define_get("y"), "") << "an empty value is no value";
    EXPECT_EQ(vars_labeladr_get("x", &v), 0) << "deleting the define leaves the label";
}

TEST_F(Symbols, OverlongNamesAreNeverFound) {
    std::string name(1024, 'n');
    uint32_t v;
    EXPECT_EQ(vars_value_get(name, &v), -7);
    EXPECT_FALSE(vars_define_isset(name));
}

TEST_F(Symbols, ManyNames) {
    constexpr uint32_t n = 300000;
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(vars_labeladr_set("label_" + std::to_string(i), i), 0);
    // Reading starts only after all names are stored, so entries made early must survive the
    // table's growth.
    for (uint32_t i = 0; i < n; i += 7) {
        uint32_t v = 0;
        ASSERT_EQ(vars_labeladr_get("label_" + std::to_string(i), &v), 0);
        ASSERT_EQ(v, i);
    }
    uint32_t v;
    EXPECT_EQ(vars_labeladr_get("label_" + std::to_string(n), &v), -1);
}

}  // namespace
