// Outside input in messages: every byte that could drive a terminal is
// shown escaped, and text of any script stays readable.

#include <gtest/gtest.h>

#include "tools/joblib/Printable.h"

namespace ovra::job {
namespace {

TEST(Printable, EscapesWhatCannotBePrintedAndKeepsEveryScript) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"page 1.pam", "page 1.pam"},
        {"Seite \xC3\xA4\xC3\xB6 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x96\xA8", "Seite \xC3\xA4\xC3\xB6 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x96\xA8"},
        {"\x1b[2J\x07", "\\x1B[2J\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"line\nbreak\ttab\rreturn", "line\\x0Abreak\\x09tab\\x0Dreturn"},
        {"del\x7f", "del\\x7F"},
        {"c1 \xC2\x9B" "31m", "c1 \\xC2\\x9B31m"},          // CSI as a C1 control
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},                   // U+00A0 is printable
        {"bad \xFF\xFE", "bad \\xFF\\xFE"},                 // never UTF-8
        {"lone \x80", "lone \\x80"},                        // a continuation byte alone
        {"cut \xE6\x97", "cut \\xE6\\x97"},                 // a sequence cut short
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"past \xF4\x90\x80\x80", "past \\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(c.text), c.shown) << c.shown;
        // What is printable stays so: making it printable again changes nothing.
        EXPECT_EQ(printable(c.shown), c.shown);
    }
    // A message of several lines keeps its line feeds, nothing else.
    EXPECT_EQ(printable("one\ntwo\r\n\x1b", true), "one\ntwo\\x0D\n\\x1B");
}

}  // namespace
}  // namespace ovra::job
