// Walking and changing a parsed tree through the node wrappers.

#include <functional>
#include <optional>

#include "tests/xml/XmlTestFiles.h"
#include "xml/XmlException.h"

namespace ovra::test {
namespace {

// Tests lookup, listing, sibling steps and tree changes through the node wrappers. XmlNodeTest
// reads the tree below without changing it, XmlTreeChangeTest moves the children of a smaller one,
// and the last tests hand over wrappers that hold no node. The methods return raw pointers that
// the caller must delete, so each result goes straight into a unique_ptr; deleting a wrapper
// leaves the node in its tree. Refused changes are expected to throw, while empty wrappers are
// expected to do nothing.
constexpr const char* kTree =
    "<Calder xmlns:p=\"urn:p\">\n"
    "  <!-- first come the sections -->\n"
    "  <General id=\"first\"/>\n"
    "  <OvraConv id=\"section\"><Inner id=\"grandchild\"/></OvraConv>\n"
    "  <?hint?>\n"
    "  <General id=\"second\"/>\n"
    "  <p:Plate id=\"prefixed\"/>\n"
    "  text between\n"
    "  <Empty>only text<!-- and a comment --></Empty>\n"
    "</Calder>\n";

// The line breaks and indentation in kTree matter: the parser keeps them as text nodes between the
// elements, which the sibling test steps through and the element lookups must pass over.
class XmlNodeTest : public XmlFileTest {
protected:
    void SetUp() override {
        m_Document = load(kTree);
        m_Root = element(*m_Document, u"Calder");
        ASSERT_NE(m_Root, nullptr);
    }
    std::unique_ptr<Lumo_XmlDocument> m_Document;
    std::unique_ptr<Lumo_XmlElement> m_Root;
};

struct LookupCase {
    // Compared with the full node name, so a prefix belongs to it.
    const char16_t* name;
    const char16_t* id;  // nullptr: not found
};

TEST_F(XmlNodeTest, GetChildElementFindsTheFirstDirectChildOfExactlyThatName) {
    // The id tells which node was found, which the name alone could not do for the two General
    // elements.
    const LookupCase cases[] = {
        {u"General", u"first"},     // the first of two, past white space and a comment
        {u"OvraConv", u"section"},  //
        {u"p:Plate", u"prefixed"},  // the full node name, prefix included
        {u"Plate", nullptr},        // the local name alone does not match
        {u"general", nullptr},      // case counts
        {u"Generals", nullptr},     // so does length
        {u"Genera", nullptr},       //
        {u"Inner", nullptr},        // grandchildren are not searched
        {u"", nullptr},
    };
    for (const LookupCase& c : cases) {
        // Narrows each UTF-16 unit to a char for the trace, which is enough because the names in
        // the table are plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        std::unique_ptr<Lumo_XmlElement> found(m_Root->getChildElement(c.name));
        if (c.id == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Fatal because the next line dereferences the result; a miss therefore ends the test
            // and skips the cases after it.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(std::u16string(found->getAttribute(u"id")), c.id);
        }
    }
}

TEST_F(XmlNodeTest, GetChildElementsListsElementChildrenInDocumentOrder) {
    std::unique_ptr<Lumo_XmlNodeList> children(m_Root->getChildElements());
    ASSERT_NE(children, nullptr);
    // The five are General, OvraConv, General, p:Plate and Empty. The comment, the processing
    // instruction, the text and the nested Inner do not count.
    ASSERT_EQ(children->size(), 5u);
    std::vector<std::u16string> ids;
    for (const auto& child : children->m_Nodes) {
        // The list must hold real element wrappers, not plain node wrappers, so that callers can
        // reach the attributes by a cast.
        const auto* childElement = dynamic_cast<const Lumo_XmlElement*>(child.get());
        ASSERT_NE(childElement, nullptr);
        // Empty has no id, so a dash keeps its place in the expected order.
        ids.emplace_back(childElement->hasAttribute(u"id") ? childElement->getAttribute(u"id") : u"-");
    }
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"first", u"section", u"second", u"prefixed", u"-"}));
    // childNames gives local names, so p:Plate appears as Plate here although getChildElement
    // finds it only under its full name.
    EXPECT_EQ(childNames(*m_Root), (std::vector<std::u16string>{u"General", u"OvraConv", u"General", u"Plate", u"Empty"}));

    // Deleting the list leaves the nodes: a fresh lookup finds them again.
    children.reset();
    EXPECT_EQ(childNames(*m_Root).size(), 5u);

    auto empty = element(*m_Root, u"Empty");
    // A node without element children gives an empty list, not null; null is what an empty wrapper
    // gives. Empty still has child nodes, namely its text and a comment.
    std::unique_ptr<Lumo_XmlNodeList> none(empty->getChildElements());
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->m_Nodes.empty());
    EXPECT_TRUE(empty->hasChildNodes());
}

