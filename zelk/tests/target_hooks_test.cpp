// What a target that generates source lines of its own (the vcpu2
// translator) relies on in the core: the line store's two anchors, its
// generated lines reaching it untouched, and the hooks every target hears.
#include "preproc_lines.hpp"
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
