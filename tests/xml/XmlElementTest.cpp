// Attribute access of element wrappers.

#include <cmath>
#include <limits>

#include "tests/xml/XmlTestFiles.h"
#include "xml/XmlException.h"

namespace ovra::test {
namespace {

// Checks how an element wrapper reads, writes, refuses and removes attributes. Google Test builds
// a new fixture for each test, so a test starts from a freshly parsed Plate whatever an earlier
// one changed. The reading tests store text through setAttribute and fetch it through the typed
// getter, passing a default that no expected value equals, so that unreadable text and a missing
// attribute give different results. The later tests cover removal, defaults declared in a DTD, and
// changes that the DOM rejects.
class XmlElementTest : public XmlFileTest {
protected:
    void SetUp() override {
        m_Document = load("<Plate color=\"3\" mode=\"-1\" xmlns:p=\"urn:p\" p:extra=\"x\"><Child/></Plate>");
        m_Plate = element(*m_Document, u"Plate");
        // A fatal failure in SetUp keeps Google Test from running the test body, so the tests can
        // dereference m_Plate without checking it.
        ASSERT_NE(m_Plate, nullptr);
    }
    // Declared before m_Plate and so destroyed after it; the element's DOM node belongs to this
    // document.
    std::unique_ptr<Lumo_XmlDocument> m_Document;
    std::unique_ptr<Lumo_XmlElement> m_Plate;
};

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST_F(XmlElementTest, GetAttributeIntReadsTheLeadingDecimalNumber) {
    // "- 5" gives 0 because the blank after the sign already ends the number. A value past a limit
    // stops at that limit, so 2147483648 reads as 2147483647.
    const struct {
        const char16_t* text;
        std::int32_t expected;
    } cases[] = {
        {u"12", 12},           {u"12abc", 12},          {u" -5", -5},           {u"\t\r\n 42", 42},
        {u"+7", 7},            {u"007", 7},             {u"", 0},               {u"abc", 0},
        {u"-", 0},             {u"- 5", 0},             {u"3x", 3},             {u"1.9", 1},
        {u"2147483647", kMax}, {u"2147483648", kMax},   {u"99999999999999999999", kMax},
        {u"-2147483648", kMin}, {u"-2147483649", kMin}, {u"-99999999999999999999", kMin},
        {u"\u0663", 0},  // digits of other scripts are not decimal digits here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
        m_Plate->setAttribute(u"value", c.text);
        // The default stands for a missing attribute, not for bad text: "abc" must give 0, while
        // 99 would mean that the attribute was taken as absent.
        EXPECT_EQ(m_Plate->getAttributeInt(u"value", 99), c.expected);
    }
    EXPECT_EQ(m_Plate->getAttributeInt(u"absent", 99), 99);
    EXPECT_EQ(m_Plate->getAttributeInt(u"absent", -1), -1);
}

TEST_F(XmlElementTest, GetAttributeDoubleReadsTheLeadingDecimalNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    // An exponent without digits is dropped, so "1e+" reads as 1, and "0x10" stops at the x after
    // reading 0. The long literal overflows through its integer digits alone, without an exponent.
    const struct {
        const char16_t* text;
        double expected;
    } cases[] = {
        {u"1.5", 1.5},     {u" -2.5e3x", -2500.0}, {u"+.5", 0.5},    {u"5.", 5.0},     {u"1e", 1.0},
        {u"1e+", 1.0},     {u"2E-2", 0.02},        {u"0.000", 0.0},  {u"", 0.0},       {u"abc", 0.0},
        {u".", 0.0},       {u"-.e5", 0.0},         {u"inf", 0.0},    {u"nan", 0.0},    {u"0x10", 0.0},
        {u"1e999", inf},   {u"-1e999", -inf},      {u"1e-999", 0.0}, {u"0.0000001e-400", 0.0},
        {u"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"00000000000000000000",
         inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
        m_Plate->setAttribute(u"value", c.text);
        // The comparison is exact. Infinities of the same sign compare equal, and so do -0.0 and
        // 0.0, so the sign of a zero is not checked.
        EXPECT_EQ(m_Plate->getAttributeDouble(u"value", 99.0), c.expected);
    }
    EXPECT_EQ(m_Plate->getAttributeDouble(u"absent", 2.25), 2.25);
}

TEST_F(XmlElementTest, SetAttributeIntWritesPlainDecimalText) {
    // The smallest value is the delicate one: its magnitude, 2147483648, does not fit a 32-bit
    // integer, so it cannot simply be negated before its digits are written.
    const struct {
        std::int32_t value;
        const char16_t* text;
    } cases[] = {{0, u"0"}, {42, u"42"}, {-7, u"-7"}, {kMax, u"2147483647"}, {kMin, u"-2147483648"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        m_Plate->setAttributeInt(u"n", c.value);
        EXPECT_EQ(std::u16string(m_Plate->getAttribute(u"n")), c.text);
        // The default 1 is not among the values, so a lost attribute cannot pass as a correct
        // round trip.
        EXPECT_EQ(m_Plate->getAttributeInt(u"n", 1), c.value);
    }
}

TEST_F(XmlElementTest, SetGetHasAndRemoveAttributes) {
    EXPECT_EQ(std::u16string(m_Plate->getAttribute(u"color")), u"3");
    EXPECT_EQ(std::u16string(m_Plate->getAttribute(u"absent")), u"");  // the DOM gives empty text
    EXPECT_TRUE(m_Plate->hasAttribute(u"p:extra"));
    EXPECT_FALSE(m_Plate->hasAttribute(u"Color"));

    m_Plate->setAttribute(u"color", u"4");
    m_Plate->setAttributeText(u"label", u"K\u00fchl");
    // The document does not declare the prefix q; the namespace comes with the call. The attribute
    // is then found by its full name, apart from the plain mode with its -1.
    m_Plate->setAttributeNS(u"urn:q", u"q:mode", u"9");
    EXPECT_EQ(std::u16string(m_Plate->getAttribute(u"color")), u"4");
    EXPECT_EQ(std::u16string(m_Plate->getAttribute(u"label")), u"K\u00fchl");
    EXPECT_EQ(m_Plate->getAttributeInt(u"q:mode", 0), 9);

    m_Plate->removeAttribute(u"color");
    // Removing a name that is not there is accepted without an exception.
    m_Plate->removeAttribute(u"never-there");
    EXPECT_FALSE(m_Plate->hasAttribute(u"color"));
    EXPECT_TRUE(m_Plate->hasAttribute(u"mode"));

    m_Plate->removeAllAttributes();
    EXPECT_FALSE(m_Plate->hasAttributes());
    // xmlns:p is listed because the DOM holds a namespace declaration as an attribute too.
    for (const char16_t* name : {u"mode", u"p:extra", u"xmlns:p", u"label", u"q:mode"}) {
        EXPECT_FALSE(m_Plate->hasAttribute(name));
    }
    // The content is not touched.
    EXPECT_EQ(childNames(*m_Plate), std::vector<std::u16string>{u"Child"});
}

// A loop that removes attributes until none are left would not end here, because removing mode="5"
// brings back the declared mode="1".
TEST_F(XmlElementTest, RemoveAllAttributesEndsWhenTheDtdRestoresDefaults) {
    auto document = std::make_unique<Lumo_XmlDocument>();
    document->load(writeXml("defaults.xml", "<!DOCTYPE Plate [<!ATTLIST Plate mode CDATA \"1\">]>\n"
                                            "<Plate color=\"2\" mode=\"5\" extra=\"x\"/>"));
    auto plate = element(*document, u"Plate");
    plate->removeAllAttributes();
    EXPECT_FALSE(plate->hasAttribute(u"color"));
    EXPECT_FALSE(plate->hasAttribute(u"extra"));
    // The DOM puts a declared default back in place of a removed value.
    EXPECT_EQ(plate->getAttributeInt(u"mode", -1), 1);
}

TEST_F(XmlElementTest, RefusedAttributeChangesThrowTheDomMessage) {
    const std::pair<const char*, std::function<void(Lumo_XmlElement&)>> refusals[] = {
        {"name with a blank", [](auto& e) { e.setAttribute(u"a b", u"1"); }},
        {"name starting with a digit", [](auto& e) { e.setAttributeText(u"1st", u"1"); }},
        {"integer under an empty name", [](auto& e) { e.setAttributeInt(u"", 1); }},
        {"prefix without a namespace", [](auto& e) { e.setAttributeNS(u"", u"q:mode", u"1"); }},
    };
    for (const auto& [what, change] : refusals) {
        SCOPED_TRACE(what);
        try {
            change(*m_Plate);
            // Reached when the change did not throw. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const Lumo_XmlException& failure) {
            EXPECT_EQ(failure.m_Kind, Lumo_XmlException::eDomFailure);
            EXPECT_FALSE(failure.m_Message.empty());
        }
    }
    // The refusals all acted on this one element, so its old value shows that none of them damaged
    // it.
    EXPECT_EQ(m_Plate->getAttributeInt(u"color", 0), 3);
}

}  // namespace
}  // namespace ovra::test