TEST_F(XmlNodeTest, LocalNamesAndSiblings) {
    auto prefixed = element(*m_Root, u"p:Plate");
    EXPECT_EQ(prefixed->getLocalName(), u"Plate");
    EXPECT_EQ(m_Document->getLocalName(), u"");

    // Siblings are any nodes, white space text included.
    std::unique_ptr<Lumo_XmlNode> text(prefixed->getNextSibling());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getLocalName(), u"");
    EXPECT_EQ(dynamic_cast<Lumo_XmlElement*>(text.get()), nullptr);
    std::unique_ptr<Lumo_XmlNode> empty(text->getNextSibling());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getLocalName(), u"Empty");
    std::unique_ptr<Lumo_XmlNode> back(empty->getPreviousSibling());
    ASSERT_NE(back, nullptr);
    std::unique_ptr<Lumo_XmlNode> prefixedAgain(back->getPreviousSibling());
    ASSERT_NE(prefixedAgain, nullptr);
    EXPECT_EQ(prefixedAgain->getLocalName(), u"Plate");
    // The root has no neighbours: the document has no prolog, and the line break after the closing
    // tag does not become a node.
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->getNextSibling()), nullptr);
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->getPreviousSibling()), nullptr);
}

// Fixture for changes to the tree. Its source text has no white space between the elements, so r
// has exactly four child nodes and the names from order() describe its whole content.
class XmlTreeChangeTest : public XmlFileTest {
public:  // the step tables below reach the tree through the fixture
    void SetUp() override {
        m_Document = load("<r><a/><b/><c/><leaf/></r>");
        m_Root = element(*m_Document, u"r");
        ASSERT_NE(m_Root, nullptr);
    }
    // Looks the child up anew at each call, among the direct children of r as they are at that
    // moment. A node that was moved deeper or removed is no longer found.
    std::unique_ptr<Lumo_XmlElement> child(const char16_t* name) { return element(*m_Root, name); }
    std::vector<std::u16string> order() { return childNames(*m_Root); }

    std::unique_ptr<Lumo_XmlDocument> m_Document;
    std::unique_ptr<Lumo_XmlElement> m_Root;
};

using Names = std::vector<std::u16string>;

