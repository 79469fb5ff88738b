// What the XML reader of either platform gives alike: a whole document at once.

#include "sync/rete.h"

bool leggiXml(std::string_view xml, NodoXml& radice) {
    radice = NodoXml{};
    LettoreXml lettore;
    if (!lettore.leggi(xml) || !lettore.fine()) return false;
    radice = std::move(lettore.radice());
    return true;
}
