// The parameter catalogues of the seven models. Each is built once, from its
// parent catalogue and a short list of differences.
#pragma once

#include "drivers/Catalogue.h"

const Catalogue& Kvd01Catalogue();
const Catalogue& Kvd03Catalogue();  // kvd01 with differences
const Catalogue& Kvd04Catalogue();  // kvd03 with differences; kvd04_93 uses it too
const Catalogue& Kvd04_92Catalogue();
const Catalogue& Kvd05_94Catalogue();  // kvd04 with differences
const Catalogue& Kvd05_D2Catalogue();  // kvd05_94 with differences

// The unfinished catalogues, for building children.
Catalogue MakeKvd01Catalogue();
Catalogue MakeKvd03Catalogue();
Catalogue MakeKvd04Catalogue();
Catalogue MakeKvd05_94Catalogue();