// The steps build on each other, so their order matters: each one starts from the names that the
// step before left. Putting in a node that is already in the tree moves it, without a copy: from
// a, b, c, leaf, appending a gives b, c, leaf, a.
TEST_F(XmlTreeChangeTest, MovesChildrenAroundAndReturnsTheMovedNode) {
    struct Step {
        const char* what;
        std::function<Lumo_XmlNode*(XmlTreeChangeTest&)> change;
        const char16_t* returned;  // local name of the returned node, nullptr for none
        Names after;
    };
    // Prepending below leaf must work although there is no first child to insert before. That step
    // takes b out of r, so the steps after it can no longer look b up there.
    const Step steps[] = {
        {"append a", [](auto& t) { return t.m_Root->appendChild(*t.child(u"a")); }, u"a", {u"b", u"c", u"leaf", u"a"}},
        {"prepend c", [](auto& t) { return t.m_Root->prependChild(*t.child(u"c")); }, u"c", {u"c", u"b", u"leaf", u"a"}},
        {"insert a before b", [](auto& t) { return t.m_Root->insertBefore(*t.child(u"a"), *t.child(u"b")); }, u"a",
         {u"c", u"a", u"b", u"leaf"}},
        {"insert c after b", [](auto& t) { return t.m_Root->insertAfter(*t.child(u"c"), *t.child(u"b")); }, u"c",
         {u"a", u"b", u"c", u"leaf"}},
        {"insert a after the last child", [](auto& t) { return t.m_Root->insertAfter(*t.child(u"a"), *t.child(u"leaf")); },
         nullptr, {u"a", u"b", u"c", u"leaf"}},
        {"prepend below a childless node",
         [](auto& t) { return t.child(u"leaf")->prependChild(*t.child(u"b")); }, u"b", {u"a", u"c", u"leaf"}},
        {"remove c", [](auto& t) { return t.m_Root->removeChild(*t.child(u"c")); }, u"c", {u"a", u"leaf"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The wrappers made inside the lambda are gone once it returns, so the result must be a
        // separate object that this unique_ptr can delete.
        std::unique_ptr<Lumo_XmlNode> result(step.change(*this));
        if (step.returned == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->getLocalName(), step.returned);
            // Tree changes give plain node wrappers, even for elements.
            EXPECT_EQ(dynamic_cast<Lumo_XmlElement*>(result.get()), nullptr);
        }
        EXPECT_EQ(order(), step.after);
    }
    // b was moved below leaf, not lost, when it disappeared from the names of r.
    EXPECT_EQ(childNames(*child(u"leaf")), Names{u"b"});
}

// A removed node keeps its wrapper usable but has no siblings any more. Appending it again puts it
// at the end, behind leaf, not back between a and c.
TEST_F(XmlTreeChangeTest, RemovedNodeStaysUsableAndCanComeBack) {
    std::unique_ptr<Lumo_XmlNode> removed(m_Root->removeChild(*child(u"b")));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(removed->getNextSibling()), nullptr);
    std::unique_ptr<Lumo_XmlNode>(m_Root->appendChild(*removed));
    EXPECT_EQ(order(), (Names{u"a", u"c", u"leaf", u"b"}));
}

// Each case breaks a rule of the DOM: the reference or removed node must be a child, a node cannot
// go below its own descendant, nodes stay within their document, and a document has one root
// element.
TEST_F(XmlTreeChangeTest, RefusedChangesThrowTheDomMessageAndChangeNothing) {
    auto other = std::make_unique<Lumo_XmlDocument>();
    other->load(writeXml("other.xml", "<x><y/></x>"));
    auto foreign = element(*other, u"x");

    const std::pair<const char*, std::function<Lumo_XmlNode*(XmlTreeChangeTest&)>> refusals[] = {
        {"remove a node that is not a child", [](auto& t) { return t.child(u"a")->removeChild(*t.child(u"b")); }},
        {"append an ancestor below its descendant", [](auto& t) { return t.child(u"a")->appendChild(*t.m_Root); }},
        {"append a node of another document", [&](auto& t) { return t.m_Root->appendChild(*foreign); }},
        {"insert before a node that is not a child", [](auto& t) { return t.child(u"a")->insertBefore(*t.child(u"b"), *t.child(u"c")); }},
        {"insert after a node that is not a child", [](auto& t) { return t.child(u"a")->insertAfter(*t.child(u"b"), *t.child(u"c")); }},
        {"give a document a second root", [&](auto&) { return other->appendChild(*element(*foreign, u"y")); }},
    };
    for (const auto& [what, change] : refusals) {
        SCOPED_TRACE(what);
        try {
            // Owns the wrapper in case the change is accepted after all, so that a failing case
            // does not leak it.
            std::unique_ptr<Lumo_XmlNode> result(change(*this));
            ADD_FAILURE() << "accepted";
        } catch (const Lumo_XmlException& failure) {
            EXPECT_EQ(failure.m_Kind, Lumo_XmlException::eDomFailure);
            EXPECT_FALSE(failure.m_Message.empty());
        }
        // Checked after each case, so the trace names the refusal that altered the tree.
        EXPECT_EQ(order(), (Names{u"a", u"b", u"c", u"leaf"}));
    }
    // Had y become a second root, or x moved into the other tree, this list would differ.
    EXPECT_EQ(childNames(*other), Names{u"x"});
}

