#include "config/PlateList.h"

#include <memory>

#include "config/ConfigFile.h"
#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"
#include "xml/XmlNodeList.h"

namespace ovra {

PlateMap readPlateList(std::u16string path) {
    PlateMap plates;
    if (!isConfigFileToRead(path)) {
        return plates;
    }
    // Declared first, so every wrapper below is deleted before the document.
    Lumo_XmlDocument document;
    document.load(path);

    const std::unique_ptr<Lumo_XmlElement> root(document.getChildElement(u"BlkList"));
    if (root == nullptr) {
        return plates;
    }
    const std::unique_ptr<Lumo_XmlNodeList> children(root->getChildElements());
    if (children == nullptr) {
        return plates;
    }
    for (const auto& child : children->m_Nodes) {
        // The list holds element wrappers only; the prefix of p:Plate does not count.
        const auto* plate = dynamic_cast<const Lumo_XmlElement*>(child.get());
        if (plate == nullptr || plate->getLocalName() != u"Plate") {
            continue;
        }
        if (!plate->hasAttribute(u"color") || !plate->hasAttribute(u"mode")) {
            continue;
        }
        const PlateEntry entry{plate->getAttributeInt(u"color", -1), plate->getAttributeInt(u"mode", -1)};
        // The first entry of a plate number wins; emplace keeps it.
        plates.emplace(entry.color, entry.mode);
    }
    return plates;
}

}  // namespace ovra
