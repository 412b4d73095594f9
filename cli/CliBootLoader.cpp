// A device in its boot loader cannot tell its serial number nor what it ran:
// what the journal and the history know of it, and the images that fit it.
#include <algorithm>
#include <cstdio>

#include <wx/arrstr.h>
#include <wx/dynarray.h>

#include "cli/Cli.h"
#include "common/Products.h"
#include "devices/DeviceScan.h"
#include "package/PackageMatch.h"

std::vector<std::string> ImagesFor(uint16_t productId) {
    wxArrayString names;
    wxArrayInt indices;
    ListCompatibleImages(productId, names, indices);
    std::vector<std::string> images;
    for (const wxString& name : names) images.push_back(name.utf8_string());
    return images;
}

BootLoaderOwner OwnerOfBootLoader(uint16_t productId, const std::vector<JournalRecord>& open,
                                  const std::vector<HistoryRecord>& history) {
    // A device running its firmware on the bus is not in the boot loader.
    std::vector<std::string> running;
    for (const std::wstring& serial : RunningSerials(productId))
        running.push_back(DeviceText(serial.c_str()));
    const auto isRunning = [&running](const std::string& serial) {
        return std::find(running.begin(), running.end(), serial) != running.end();
    };
    // The unfinished update of the model that went to the boot loader (the
    // engine's and the window's choice); two of them: which one is not known.
    if (const JournalRecord* r = RecordOfBootLoader(open, productId, running))
        return {r->serial, r->image, "journal"};
    for (const JournalRecord& r : open)
        if (r.productId == productId && r.stage != kJournalRestore && !isRunning(r.serial))
            return {};
    // Else the newest update of the model that kept a backup, when it failed.
    const ProductEntry* product = FindProduct(productId);
    for (auto it = history.rbegin(); product != nullptr && it != history.rend(); ++it) {
        if (it->model != product->model || it->kind != "update" || it->backup.empty()) continue;
        if (it->code != 0 && !isRunning(it->serial))
            return {it->serial, it->newFirmware, "history"};
        break;
    }
    return {};
}

std::string BootLoaderAdvice(uint16_t productId, const BootLoaderOwner& owner) {
    std::string text;
    if (!owner.serial.empty()) {
        const bool journal = owner.source == "journal";
        text = "it may be " + owner.serial + ", whose update" +
               (owner.image.empty() ? std::string() : " to " + owner.image) + " did not finish (" +
               (journal ? "its journal record" : "the update history") +
               (journal ? "; to finish it: " + RecoverCommand(owner.serial) : "") + "); ";
    }
    const std::vector<std::string> images = ImagesFor(productId);
    if (images.empty()) return text + "the package has no image for its model";
    text += "the images that fit it:";
    for (size_t i = 0; i < images.size(); ++i) text += (i == 0 ? " " : ", ") + images[i];
    return text;
}

int RefuseBootLoaderWithoutImage(const DeviceInfo& d, const CliOptions& options) {
    const wxString folder = CliDataFolder(options);
    const BootLoaderOwner owner =
        OwnerOfBootLoader(d.productId, OpenJournals(folder), ReadHistory(folder));
    Complain("the device " + DeviceText(d.serialNumber) +
             " waits in its boot loader: nothing was "
             "done; " +
             BootLoaderAdvice(d.productId, owner) + "; name one with --image");
    return kExitNoDevice;
}
