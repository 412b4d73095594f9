// The parameter tables of the seven device models, by USB product ID.
#pragma once

#include "sim/devsim/models/ParamTable.h"

namespace devsim {

// The model's table; null for a product ID without a model.
const Catalogue* CatalogueFor(uint16_t productId);

// The tables step by step: each family starts from the one before it.
Catalogue Kvd01Table();
Catalogue Kvd03Table();
Catalogue Kvd04Table();
Catalogue Kvd04_92Table();
Catalogue Kvd05_94Table();
Catalogue Kvd05_D2Table();

}  // namespace devsim
