// The refresh of the device list: enumeration of every product of the family,
// the records of the devices found, and their rows.
#include <algorithm>

#include <hidapi.h>

#include <wx/button.h>
#include <wx/listctrl.h>

#include "app/Products.h"
#include "log/DiagnosticLog.h"
#include "package/PackageMatch.h"
#include "ui/DeviceRecord.h"
#include "ui/kvd03_configureFrame.h"

void kvd03_configureFrame::RefreshDeviceList() {
    for (DeviceInfo& d : devices) d = EmptyDeviceInfo();
    deviceCount = 0;
    updatableCount = 0;
    refreshButton->Disable();
    selectButton->Disable();

    for (const ProductEntry& product : kProducts) ScanProduct(DEVICE_VENDOR_ID, product.productId);

    list->DeleteAllItems();
    ShowEmptyHint(deviceCount == 0);
    // Every half second while the bus is empty: logged when the count changes.
    LogStateChange(this, wxString::Format("device list: %u device(s) found", unsigned(deviceCount)));
    if (deviceCount == 0) {
        // Keep looking until a device turns up; "Refresh list" stays off meanwhile.
        refreshTimer.StartOnce(kEmptyRetryDelayMs);
        return;
    }
    for (unsigned row = 0; row < deviceCount; ++row) AddDeviceRow(row);

    for (unsigned row = 0; row < deviceCount; ++row) {
        if (devices[row].updateBlocked) continue;
        // Selecting the row raises the same event as a click.
        list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        selectedIndex = row;
        selectButton->Enable();
        break;
    }
    refreshButton->Enable();
}

void kvd03_configureFrame::ScanProduct(uint16_t vendorId, uint16_t productId) {
    hid_device_info* found = hid_enumerate(vendorId, productId);
    for (const hid_device_info* entry = found; entry; entry = entry->next) {
        // A device without a serial number cannot be opened again by it.
        if (deviceCount >= kMaxDevices || !entry->serial_number || !entry->serial_number[0])
            continue;

        DeviceInfo& d = devices[deviceCount];
        d.vendorId = vendorId;
        d.productId = productId;
        d.serialValue = LeadingDecimalValue(entry->serial_number);
        CopyWideField(d.serialNumber, entry->serial_number, kMaxSerialChars);
        const ProductEntry* product = FindProduct(productId);
        if (product && product->nameFromUsb)
            CopyWideField(d.productName, entry->product_string, kMaxProductNameChars);
        else
            CopyWideField(d.productName, kDefaultProductName);

        if (IsBootLoaderSerial(entry->serial_number, productId)) {
            wxLogVerbose("found %u/%ls running its boot loader", unsigned(productId), entry->serial_number);
            // The boot loader cannot say which image it needs: the user picks one.
            d.updateBlocked = 0;
            d.imageFound = 1;
            d.imageIndex = -1;
            wxArrayString names;
            wxArrayInt indices;
            if (ListCompatibleImages(productId, names, indices) > 0) {
                CopyWideField(d.packageVersion, kVersionToChoose);
                ++updatableCount;
            } else {
                CopyWideField(d.packageVersion, kNoVersion);
            }
            CopyWideField(d.firmwareVersion, kNoVersion);
            CopyWideField(d.productName, kDefaultProductName);
        } else {
            IdentifyDevice(d);
        }
        ++deviceCount;
    }
    hid_free_enumeration(found);
}

void kvd03_configureFrame::AddDeviceRow(unsigned row) {
    const DeviceInfo& d = devices[row];
    const long item = list->InsertItem(row, wxString(d.productName));
    list->SetItemData(item, row);
    list->SetItem(item, 1, wxString::Format("%08u", static_cast<unsigned>(d.serialValue)));
    const ProductEntry* product = FindProduct(d.productId);
    list->SetItem(item, 2, product ? wxString(product->deviceColumn) : wxString());
    list->SetItem(item, 3, wxString(d.firmwareVersion));
    list->SetItem(item, 4, wxString(d.imageFound ? d.packageVersion : kNoVersion));

    // Wide enough for both the header and the longest text.
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        list->SetColumnWidth(column, wxLIST_AUTOSIZE);
        const int contents = list->GetColumnWidth(column);
        list->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        const int header = list->GetColumnWidth(column);
        list->SetColumnWidth(column, std::max(contents, header));
    }
}