// Unlike the refusals above, an empty argument must not raise an exception. It is tried in each
// position of the two-argument calls.
TEST_F(XmlTreeChangeTest, EmptyWrappersAsArgumentsChangeNothing) {
    const Lumo_XmlNode empty(nullptr);
    auto a = child(u"a");
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->appendChild(empty)), nullptr);
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->prependChild(empty)), nullptr);
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->removeChild(empty)), nullptr);
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->insertBefore(empty, *a)), nullptr);
    // In the DOM itself, a null reference node means "append at the end". The wrapper must not
    // pass that on: a would move behind leaf, and the order checked below would be b, c, leaf, a.
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->insertBefore(*a, empty)), nullptr);
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->insertAfter(empty, *a)), nullptr);
    EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(m_Root->insertAfter(*a, empty)), nullptr);
    EXPECT_EQ(order(), (Names{u"a", u"b", u"c", u"leaf"}));
}

// Every operation of an empty wrapper does nothing and gives null, false, the
// default or an empty string; a document that was never loaded is one.
TEST(XmlEmptyWrapper, EveryOperationGivesNothing) {
    Lumo_XmlDocument unloaded;
    Lumo_XmlNode node(nullptr);
    Lumo_XmlElement element(nullptr);
    // One table through the base class covers the operations that the three wrapper kinds share;
    // the attribute calls exist on the element alone and follow the loop.
    Lumo_XmlNode* const wrappers[] = {&unloaded, &node, &element};
    for (Lumo_XmlNode* wrapper : wrappers) {
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(wrapper->appendChild(node)), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(wrapper->prependChild(node)), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNodeList>(wrapper->getChildElements()), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(wrapper->insertAfter(node, node)), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(wrapper->insertBefore(node, node)), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(wrapper->removeChild(node)), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlElement>(wrapper->getChildElement(u"Calder")), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(wrapper->getNextSibling()), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlNode>(wrapper->getPreviousSibling()), nullptr);
        EXPECT_EQ(std::unique_ptr<Lumo_XmlDocument>(wrapper->getOwnerDocument()), nullptr);
        EXPECT_FALSE(wrapper->hasChildNodes());
        EXPECT_EQ(wrapper->getLocalName(), u"");
    }
    // The setters return nothing, so the check is that they neither throw nor crash, and that the
    // reads below still find no attribute.
    element.setAttributeNS(u"urn:x", u"x:a", u"1");
    element.setAttribute(u"a", u"1");
    element.setAttributeText(u"a", u"1");
    element.setAttributeInt(u"a", 1);
    element.removeAttribute(u"a");
    element.removeAllAttributes();
    // Null here, whereas a real element gives empty text for a missing attribute. Callers that
    // build a string from the result must tell the two apart.
    EXPECT_EQ(element.getAttribute(u"a"), nullptr);
    EXPECT_EQ(element.getAttributeInt(u"a", -7), -7);
    EXPECT_EQ(element.getAttributeDouble(u"a", 2.5), 2.5);
    EXPECT_FALSE(element.hasAttributes());
    EXPECT_FALSE(element.hasAttribute(u"a"));
}

}  // namespace
}  // namespace ovra::test
