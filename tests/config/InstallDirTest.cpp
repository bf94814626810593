// The install directory comes from the registry value InstallDir of
// HKEY_LOCAL_MACHINE\SOFTWARE\Calder. On Linux the registry is a folder tree
// below $OVRACONV_REGISTRY_ROOT, and the value the file InstallDir in the
// key's folder, so the data can be written byte by byte there.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/InstallDir.h"
#include "platform/Registry.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::test {
namespace {

// As an installer writes it, on every system.
class InstalledValueTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // its own comparison then shows the wrong value.
    void store(const std::u16string& text) {
        auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
        ASSERT_TRUE(key) << key.reason();
        ASSERT_TRUE(key->setText("InstallDir", text));
    }
    // Removes the value but not its key, so a later read finds the key without InstallDir.
    void forget() {
        auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
        ASSERT_TRUE(key) << key.reason();
        ASSERT_TRUE(key->removeValue("InstallDir"));
    }

    // Must be declared before m_Registry, whose initialiser uses its path. Members are destroyed
    // in reverse order, so the folder also outlasts the environment setting that names it.
    TempDir m_Root;
    ScopedEnv m_Registry{"OVRACONV_REGISTRY_ROOT", m_Root.str()};
};

// Goes through the registry layer for both writing and reading, so it holds on every system. The
// limit is 255 characters: "C:" and 253 letters make 255 and come back whole, while one letter
// more makes 256 and gives empty text, not a shortened path.
TEST_F(InstalledValueTest, IsReadAsStoredAndAgainAtEveryCall) {
    const struct {
        const char* what;
        std::u16string stored;
        std::u16string expected;
    } cases[] = {
        {"plain path", u"C:\\Program Files\\Calder", u"C:\\Program Files\\Calder"},
        {"trailing backslash kept", u"C:\\Calder\\", u"C:\\Calder\\"},
        {"environment reference not expanded", u"%ProgramFiles%\\Calder", u"%ProgramFiles%\\Calder"},
        {"non-ASCII text", u"C:\\K\u00fchl \u20ac", u"C:\\K\u00fchl \u20ac"},
        {"255 characters", u"C:" + std::u16string(253, u'a'), u"C:" + std::u16string(253, u'a')},
        {"256 characters", u"C:" + std::u16string(254, u'a'), u""},
        {"empty value", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row replaces the value of the row before, so a result remembered from an earlier
        // call would fail the comparison.
        store(c.stored);
        EXPECT_EQ(getInstallDir(), c.expected);
    }
    forget();
    EXPECT_EQ(getInstallDir(), u"");
}

#if !defined(_WIN32)
// Writes the value's file directly instead of through setText, so that a test controls each stored
// byte, such as final line feeds and zeros inside the text.
class InstallDirTest : public ::testing::Test {
protected:
    // Each part of the key's name is one folder below the registry root.
    std::filesystem::path keyFolder() const { return m_Root.path() / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Calder"; }
    void writeValue(const std::string& bytes) { writeFile(keyFolder() / "InstallDir", bytes); }

    TempDir m_Root;
    ScopedEnv m_Registry{"OVRACONV_REGISTRY_ROOT", m_Root.str()};
};

// Repeats a whole byte sequence. The fill constructor of std::string repeats a single char, which
// is not enough for a character of two UTF-8 bytes.
std::string repeated(const std::string& text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// The rows fix the order of the steps: one final line feed is dropped, the length is checked, and
// then the text is cut at its first zero. The limit counts UTF-16 units, not bytes, so 255
// characters of two bytes each pass with 510 bytes. A zero counts towards the length: "/opt", a
// zero and 300 letters make 305 units and are refused, although only four characters stand before
// the zero. With 256 units the value is accepted only if the last one is a zero.
TEST_F(InstallDirTest, ReturnsTheValueAsStoredWithinTheBufferLimit) {
    using namespace std::string_literals;
    // Rows with a zero inside use the s suffix, which keeps the literal's full length; a
    // std::string made from the plain literal would end at the first zero.
    const struct {
        const char* what;
        std::string stored;
        std::u16string expected;
    } cases[] = {
        {"plain path", "/opt/calder", u"/opt/calder"},
        {"trailing backslash kept", "C:\\Program Files\\Calder\\", u"C:\\Program Files\\Calder\\"},
        {"trailing slash kept", "/opt/calder/", u"/opt/calder/"},
        {"environment reference not expanded", "%ProgramFiles%\\Calder", u"%ProgramFiles%\\Calder"},
        {"one final line feed is no part of it", "/opt/calder\n", u"/opt/calder"},
        {"only the final line feed is dropped", "/opt/calder\n\n", u"/opt/calder\n"},
        {"non-ASCII text", "/srv/K\xC3\xBChl \xE2\x82\xAC", u"/srv/K\u00fchl \u20ac"},
        {"255 characters", "/" + repeated("a", 254), u"/" + std::u16string(254, u'a')},
        {"255 characters of two bytes each", repeated("\xC3\xA4", 255), std::u16string(255, u'\u00e4')},
        {"256 characters", "/" + repeated("a", 255), u""},
        {"far too long", repeated("a", 4000), u""},
        {"256 units ending in a zero", "/" + repeated("a", 254) + "\0"s, u"/" + std::u16string(254, u'a')},
        {"text ends at a zero", "/opt/ca\0lder"s, u"/opt/ca"},
        {"long data with an early zero still too long", "/opt\0"s + repeated("a", 300), u""},
        {"leading zero", "\0/opt/calder"s, u""},
        {"empty value", "", u""},
        {"only a line feed", "\n", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeValue(c.stored);
        EXPECT_EQ(getInstallDir(), c.expected);
    }
}

// The tree is built up step by step, and each stage still lacks a file with the exact value name.
TEST_F(InstallDirTest, MissingKeyOrValueGivesEmptyText) {
    EXPECT_EQ(getInstallDir(), u"");  // no key at all
    std::filesystem::create_directories(keyFolder());
    EXPECT_EQ(getInstallDir(), u"");  // key without the value
    writeFile(keyFolder() / "installdir", "/opt/calder");
    EXPECT_EQ(getInstallDir(), u"");  // names are exact
    // Possible beside the file above because the names differ in case. The name now exists, but as
    // a folder, which must not be read as a value.
    std::filesystem::create_directory(keyFolder() / "InstallDir");
    EXPECT_EQ(getInstallDir(), u"");  // a subkey, not a value
}

// Changes the file between calls within one process, which a cached result would not notice; after
// the removal the last value must not linger either.
TEST_F(InstallDirTest, ReadsTheRegistryAgainAtEveryCall) {
    writeValue("/opt/first");
    EXPECT_EQ(getInstallDir(), u"/opt/first");
    writeValue("/opt/second");
    EXPECT_EQ(getInstallDir(), u"/opt/second");
    std::filesystem::remove(keyFolder() / "InstallDir");
    EXPECT_EQ(getInstallDir(), u"");
}

#endif  // !defined(_WIN32)

}  // namespace
}  // namespace ovra::test
