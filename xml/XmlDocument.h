#pragma once
// One parsed XML file, and the owner of everything the parse produced.

#include <memory>
#include <string>

#include "xml/XmlNode.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

namespace ovra {

// Use as a local object: construct, load one file, walk it through the node
// operations (getChildElement with the root element's name first), delete the
// wrappers, let the document go. Every wrapper obtained from it becomes invalid
// when it is destroyed.
class Lumo_XmlDocument : public Lumo_XmlNode {
public:
    Lumo_XmlDocument();
    // Releases the parser and the parsed document, then ends this object's use
    // of the XML library. A document object that was never loaded, or that was
    // made by getOwnerDocument, frees only itself.
    ~Lumo_XmlDocument() override;

    // Parses the file at path (UTF-16, UTF-8 where it meets the file
    // system). Throws Lumo_XmlException: kind 1 or 2 with the parser's
    // message when the file cannot be opened or is not well-formed, kind 2
    // when the library cannot start, kind 3 for anything unexpected. Validity
    // problems (no DTD or schema, undeclared elements) do not stop the load.
    //
    // Only a regular file of at most 1 MiB is read, never through a link at
    // its last component and without waiting in the open (a FIFO or device
    // in its place fails as a file that cannot be opened). A document past
    // the limits of a configuration file (xml/BoundedParser.h: 64 levels,
    // 16384 nodes, 256 attributes to an element, 4 Mi characters) fails as
    // a file that is not well-formed.
    //
    // The file never makes the parser open anything else: external DTDs and
    // entities, local or remote, are read as empty, and an entity expansion
    // bomb is refused. A second load on the same object throws kind 3.
    void load(const std::u16string& path);

private:
    friend class Lumo_XmlNode;  // getOwnerDocument makes non-owning documents

    // A view of a document that another object owns.
    explicit Lumo_XmlDocument(XERCES_CPP_NAMESPACE::DOMDocument* borrowed);

    // Error handler, entity resolver and limits the parser refers to.
    struct ParserGuards;

    XERCES_CPP_NAMESPACE::DOMDocument* m_Document;
    XERCES_CPP_NAMESPACE::XercesDOMParser* m_Parser;
    std::unique_ptr<ParserGuards> m_Guards;
    bool m_UsesLibrary;  // Initialize succeeded; the destructor owes one Terminate
};

}  // namespace ovra
