/*
 * Implements tree navigation and editing by forwarding to the Xerces node behind each wrapper.
 * Operations check for empty wrappers first, then call the DOM and put the resulting node in a
 * fresh heap wrapper for the caller. Edits and the search by name run inside translateDomFailures,
 * so that a DOM refusal leaves as the layer's own exception.
 */
#include "xml/XmlNode.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <memory>
#include <type_traits>

#include "xml/DomFailures.h"
#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"
#include "xml/XmlNodeList.h"

namespace ovra {

// Text crosses the layer as the parser's own code units, unconverted.
static_assert(std::is_same_v<XMLCh, char16_t>, "XMLCh must be char16_t");

using XERCES_CPP_NAMESPACE::DOMElement;
using XERCES_CPP_NAMESPACE::DOMNode;
using xmldetail::translateDomFailures;

namespace {

// Keeps a null DOM result null, so that callers get no wrapper rather than an empty one.
Lumo_XmlNode* wrapOrNull(DOMNode* node) { return node != nullptr ? new Lumo_XmlNode(node) : nullptr; }

}  // namespace

Lumo_XmlNode::Lumo_XmlNode(DOMNode* node) : m_Node(node) {}

Lumo_XmlNode::~Lumo_XmlNode() = default;

Lumo_XmlNode* Lumo_XmlNode::appendChild(const Lumo_XmlNode& child) {
    return translateDomFailures([&]() -> Lumo_XmlNode* {
        if (m_Node == nullptr || child.m_Node == nullptr) {
            return nullptr;
        }
        // A node that already has a parent is moved, not copied: the DOM detaches it from its old
        // place first.
        return wrapOrNull(m_Node->appendChild(child.m_Node));
    });
}

Lumo_XmlNode* Lumo_XmlNode::prependChild(const Lumo_XmlNode& child) {
    return translateDomFailures([&]() -> Lumo_XmlNode* {
        if (m_Node == nullptr || child.m_Node == nullptr) {
            return nullptr;
        }
        // Before no node at all, the DOM appends.
        return wrapOrNull(m_Node->insertBefore(child.m_Node, m_Node->getFirstChild()));
    });
}

Lumo_XmlNodeList* Lumo_XmlNode::getChildElements() const {
    if (m_Node == nullptr) {
        return nullptr;
    }
    // The unique_ptr frees the list and the wrappers gathered so far if an allocation throws
    // during the walk.
    auto list = std::make_unique<Lumo_XmlNodeList>();
    // From sibling to sibling: the DOM's child list finds item i and its
    // length by walking from the first child each time, which makes a walk
    // through it quadratic in the number of children.
    for (DOMNode* child = m_Node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        // Skips text, comments and other node types, and makes the downcast below valid. Children
        // text, b, text, c give a list of two, b then c.
        if (child->getNodeType() == DOMNode::ELEMENT_NODE) {
            list->append(std::make_unique<Lumo_XmlElement>(static_cast<DOMElement*>(child)));
        }
    }
    return list.release();
}

Lumo_XmlNode* Lumo_XmlNode::insertAfter(const Lumo_XmlNode& child, const Lumo_XmlNode& reference) {
    return translateDomFailures([&]() -> Lumo_XmlNode* {
        if (m_Node == nullptr || child.m_Node == nullptr || reference.m_Node == nullptr) {
            return nullptr;
        }
        // The DOM has only an insert-before, so the position after the reference is expressed
        // through its next sibling. With children a, b, c, inserting x after a puts it before b:
        // a, x, b, c.
        DOMNode* next = reference.m_Node->getNextSibling();
        // Must come before the insertion, because the DOM takes a null reference as a request to
        // append.
        if (next == nullptr) {
            return nullptr;
        }
        return wrapOrNull(m_Node->insertBefore(child.m_Node, next));
    });
}

Lumo_XmlNode* Lumo_XmlNode::insertBefore(const Lumo_XmlNode& child, const Lumo_XmlNode& reference) {
    return translateDomFailures([&]() -> Lumo_XmlNode* {
        if (m_Node == nullptr || child.m_Node == nullptr || reference.m_Node == nullptr) {
            return nullptr;
        }
        // The DOM refuses a reference that is not a direct child of this node.
        return wrapOrNull(m_Node->insertBefore(child.m_Node, reference.m_Node));
    });
}

Lumo_XmlNode* Lumo_XmlNode::removeChild(const Lumo_XmlNode& child) {
    return translateDomFailures([&]() -> Lumo_XmlNode* {
        if (m_Node == nullptr || child.m_Node == nullptr) {
            return nullptr;
        }
        return wrapOrNull(m_Node->removeChild(child.m_Node));
    });
}

Lumo_XmlElement* Lumo_XmlNode::getChildElement(const std::u16string& name) const {
    return translateDomFailures([&]() -> Lumo_XmlElement* {
        if (m_Node == nullptr || !m_Node->hasChildNodes()) {
            return nullptr;
        }
        for (DOMNode* child = m_Node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
            // The type test comes first, so the cast below only sees elements. The comparison is
            // by content: "item" does not match an element named "a:item".
            if (child->getNodeType() == DOMNode::ELEMENT_NODE && name == child->getNodeName()) {
                return new Lumo_XmlElement(static_cast<DOMElement*>(child));
            }
        }
        return nullptr;
    });
}

// Steps over nodes of every type, so white space between two elements can come back as a text
// node, unlike in getChildElements.
Lumo_XmlNode* Lumo_XmlNode::getNextSibling() const {
    return m_Node != nullptr ? wrapOrNull(m_Node->getNextSibling()) : nullptr;
}

Lumo_XmlNode* Lumo_XmlNode::getPreviousSibling() const {
    return m_Node != nullptr ? wrapOrNull(m_Node->getPreviousSibling()) : nullptr;
}

Lumo_XmlDocument* Lumo_XmlNode::getOwnerDocument() const {
    if (m_Node == nullptr) {
        return nullptr;
    }
    XERCES_CPP_NAMESPACE::DOMDocument* owner = m_Node->getOwnerDocument();
    return owner != nullptr ? new Lumo_XmlDocument(owner) : nullptr;
}

bool Lumo_XmlNode::hasChildNodes() const { return m_Node != nullptr && m_Node->hasChildNodes(); }

std::u16string Lumo_XmlNode::getLocalName() const {
    // The DOM gives null for text nodes and for elements created without namespace support; a
    // string must not be built from null.
    const XMLCh* name = m_Node != nullptr ? m_Node->getLocalName() : nullptr;
    return name != nullptr ? std::u16string(name) : std::u16string();
}

}  // namespace ovra
