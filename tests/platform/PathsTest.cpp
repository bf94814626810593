// File-system facts, the user's data folder and the UTF-8 / UTF-16 conversion.

#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/TestEnvironment.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable and puts the old state back.
class EnvVar {
public:
    // Keeps the name as a pointer, so it must outlive the object; the tests pass literals. m_Old
    // stays empty when the variable was not set, which differs from a variable set to an empty
    // text.
    EnvVar(const char* name, std::optional<std::string> value) : m_Name(name) {
        if (const char* old = std::getenv(name)) {
            // Copied before the change below, since setenv and unsetenv may invalidate what getenv
            // returned.
            m_Old = old;
        }
        // Tests whether a value is present, not whether it has text: "" sets an empty variable,
        // nullopt removes it.
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~EnvVar() { m_Old ? ::setenv(m_Name, m_Old->c_str(), 1) : ::unsetenv(m_Name); }
    // A copy would put the old state back a second time, at the wrong moment.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};

struct DataFolderCase {
    const char* name;
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
    // The expected result; nullopt when neither variable yields a folder.
    std::optional<std::string> folder;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const DataFolderCase& c, std::ostream* out) { *out << c.name; }

class LocalAppDataFolderTest : public ::testing::TestWithParam<DataFolderCase> {};

TEST_P(LocalAppDataFolderTest, FollowsXdgDataHomeThenHome) {
    const DataFolderCase& c = GetParam();
    // Both variables are set or removed for each case, so the environment the tests were started
    // in has no influence.
    EnvVar xdg("XDG_DATA_HOME", c.xdgDataHome);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(localAppDataFolder(), c.folder);
}

const auto kNone = std::nullopt;

// The last argument names each test after its case. GoogleTest wants these names unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAppDataFolderTest,
    ::testing::Values(DataFolderCase{"AbsoluteXdg", "/x/data", "/home/u", "/x/data"},
                      DataFolderCase{"AbsoluteXdgWithoutHome", "/x/data", kNone, "/x/data"},
                      DataFolderCase{"RelativeXdgIsIgnored", "x/data", "/home/u", "/home/u/.local/share"},
                      DataFolderCase{"EmptyXdgIsIgnored", "", "/home/u", "/home/u/.local/share"},
                      DataFolderCase{"OnlyHome", kNone, "/home/u", "/home/u/.local/share"},
                      DataFolderCase{"OnlyARelativeXdg", "x/data", kNone, kNone},
                      DataFolderCase{"Neither", kNone, kNone, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnsureFolderTest, CreatesOneLevelPrivateToTheUserOrFindsIt) {
    test::TempDir dir;
    // With a mask of 022 a folder asked for with 0777 would show 0755. The mask belongs to the
    // whole process, so the result is kept and the mask restored before an ASSERT can leave the
    // test.
    const mode_t oldMask = ::umask(0);  // the mode must come from the call, not the mask
    const bool created = ensureFolder((dir.path() / "new").string());
    ::umask(oldMask);
    ASSERT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 0777 drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(ensureFolder((dir.path() / "new").string())) << "an existing folder is fine";
    test::writeFile(dir.path() / "file", "x");
    EXPECT_FALSE(ensureFolder((dir.path() / "file").string())) << "a file is no folder";
    EXPECT_FALSE(ensureFolder((dir.path() / "a" / "b").string())) << "only one level is made";
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

// One code point in both encodings.
struct CodePointCase {
    // Only labels failure messages; the conversions are compared through the two texts.
    char32_t codePoint;
    std::string utf8;
    std::u16string utf16;
};

// Values sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000, and around the surrogates, 0xD7FF and 0xE000. For 0x1F600, taking off 0x10000 leaves
// 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten 0x200 give 0xDE00.
const CodePointCase kCodePoints[] = {
    {0x41, "A", u"A"},
    {0x7F, "\x7F", u"\x7F"},
    {0x80, "\xC2\x80", u"\u0080"},
    {0xFC, "\xC3\xBC", u"\u00FC"},
    {0x7FF, "\xDF\xBF", u"\u07FF"},
    {0x800, "\xE0\xA0\x80", u"\u0800"},
    {0x65E5, "\xE6\x97\xA5", u"\u65E5"},
    {0xD7FF, "\xED\x9F\xBF", u"\uD7FF"},
    {0xE000, "\xEE\x80\x80", u"\uE000"},
    {0xFFFD, "\xEF\xBF\xBD", u"\uFFFD"},
    {0xFFFF, "\xEF\xBF\xBF", std::u16string(1, char16_t(0xFFFF))},
    {0x10000, "\xF0\x90\x80\x80", u"\U00010000"},
    {0x1D11E, "\xF0\x9D\x84\x9E", u"\U0001D11E"},
    {0x1F600, "\xF0\x9F\x98\x80", u"\U0001F600"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
};

TEST(TextConversionTest, EveryCodePointRoundTrips) {
    std::string allUtf8;
    std::u16string allUtf16;
    for (const CodePointCase& c : kCodePoints) {
        EXPECT_EQ(toUtf16(c.utf8), c.utf16) << std::hex << "U+" << static_cast<unsigned>(c.codePoint);
        EXPECT_EQ(toUtf8(c.utf16), c.utf8) << std::hex << "U+" << static_cast<unsigned>(c.codePoint);
        allUtf8 += c.utf8;
        allUtf16 += c.utf16;
    }
    // The joined texts show that each character uses up exactly its own one to four bytes, or one
    // or two units, and leaves its neighbour whole.
    EXPECT_EQ(toUtf16(allUtf8), allUtf16);
    EXPECT_EQ(toUtf8(allUtf16), allUtf8);
    EXPECT_EQ(toUtf8(toUtf16(allUtf8)), allUtf8);
    EXPECT_EQ(toUtf16(""), u"");
    EXPECT_EQ(toUtf8(u""), "");
    // The length is given because a literal read as a C string would end after the "a".
    EXPECT_EQ(toUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3)) << "a zero is a character";
}

TEST(TextConversionTest, InvalidUtf8BecomesReplacementCharacters) {
    // Each bad sequence stands between "A" and "é": the text around it must
    // survive, and what stands in for it is U+FFFD only.
    const char* const bad[] = {
        "\x80",                  // a continuation byte without a lead
        "\xBF\xBF",              // two of them
        "\xC3",                  // two-byte sequence cut short
        "\xE6\x97",              // three-byte sequence cut short
        "\xF0\x9D\x84",          // four-byte sequence cut short
        "\xC0\xAF",              // overlong "/"
        "\xE0\x80\xAF",          // overlong "/", three bytes
        "\xF0\x80\x80\xAF",      // overlong "/", four bytes
        "\xED\xA0\x80",          // a surrogate, encoded
        "\xED\xBF\xBF",          // the last surrogate, encoded
        "\xF4\x90\x80\x80",      // beyond U+10FFFF
        "\xF8\x88\x80\x80\x80",  // five-byte form
        "\xFE",
        "\xFF",
    };
    for (const char* sequence : bad) {
        const std::u16string text = toUtf16(std::string("A") + sequence + "\xC3\xA9");
        // At least "A", one replacement and "é". How many replacements a sequence gives is left
        // open here, and the size also keeps the substr below in range.
        ASSERT_GE(text.size(), 3u) << sequence;
        EXPECT_EQ(text.front(), u'A');
        EXPECT_EQ(text.back(), u'\u00E9') << "the character after a bad sequence was lost";
        const std::u16string middle = text.substr(1, text.size() - 2);
        EXPECT_EQ(middle, std::u16string(middle.size(), u'\uFFFD')) << "for the bytes " << ::testing::PrintToString(sequence);
    }
    // Here the count is fixed: the two bytes left of a three-byte sequence give one replacement
    // each.
    EXPECT_EQ(toUtf16("A\xE6\x97"), u"A\uFFFD\uFFFD") << "a sequence cut off by the end of the text";
}

TEST(TextConversionTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    // Together the two units are the pair for U+1F600, F0 9F 98 80 in UTF-8. In high, high, low
    // only the first is replaced: the second must still be free to pair with the low one.
    const char16_t high = 0xD83D;
    const char16_t low = 0xDE00;
    const std::string fffd = "\xEF\xBF\xBD";
    struct {
        std::u16string text;
        std::string utf8;
    } const cases[] = {
        {{u'a', high, u'b'}, "a" + fffd + "b"},
        {{u'a', low, u'b'}, "a" + fffd + "b"},
        {{u'a', high}, "a" + fffd},
        {{low, high}, fffd + fffd},
        {{high, high, low}, fffd + "\xF0\x9F\x98\x80"},
        {{high, low, low}, "\xF0\x9F\x98\x80" + fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(c.text), c.utf8) << ::testing::PrintToString(c.utf8);
    }
}

}  // namespace
}  // namespace ovra::platform
