// Chooses the application firmware of the emulated model by USB product ID.
#include "sim/devsim/AppFirmware.h"
#include "sim/devsim/models/Catalogues.h"
#include "sim/devsim/models/ModelFirmware.h"

std::unique_ptr<AppFirmware> CreateAppFirmware(uint16_t productId,
                                               const FirmwareIdentity& identity) {
    const devsim::Catalogue* catalogue = devsim::CatalogueFor(productId);
    if (!catalogue) return nullptr;
    return std::make_unique<devsim::ModelFirmware>(productId, *catalogue, identity);
}
