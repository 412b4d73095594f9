// Which table belongs to which USB product ID.
#include "sim/devsim/models/Catalogues.h"

namespace devsim {

const Catalogue* CatalogueFor(uint16_t productId) {
    static const Catalogue kvd01 = Kvd01Table();
    static const Catalogue kvd03 = Kvd03Table();
    static const Catalogue kvd04 = Kvd04Table();
    static const Catalogue kvd04_92 = Kvd04_92Table();
    static const Catalogue kvd05_94 = Kvd05_94Table();
    static const Catalogue kvd05_D2 = Kvd05_D2Table();
    switch (productId) {
    case 4: return &kvd01;
    case 7: return &kvd03;
    case 8:
    case 10: return &kvd04;
    case 9: return &kvd04_92;
    case 11: return &kvd05_94;
    case 12: return &kvd05_D2;
    default: return nullptr;
    }
}

}  // namespace devsim
