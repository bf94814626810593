#pragma once
// A thin wrapper over one node of a parsed DOM.
//
// Ownership: a wrapper never owns its DOM node; every node belongs to the
// document that a Lumo_XmlDocument owns, and no wrapper may be used after that
// document object is gone. Every operation that returns a wrapper, a list or a
// document object returns a new one that the caller owns and deletes (hold it
// in a std::unique_ptr); null means "nothing there". Two calls that reach the
// same node give two distinct wrappers.
//
// A wrapper of a null node is empty: every operation on it does nothing and
// gives null, false or an empty string.

#include <string>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace ovra {

class Lumo_XmlDocument;
class Lumo_XmlElement;
class Lumo_XmlNodeList;

class Lumo_XmlNode {
public:
    explicit Lumo_XmlNode(XERCES_CPP_NAMESPACE::DOMNode* node);
    virtual ~Lumo_XmlNode();
    Lumo_XmlNode(const Lumo_XmlNode&) = delete;
    Lumo_XmlNode& operator=(const Lumo_XmlNode&) = delete;

    // Tree changes. Each gives a new plain node wrapper for the node the DOM
    // returns, and throws Lumo_XmlException (kind 0 with the DOM's message) when
    // the DOM refuses the change. An empty child or reference changes nothing
    // and gives null.
    [[nodiscard]] virtual Lumo_XmlNode* appendChild(const Lumo_XmlNode& child);
    // Inserts before the first child; appends when there is none.
    [[nodiscard]] virtual Lumo_XmlNode* prependChild(const Lumo_XmlNode& child);
    // The direct child elements in document order; an empty list (not null)
    // when there are none. Null only for an empty wrapper.
    [[nodiscard]] virtual Lumo_XmlNodeList* getChildElements() const;
    // Inserts before the reference's next sibling. When the reference is the
    // last child nothing is inserted and the result is null.
    [[nodiscard]] virtual Lumo_XmlNode* insertAfter(const Lumo_XmlNode& child, const Lumo_XmlNode& reference);
    [[nodiscard]] virtual Lumo_XmlNode* insertBefore(const Lumo_XmlNode& child, const Lumo_XmlNode& reference);
    // The removed node stays part of the document; its wrapper stays valid.
    [[nodiscard]] virtual Lumo_XmlNode* removeChild(const Lumo_XmlNode& child);
    // The first direct child element whose node name equals name exactly (case
    // and prefix included); never a deeper descendant.
    [[nodiscard]] virtual Lumo_XmlElement* getChildElement(const std::u16string& name) const;
    [[nodiscard]] virtual Lumo_XmlNode* getNextSibling() const;
    [[nodiscard]] virtual Lumo_XmlNode* getPreviousSibling() const;
    // A document object that owns nothing: deleting it leaves the real owner
    // and all its wrappers usable. Null for a document node.
    [[nodiscard]] virtual Lumo_XmlDocument* getOwnerDocument() const;
    virtual bool hasChildNodes() const;

    // The node's name without its namespace prefix; empty when the node has
    // no local name.
    std::u16string getLocalName() const;

protected:
    XERCES_CPP_NAMESPACE::DOMNode* m_Node;
};

}  // namespace ovra
