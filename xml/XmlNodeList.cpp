#include "xml/XmlNodeList.h"

#include "xml/XmlNode.h"

namespace ovra {

Lumo_XmlNodeList::Lumo_XmlNodeList() = default;

Lumo_XmlNodeList::~Lumo_XmlNodeList() {
    // In list order, whatever order the container would choose.
    while (!m_Nodes.empty()) {
        m_Nodes.pop_front();
    }
}

void Lumo_XmlNodeList::append(std::unique_ptr<Lumo_XmlNode> node) { m_Nodes.push_back(std::move(node)); }

}  // namespace ovra
