// The plate list: direct children Plate of the root BlkList, color -> mode.

#include <gtest/gtest.h>

#include "config/ConfigPaths.h"
#include "config/PlateList.h"
#include "tests/config/ConfigFileTest.h"
#include "xml/XmlException.h"

namespace ovra::test {
namespace {

using PlateListTest = ConfigFileTest;

// Wraps `inner` in an XML declaration and an unprefixed root; the cases about a differently named
// root spell out their document instead.
std::string blkList(const std::string& inner) { return "<?xml version=\"1.0\"?>\n<BlkList>\n" + inner + "\n</BlkList>\n"; }

TEST_F(PlateListTest, ReadsEveryUsablePlateOfTheRoot) {
    const struct {
        const char* what;
        std::string content;
        // Whole maps are compared, so a plate too many fails as surely as a missing one. In the
        // case without mode, the first plate has color 4 but no mode and must not claim the color,
        // the second has no color at all, and the third gives {4, 6}. With leading digits, "3x"
        // reads as 3 and " 7" as 7, while "" and "abc" both read as 0 and still count as present.
        PlateMap expected;
    } cases[] = {
        {"two plates", blkList("<Plate color=\"0\" mode=\"1\"/><Plate color=\"2\" mode=\"3\"/>"), {{0, 1}, {2, 3}}},
        {"the first of a color wins",
         blkList("<Plate color=\"1\" mode=\"2\"/><Plate color=\"1\" mode=\"5\"/>"), {{1, 2}}},
        {"a plate without mode is skipped, a later one of its color counts",
         blkList("<Plate color=\"4\"/><Plate mode=\"9\"/><Plate color=\"4\" mode=\"6\"/>"), {{4, 6}}},
        {"only direct children",
         blkList("<Group><Plate color=\"1\" mode=\"1\"/></Group><Plate color=\"2\" mode=\"2\"/>"), {{2, 2}}},
        {"the local name matches exactly",
         blkList("<plate color=\"1\" mode=\"1\"/><PLATE color=\"2\" mode=\"2\"/><Plates color=\"3\" mode=\"3\"/>"
                 "<Plate color=\"4\" mode=\"4\"/>"),
         {{4, 4}}},
        {"a prefix does not count",
         blkList("<p:Plate xmlns:p=\"urn:p\" color=\"5\" mode=\"1\"/><Plate xmlns=\"urn:q\" color=\"6\" mode=\"2\"/>"),
         {{5, 1}, {6, 2}}},
        {"numbers read by their leading digits",
         blkList("<Plate color=\"3x\" mode=\" 7\"/><Plate color=\"\" mode=\"abc\"/><Plate color=\"-1\" mode=\"+2\"/>"),
         {{-1, 2}, {0, 0}, {3, 7}}},
        {"numbers beyond 32 bits read as the limit",
         blkList("<Plate color=\"99999999999\" mode=\"-99999999999\"/>"), {{2147483647, -2147483647 - 1}}},
        {"ascending by color whatever the file order",
         blkList("<Plate color=\"7\" mode=\"0\"/><Plate color=\"-3\" mode=\"1\"/><Plate color=\"2\" mode=\"2\"/>"),
         {{-3, 1}, {2, 2}, {7, 0}}},
        {"other attributes, content, comments and text are ignored",
         blkList("<!-- black --> text <Plate name=\"K\" color=\"1\" mode=\"2\"><mode>9</mode>x</Plate><?pi?>"),
         {{1, 2}}},
        {"no plates", blkList(""), {}},
        {"root of another name", "<PlateList><Plate color=\"1\" mode=\"1\"/></PlateList>", {}},
        {"prefixed root", "<b:BlkList xmlns:b=\"urn:b\"><Plate color=\"1\" mode=\"1\"/></b:BlkList>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT, so one failing case does not hide those after it.
        EXPECT_EQ(readPlateList(writeConfig(c.content)), c.expected);
    }
}

TEST_F(PlateListTest, MissingFileGivesNothingAndBrokenFileThrows) {
    // Starts with a plate in it, so the map can only be empty below because the read returned an
    // empty one.
    PlateMap plates{{1, 1}};
    EXPECT_NO_THROW(plates = readPlateList(missingFile()));
    EXPECT_TRUE(plates.empty());
    // Caught by hand because the exception's fields are checked too. The Plate is never closed, so
    // its readable attributes must not come back as a partial result.
    try {
        (void)readPlateList(writeConfig("<BlkList><Plate color=\"1\" mode=\"1\"></BlkList>"));
        FAIL() << "broken file read";
    } catch (const Lumo_XmlException& failure) {
        EXPECT_EQ(failure.m_Kind, Lumo_XmlException::eSaxFailure);
        EXPECT_FALSE(failure.m_Message.empty());
    }
}

TEST_F(PlateListTest, FileBelowAnInstallDirectoryWithNonAsciiName) {
    const std::filesystem::path install = m_Dir.path() / "\xE5\xB7\xA5\xE5\xA0\xB4 Calder";
    // The location is spelled out here independently of plateListFilePath. If that function built
    // another path, the file would count as missing and the empty map would fail the comparison.
    writeFile(install / "Setting" / "BlkList.xml", blkList("<Plate color=\"3\" mode=\"1\"/>"));
    EXPECT_EQ(readPlateList(plateListFilePath(install.u16string())), (PlateMap{{3, 1}}));
}

}  // namespace
}  // namespace ovra::test
