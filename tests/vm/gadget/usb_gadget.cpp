#include "tests/vm/gadget/usb_gadget.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vmtest {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& bytes) {
    // configfs takes each attribute in one write.
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const int error = errno;
    if (std::fclose(out) != 0 || !written) {
        throw std::runtime_error("cannot write " + file.string() + ": " +
                                 std::strerror(written ? errno : error));
    }
}

void makeDirectory(const fs::path& dir) {
    std::error_code error;
    fs::create_directory(dir, error);
    if (error) throw std::runtime_error("cannot make " + dir.string() + ": " + error.message());
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// The endpoint's packet size: a whole report where the USB allows it; a box
// whose reports are longer than that never sends any.
std::size_t packetLength(const Box& box) {
    const std::size_t wire = UsbGadget::wireLength(box);
    return wire <= 1024 ? wire : 64;
}

}  // namespace

std::size_t UsbGadget::wireLength(const Box& box) {
    return box.reportId != 0 ? box.reportLength : box.reportLength - 1;
}

UsbGadget::UsbGadget(const fs::path& configfs, const std::string& id, const Box& box)
    : m_dir(configfs / "usb_gadget" / id), m_udc("dummy_udc." + std::to_string(box.udc)) {
    makeDirectory(m_dir);
    try {
        writeFile(m_dir / "idVendor", hex(box.vendorId));
        writeFile(m_dir / "idProduct", hex(box.productId));
        writeFile(m_dir / "bcdDevice", "0x0100");
        writeFile(m_dir / "bcdUSB", "0x0200");
        makeDirectory(m_dir / "strings" / "0x409");
        writeFile(m_dir / "strings" / "0x409" / "manufacturer", box.manufacturer);
        writeFile(m_dir / "strings" / "0x409" / "product", box.product);
        writeFile(m_dir / "strings" / "0x409" / "serialnumber", box.name);
        makeDirectory(m_dir / "configs" / "c.1");
        makeDirectory(m_dir / "configs" / "c.1" / "strings" / "0x409");
        writeFile(m_dir / "configs" / "c.1" / "strings" / "0x409" / "configuration", "caller id");
        writeFile(m_dir / "configs" / "c.1" / "MaxPower", "100");
        const fs::path function = m_dir / "functions" / "hid.usb0";
        makeDirectory(function);
        writeFile(function / "protocol", "0");
        writeFile(function / "subclass", "0");
        writeFile(function / "report_length", std::to_string(packetLength(box)));
        const std::vector<std::uint8_t> descriptor = descriptorOf(box);
        writeFile(function / "report_desc", std::string(descriptor.begin(), descriptor.end()));
        fs::create_symlink(function, m_dir / "configs" / "c.1" / "hid.usb0");
    } catch (...) {
        remove();
        throw;
    }
}

UsbGadget::~UsbGadget() {
    try {
        unplug();
    } catch (...) {
    }
    remove();
}

void UsbGadget::plug() {
    writeFile(m_dir / "UDC", m_udc);
    m_plugged = true;
}

void UsbGadget::unplug() {
    if (!m_plugged) return;
    m_plugged = false;
    writeFile(m_dir / "UDC", "\n");
}

fs::path UsbGadget::reportNode() const {
    std::ifstream in(m_dir / "functions" / "hid.usb0" / "dev");
    std::string text;
    std::getline(in, text);
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw std::runtime_error("no device number in " +
                                 (m_dir / "functions/hid.usb0/dev").string());
    return "/dev/hidg" + text.substr(colon + 1);
}

void UsbGadget::remove() {
    // configfs takes a gadget apart in the reverse order of its making.
    ::unlink((m_dir / "configs" / "c.1" / "hid.usb0").c_str());
    for (const fs::path& dir :
         {m_dir / "configs" / "c.1" / "strings" / "0x409", m_dir / "configs" / "c.1",
          m_dir / "functions" / "hid.usb0", m_dir / "strings" / "0x409", m_dir}) {
        ::rmdir(dir.c_str());
    }
}

}  // namespace vmtest
