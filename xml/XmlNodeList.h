#pragma once
// An owned, ordered list of node wrappers.

#include <cstddef>
#include <list>
#include <memory>

namespace ovra {

class Lumo_XmlNode;

// Owns its wrappers: the destructor deletes them in list order. Consumers walk
// m_Nodes from its start and use the wrappers in place without deleting them.
// Every entry made by getChildElements is a Lumo_XmlElement.
class Lumo_XmlNodeList {
public:
    Lumo_XmlNodeList();
    virtual ~Lumo_XmlNodeList();
    Lumo_XmlNodeList(const Lumo_XmlNodeList&) = delete;
    Lumo_XmlNodeList& operator=(const Lumo_XmlNodeList&) = delete;

    void append(std::unique_ptr<Lumo_XmlNode> node);
    std::size_t size() const { return m_Nodes.size(); }

    std::list<std::unique_ptr<Lumo_XmlNode>> m_Nodes;
};

}  // namespace ovra
