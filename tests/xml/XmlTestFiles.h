#pragma once
// XML tests work on real files in a private temporary folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMNode.hpp>

#include "tests/support/TestEnvironment.h"
#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"
#include "xml/XmlNodeList.h"

namespace ovra::test {

// The DOM node behind a wrapper, for checks the wrappers do not offer (text
// content, say). Reads the protected member through a derived class.
inline XERCES_CPP_NAMESPACE::DOMNode* domNodeOf(const Lumo_XmlNode& wrapper) {
    struct Access : Lumo_XmlNode {
        static auto member() -> XERCES_CPP_NAMESPACE::DOMNode* Lumo_XmlNode::* { return &Access::m_Node; }
    };
    return wrapper.*Access::member();
}

class XmlFileTest : public ::testing::Test {
protected:
    // Writes the file and gives its path as the layer takes it.
    std::u16string writeXml(const std::string& name, const std::string& content) {
        const std::filesystem::path path = m_Dir.path() / name;
        writeFile(path, content);
        return path.u16string();
    }

    std::unique_ptr<Lumo_XmlDocument> load(const std::string& content) {
        auto document = std::make_unique<Lumo_XmlDocument>();
        document->load(writeXml("doc.xml", content));
        return document;
    }

    // The element root/child, which the test expects to exist.
    static std::unique_ptr<Lumo_XmlElement> element(const Lumo_XmlNode& parent, const std::u16string& name) {
        std::unique_ptr<Lumo_XmlElement> found(parent.getChildElement(name));
        EXPECT_NE(found, nullptr) << "no element " << std::string(name.begin(), name.end());
        return found;
    }

    // Local names of the direct child elements, in order.
    static std::vector<std::u16string> childNames(const Lumo_XmlNode& parent) {
        std::vector<std::u16string> names;
        std::unique_ptr<Lumo_XmlNodeList> children(parent.getChildElements());
        if (children != nullptr) {
            for (const auto& child : children->m_Nodes) {
                names.push_back(child->getLocalName());
            }
        }
        return names;
    }

    TempDir m_Dir;
};

}  // namespace ovra::test
